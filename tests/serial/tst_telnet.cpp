// SPDX-License-Identifier: GPL-3.0-or-later
// The Telnet receive parser and encoder, what a server's first bytes tell of it, and the names
// of remote ports.
#include "serial/porttypes.h"
#include "serial/remote/firstbytes.h"
#include "serial/remote/telnet.h"
#include "serial/remote/url.h"
#include "serial/view/remoteport.h"

#include <QTest>

namespace tn = serial::telnet;
using serial::RemoteUrl;

namespace {

struct Parsed
{
    std::string data;
    std::vector<tn::Event> events;
};

Parsed parseInPieces(const QByteArray &wire, const QList<int> &cuts)
{
    tn::Parser parser;
    Parsed p;
    int from = 0;
    for (int cut : cuts) {
        parser.feed(wire.constData() + from, size_t(cut - from), p.data, p.events);
        from = cut;
    }
    parser.feed(wire.constData() + from, size_t(wire.size() - from), p.data, p.events);
    return p;
}

QString describe(const std::vector<tn::Event> &events)
{
    QStringList out;
    for (const tn::Event &e : events)
        out << QStringLiteral("%1:%2:%3%4")
                   .arg(int(e.kind))
                   .arg(e.option)
                   .arg(QString::fromLatin1(QByteArray::fromStdString(e.payload).toHex()))
                   .arg(e.overlong ? QStringLiteral("+") : QString());
    return out.join(QLatin1Char(' '));
}

} // namespace

class TestTelnet : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void everySplitGivesTheSame();
    void overlongSubnegotiationIsCut();
    void eventsTellWhereTheyCame();
    void encode();
    void networkVirtualTerminal_data();
    void networkVirtualTerminal();
    void opening_data();
    void opening();
    void urls_data();
    void urls();
    void sockets_data();
    void sockets();
    void tlsUrls_data();
    void tlsUrls();
    void socketPathInFolder_data();
    void socketPathInFolder();
};

void TestTelnet::parse_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("events");
    QTest::newRow("plain") << QByteArray("ab\r\0\n", 5) << QByteArray("ab\r\0\n", 5) << QString();
    QTest::newRow("iac iac") << QByteArray("\xff\xff\xff\xff", 4) << QByteArray("\xff\xff", 2)
                             << QString();
    QTest::newRow("negotiation") << QByteArray("a\xff\xfd\x2c"
                                               "b\xff\xfe\x01",
                                               8)
                                 << QByteArray("ab") << QStringLiteral("2:44: 3:1:");
    QTest::newRow("subnegotiation, iac doubled inside")
        << QByteArray("\xff\xfa\x2c\x6b\xff\xff\xff\xf0z", 9) << QByteArray("z")
        << QStringLiteral("4:44:6bff");
    QTest::newRow("nop and ga") << QByteArray("\xff\xf1x\xff\xf9", 5) << QByteArray("x")
                                << QStringLiteral("5:241: 5:249:");
    QTest::newRow("stray se") << QByteArray("\xff\xf0y", 3) << QByteArray("y")
                              << QStringLiteral("5:240:");
    // A subnegotiation broken by another command is dropped; the command counts.
    QTest::newRow("broken subnegotiation") << QByteArray("\xff\xfa\x2c\x65\x01\xff\xfd\x03q", 9)
                                           << QByteArray("q") << QStringLiteral("2:3:");
    QTest::newRow("unterminated at end")
        << QByteArray("k\xff\xfa\x2c\x65", 5) << QByteArray("k") << QString();
}

void TestTelnet::parse()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, data);
    QFETCH(QString, events);
    const Parsed p = parseInPieces(wire, {});
    QCOMPARE(QByteArray::fromStdString(p.data), data);
    QCOMPARE(describe(p.events), events);
}

void TestTelnet::everySplitGivesTheSame()
{
    QByteArray wire("d\xff\xff\xff\xfb\x00"
                    "e\xff\xfa\x2c\x6c\xff\xff\x01\xff\xf0\xff\xf1"
                    "f",
                    19);
    const Parsed whole = parseInPieces(wire, {});
    QCOMPARE(QByteArray::fromStdString(whole.data), QByteArray("d\xff"
                                                               "ef"));
    for (int a = 1; a < wire.size(); ++a)
        for (int b = a; b < wire.size(); ++b) {
            const Parsed p = parseInPieces(wire, {a, b});
            QCOMPARE(p.data, whole.data);
            QCOMPARE(describe(p.events), describe(whole.events));
        }
}

void TestTelnet::overlongSubnegotiationIsCut()
{
    const QByteArray wire = "\xff\xfa\x2c" + QByteArray(1000, 'x') + "\xff\xf0" + "after";
    const Parsed p = parseInPieces(wire, {500});
    QCOMPARE(QByteArray::fromStdString(p.data), QByteArray("after"));
    QCOMPARE(p.events.size(), size_t(1));
    QVERIFY(p.events[0].overlong);
    QCOMPARE(p.events[0].payload.size(), tn::maxSubnegotiation);
}

void TestTelnet::eventsTellWhereTheyCame()
{
    // The data before each event and the data after it, however the stream is cut: what the
    // purge drops of a stream is what came before the server's answer.
    const QByteArray wire("ab\xff\xf1"
                          "c\xff\xfa\x2c\x70\x03\xff\xf0\xff\xff"
                          "d\xff\xfd\x01",
                          18);
    for (int cut = 0; cut <= wire.size(); ++cut) {
        const Parsed p = parseInPieces(wire, cut ? QList<int>{cut} : QList<int>{});
        QCOMPARE(QByteArray::fromStdString(p.data), QByteArray("abc\xff"
                                                               "d"));
        QCOMPARE(p.events.size(), size_t(3));
        QCOMPARE(p.events[0].dataAt, size_t(2)); // NOP after "ab"
        QCOMPARE(p.events[1].dataAt, size_t(3)); // the purge's answer after "abc"
        QCOMPARE(p.events[2].dataAt, size_t(5)); // DO ECHO after "abc\xff" "d"
    }
}

void TestTelnet::encode()
{
    std::string out;
    tn::appendData(out, 'a');
    tn::appendData(out, 0xff);
    tn::appendNegotiation(out, tn::WILL, tn::optComPort);
    tn::appendComPort(out, tn::cpSetBaudRate, std::string("\x00\x00\x00\xff", 4));
    QCOMPARE(QByteArray::fromStdString(out),
             QByteArray("a\xff\xff\xff\xfb\x2c\xff\xfa\x2c\x01\x00\x00\x00\xff\xff\xff\xf0", 17));
}

void TestTelnet::networkVirtualTerminal_data()
{
    // Where the server has not agreed to BINARY: a CR goes out as CR NUL, so the byte after it
    // keeps its meaning, and CR NUL coming in is the CR alone. Binary carries every byte as it
    // is. Each way, what the far end decodes is what was sent.
    QTest::addColumn<bool>("nvt");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("binary, CR NUL and CR LF")
        << false << QByteArray("a\r\0b\r\n", 6) << QByteArray("a\r\0b\r\n", 6);
    QTest::newRow("nvt, CR alone") << true << QByteArray("a\rb") << QByteArray("a\r\0b", 4);
    QTest::newRow("nvt, CR LF") << true << QByteArray("\r\n") << QByteArray("\r\0\n", 3);
    QTest::newRow("nvt, CR NUL as data")
        << true << QByteArray("\r\0", 2) << QByteArray("\r\0\0", 3);
    QTest::newRow("nvt, CR at the end") << true << QByteArray("\r") << QByteArray("\r\0", 2);
    QTest::newRow("nvt, IAC CR") << true << QByteArray("\xff\r\r")
                                 << QByteArray("\xff\xff\r\0\r\0", 6);
}

void TestTelnet::networkVirtualTerminal()
{
    QFETCH(bool, nvt);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wire);
    std::string out;
    for (char c : data)
        tn::appendData(out, std::uint8_t(c), nvt);
    QCOMPARE(QByteArray::fromStdString(out), wire);
    // Back through the parser, in one piece and byte by byte (a CR NUL cut between reads).
    for (const std::size_t step : {std::size_t(wire.size()), std::size_t(1)}) {
        tn::Parser parser;
        parser.setNvtReceive(nvt);
        std::string got;
        std::vector<tn::Event> events;
        for (qsizetype at = 0; at < wire.size(); at += qsizetype(step))
            parser.feed(wire.constData() + at, std::min<std::size_t>(step, wire.size() - at), got,
                        events);
        QCOMPARE(QByteArray::fromStdString(got), data);
        QVERIFY(events.empty());
    }
}

void TestTelnet::opening_data()
{
    using O = tn::Opening;
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("opening");
    // What real servers send as they accept, as captured from them.
    QTest::newRow("ser2net telnet(rfc2217)")
        << QByteArray::fromHex("fffb03fffd03fffb01fffe01fffd00fffb00fffd2c")
        << int(O::TelnetComPort);
    QTest::newRow("ser2net telnet")
        << QByteArray::fromHex("fffb03fffd03fffb01fffe01fffd00fffb00") << int(O::Telnet);
    QTest::newRow("QEMU telnet, then its banner")
        << QByteArray::fromHex("fffb01fffb03fffb00fffd00") + "QEMU 7.2 monitor\r\n"
        << int(O::Telnet);
    QTest::newRow("ser2net tcp with a banner")
        << QByteArray("Hello board\r\n") << int(O::NotTelnet);
    QTest::newRow("COM-PORT asked after data")
        << QByteArray::fromHex("fffb01") + "x" + QByteArray::fromHex("fffd2c")
        << int(O::TelnetComPort);
    QTest::newRow("WILL COM-PORT") << QByteArray::fromHex("fffb2c") << int(O::TelnetComPort);
    QTest::newRow("DONT COM-PORT") << QByteArray::fromHex("fffe2c") << int(O::Telnet);
    QTest::newRow("subnegotiation first") << QByteArray::fromHex("fffa18") << int(O::Telnet);
    QTest::newRow("NOP first") << QByteArray::fromHex("fff1") << int(O::Telnet);
    // A board's binary stream may hold 0xff: not a command, so not Telnet.
    QTest::newRow("data 0xff") << QByteArray::fromHex("ffff") << int(O::NotTelnet);
    QTest::newRow("0xff before no command") << QByteArray::fromHex("ff41") << int(O::NotTelnet);
    QTest::newRow("0xff, then data") << QByteArray::fromHex("41fffd2c") << int(O::NotTelnet);
    // Not yet told: nothing, or a command cut short.
    QTest::newRow("nothing") << QByteArray() << int(O::Undecided);
    QTest::newRow("IAC alone") << QByteArray::fromHex("ff") << int(O::Undecided);
    QTest::newRow("verb without option") << QByteArray::fromHex("fffd") << int(O::Undecided);
    QTest::newRow("SB without option") << QByteArray::fromHex("fffa") << int(O::Undecided);
    // Past the bound nothing more is looked at.
    QTest::newRow("COM-PORT past the bound")
        << QByteArray::fromHex("fff1").repeated(int(tn::openingLimit)) +
               QByteArray::fromHex("fffd2c")
        << int(O::Telnet);
}

void TestTelnet::opening()
{
    QFETCH(QByteArray, first);
    QFETCH(int, opening);
    QCOMPARE(int(tn::classifyOpening(std::string_view(first.constData(), size_t(first.size())))),
             opening);
}

void TestTelnet::urls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("rfc2217 name") << "rfc2217://lab-pi:7001" << true << int(RemoteUrl::Rfc2217)
                                  << "lab-pi" << 7001;
    QTest::newRow("tcp ipv4") << "tcp://127.0.0.5:4001/" << true << int(RemoteUrl::RawTcp)
                              << "127.0.0.5" << 4001;
    QTest::newRow("ipv6") << "rfc2217://[::1]:7001" << true << int(RemoteUrl::Rfc2217) << "::1"
                          << 7001;
    QTest::newRow("ipv6 unbracketed") << "tcp://::1:7001" << false << 0 << "" << 0;
    QTest::newRow("no port") << "tcp://lab-pi" << false << 0 << "" << 0;
    QTest::newRow("port too big") << "tcp://lab-pi:65536" << false << 0 << "" << 0;
    QTest::newRow("port sign") << "tcp://lab-pi:+80" << false << 0 << "" << 0;
    QTest::newRow("empty host") << "tcp://:80" << false << 0 << "" << 0;
    QTest::newRow("space in host") << "tcp://lab pi:80" << false << 0 << "" << 0;
    QTest::newRow("path after port") << "tcp://lab-pi:80/x" << false << 0 << "" << 0;
    QTest::newRow("other scheme") << "ssh://lab-pi:22" << false << 0 << "" << 0;
    QTest::newRow("telnet") << "TELNET://lab-pi:23" << true << int(RemoteUrl::Telnet) << "lab-pi"
                            << 23;
    QTest::newRow("telnet ipv6") << "telnet://[fe80::1]:2323" << true << int(RemoteUrl::Telnet)
                                 << "fe80::1" << 2323;
    QTest::newRow("telnet without slashes") << "telnet:lab-pi:23" << false << 0 << "" << 0;
}

void TestTelnet::sockets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind"); // -1: refused
    QTest::addColumn<QString>("path");
    QTest::newRow("unix absolute")
        << "unix:/run/qemu/serial0.sock" << int(RemoteUrl::RawTcp) << "/run/qemu/serial0.sock";
    QTest::newRow("unix, three slashes")
        << "unix:///tmp/console" << int(RemoteUrl::RawTcp) << "/tmp/console";
    QTest::newRow("unix relative") << "unix:vm/serial0" << int(RemoteUrl::RawTcp) << "vm/serial0";
    QTest::newRow("unix relative with a colon")
        << "Unix:board:1.sock" << int(RemoteUrl::RawTcp) << "board:1.sock";
    QTest::newRow("rfc2217 on a socket")
        << "rfc2217+unix:/run/ser2net/a" << int(RemoteUrl::Rfc2217) << "/run/ser2net/a";
    QTest::newRow("telnet on a socket")
        << "telnet+unix:///run/ser2net/b" << int(RemoteUrl::Telnet) << "/run/ser2net/b";
    QTest::newRow("107 bytes") << QStringLiteral("unix:/") + QString(106, QLatin1Char('p'))
                               << int(RemoteUrl::RawTcp)
                               << QStringLiteral("/") + QString(106, QLatin1Char('p'));
    QTest::newRow("108 bytes") << QStringLiteral("unix:/") + QString(107, QLatin1Char('p')) << -1
                               << "";
    // The length is the bytes the kernel gets: two a letter here.
    QTest::newRow("60 letters of two bytes")
        << QStringLiteral("unix:/") + QString(60, QChar(0x0436)) << -1 << "";
    QTest::newRow("empty path") << "unix:" << -1 << "";
    QTest::newRow("two slashes only") << "unix://" << -1 << "";
    QTest::newRow("a host") << "unix://lab/sock" << -1 << "";
    QTest::newRow("space") << "unix:/tmp/a b" << -1 << "";
    QTest::newRow("NUL") << QStringLiteral("unix:/tmp/a") + QChar(0) + "b" << -1 << "";
    QTest::newRow("tcp on a socket") << "tcp+unix:/tmp/a" << -1 << "";
}

void TestTelnet::sockets()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, path);
    RemoteUrl url;
    QString why;
    QVERIFY(serial::portKind(text) == serial::PortKind::Remote);
    QCOMPARE(serial::parseRemoteUrl(text, &url, &why), kind >= 0);
    QCOMPARE(serial::remoteUrlMistake(text).isEmpty(), kind >= 0);
    if (kind < 0) {
        QVERIFY(!why.isEmpty());
        return;
    }
    QCOMPARE(int(url.kind), kind);
    QCOMPARE(url.socketPath, path);
    QVERIFY(url.isUnix() && url.host.isEmpty());
}

void TestTelnet::tlsUrls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind"); // -1: refused, with why saying so
    QTest::addColumn<QString>("ca");
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("pin"); // hex
    QTest::addColumn<QString>("why");
    const QByteArray pin = QByteArray("ab").repeated(32);
    const QString colons = QString::fromLatin1(QByteArray::fromHex(pin).toHex(':'));
    QTest::newRow("rfc2217, trust store")
        << "rfc2217+tls://lab-pi:7001" << int(RemoteUrl::Rfc2217) << ""
        << ""
        << "" << QByteArray() << "";
    QTest::newRow("pin with colons")
        << "tcp+tls://lab-pi:7001#sha256=" + colons << int(RemoteUrl::RawTcp) << ""
        << ""
        << "" << pin << "";
    QTest::newRow("pin without colons, upper case, slash before it")
        << "TELNET+TLS://[::1]:23/#SHA256=" + QString::fromLatin1(pin).toUpper()
        << int(RemoteUrl::Telnet) << ""
        << ""
        << "" << pin << "";
    QTest::newRow("ca, cert and key, a path escaped")
        << "rfc2217+tls://lab-pi:7001?ca=lab%20ca.pem&cert=/home/op/c.pem&key=k%23.pem"
        << int(RemoteUrl::Rfc2217) << "lab ca.pem"
        << "/home/op/c.pem"
        << "k#.pem" << QByteArray() << "";
    QTest::newRow("pin and ca both") << "tcp+tls://h:1?ca=a.pem#sha256=" + QString::fromLatin1(pin)
                                     << int(RemoteUrl::RawTcp) << "a.pem"
                                     << ""
                                     << "" << pin << "";
    QTest::newRow("a query on a plain URL") << "rfc2217://lab-pi:7001?ca=a.pem" << -1 << ""
                                            << ""
                                            << "" << QByteArray() << "are for +tls URLs";
    QTest::newRow("a pin on a plain URL")
        << "tcp://lab-pi:7001#sha256=" + QString::fromLatin1(pin) << -1 << ""
        << ""
        << "" << QByteArray() << "are for +tls URLs";
    QTest::newRow("pin one digit short")
        << "tcp+tls://h:1#sha256=" + QString::fromLatin1(pin).left(63) << -1 << ""
        << ""
        << "" << QByteArray() << "64 hex digits";
    QTest::newRow("pin with a colon astray")
        << "tcp+tls://h:1#sha256=" + colons.left(92) + "::b" << -1 << ""
        << ""
        << "" << QByteArray() << "64 hex digits";
    QTest::newRow("pin of another hash")
        << "tcp+tls://h:1#sha1=" + QString::fromLatin1(pin) << -1 << ""
        << ""
        << "" << QByteArray() << "64 hex digits";
    QTest::newRow("a '#' in a path, unescaped") << "tcp+tls://h:1?ca=a#b.pem" << -1 << ""
                                                << ""
                                                << "" << QByteArray() << "64 hex digits";
    QTest::newRow("unknown option") << "tcp+tls://h:1?cafile=a.pem" << -1 << ""
                                    << ""
                                    << "" << QByteArray() << "is not ca=PATH";
    QTest::newRow("empty value") << "tcp+tls://h:1?ca=" << -1 << ""
                                 << ""
                                 << "" << QByteArray() << "is not ca=PATH";
    QTest::newRow("broken escape") << "tcp+tls://h:1?ca=a%2" << -1 << ""
                                   << ""
                                   << "" << QByteArray() << "is not ca=PATH";
    QTest::newRow("an escaped NUL") << "tcp+tls://h:1?ca=a%00b" << -1 << ""
                                    << ""
                                    << "" << QByteArray() << "control character";
    QTest::newRow("ca twice") << "tcp+tls://h:1?ca=a&ca=b" << -1 << ""
                              << ""
                              << "" << QByteArray() << "ca= is given twice";
    QTest::newRow("cert without key") << "tcp+tls://h:1?cert=c.pem" << -1 << ""
                                      << ""
                                      << "" << QByteArray() << "both cert=PATH and key=PATH";
    QTest::newRow("TLS over a socket") << "rfc2217+tls+unix:/run/a" << -1 << ""
                                       << ""
                                       << "" << QByteArray() << "no scheme of a remote port";
}

void TestTelnet::tlsUrls()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, ca);
    QFETCH(QString, cert);
    QFETCH(QString, key);
    QFETCH(QByteArray, pin);
    QFETCH(QString, why);
    RemoteUrl url;
    QString said;
    QVERIFY(serial::portKind(text) == serial::PortKind::Remote);
    QCOMPARE(serial::parseRemoteUrl(text, &url, &said), kind >= 0);
    QCOMPARE(serial::remoteUrlMistake(text).isEmpty(), kind >= 0);
    if (kind < 0) {
        QVERIFY2(said.contains(why), qPrintable(said));
        return;
    }
    QVERIFY(url.tls);
    QCOMPARE(int(url.kind), kind);
    QCOMPARE(url.caFile, ca);
    QCOMPARE(url.certFile, cert);
    QCOMPARE(url.keyFile, key);
    QCOMPARE(url.pin.toHex(), pin);
}

void TestTelnet::urls()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    RemoteUrl url;
    QString why;
    QCOMPARE(serial::parseRemoteUrl(text, &url, &why), valid);
    QVERIFY(serial::portKind(text) == serial::PortKind::Remote);
    if (!valid) {
        QVERIFY(!why.isEmpty());
        return;
    }
    QFETCH(int, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    QCOMPARE(int(url.kind), kind);
    QCOMPARE(url.host, host);
    QCOMPARE(url.port, port);
}

void TestTelnet::socketPathInFolder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("resolved");
    const QString folder = QStringLiteral("/home/op/.config/comterm/ports");
    QTest::newRow("relative") << "unix:vm/serial0" << folder + "/vm/serial0";
    QTest::newRow("scheme kept") << "rfc2217+unix:../run/a"
                                 << "/home/op/.config/comterm/run/a";
    QTest::newRow("relative, colon first") << "unix::vm" << folder + "/:vm";
    QTest::newRow("absolute") << "unix:/run/a" << QString();
    QTest::newRow("three slashes") << "telnet+unix:///run/a" << QString();
    QTest::newRow("tcp") << "tcp://lab-pi:4001" << QString();
    QTest::newRow("mistyped") << "unix:" << QString();
}

void TestTelnet::socketPathInFolder()
{
    QFETCH(QString, text);
    QFETCH(QString, resolved);
    const QString got =
        serial::socketPathInFolder(text, QStringLiteral("/home/op/.config/comterm/ports"));
    if (resolved.isEmpty()) {
        QCOMPARE(got, text);
        return;
    }
    RemoteUrl url;
    QVERIFY(serial::parseRemoteUrl(got, &url));
    QCOMPARE(url.socketPath, resolved);
    QCOMPARE(got.section(QLatin1Char(':'), 0, 0), text.section(QLatin1Char(':'), 0, 0));
}

QTEST_APPLESS_MAIN(TestTelnet)
#include "tst_telnet.moc"
