// SPDX-License-Identifier: GPL-3.0-or-later
// The Telnet receive parser and encoder, and the names of remote ports.
#include "serial/remote/telnet.h"
#include "serial/remote/url.h"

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
    void urls_data();
    void urls();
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
}

void TestTelnet::urls()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    RemoteUrl url;
    QString why;
    QCOMPARE(serial::parseRemoteUrl(text, &url, &why), valid);
    QVERIFY(serial::looksLikeUrl(text));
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

QTEST_APPLESS_MAIN(TestTelnet)
#include "tst_telnet.moc"
