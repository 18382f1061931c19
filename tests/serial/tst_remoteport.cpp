// SPDX-License-Identifier: GPL-3.0-or-later
// TCommPortDriver on ports of another machine: against a private ser2net over a pseudo-terminal
// (RFC 2217 and raw TCP), and against a small server of our own for what ser2net will not do on
// demand. Only 127.0.0.1.
#include "serial/CPDrv.h"
#include "serial/portsettings.h"
#include "serial/telnet.h"
#include "tests/common/netservers.h"
#include "tests/common/ptypair.h"

#include <QElapsedTimer>
#include <QTest>
#include <termios.h>

using serial::PortError;
using serial::PortSetting;
namespace tn = serial::telnet;

Q_DECLARE_METATYPE(PortError)
Q_DECLARE_METATYPE(PortSetting)

namespace {

struct Collector
{
    explicit Collector(TCommPortDriver &port)
    {
        QObject::connect(&port, &TCommPortDriver::OnReceiveData, &port,
                         [this](QObject *, const char *data, int size) {
                             maxChunk = std::max(maxChunk, size);
                             bytes.append(data, size);
                             afterLoss = afterLoss || losses > 0;
                         });
        QObject::connect(&port, &TCommPortDriver::OnDeviceLost, &port, [this] { ++losses; });
    }
    bool waitFor(qsizetype n, int ms = 5000)
    {
        return QTest::qWaitFor([&] { return bytes.size() >= n; }, ms);
    }
    QByteArray bytes;
    int maxChunk = 0;
    int losses = 0;
    bool afterLoss = false;
};

QByteArray allBytes()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}

// The component on COM5, whose entry is a link to url, as an operator would make it.
struct RemoteCom
{
    explicit RemoteCom(const QString &url)
    {
        // Without its link COM5 would be this machine's real device: a missing path instead,
        // so the test fails without touching one.
        if (ports.isValid() && ports.link(5, url)) {
            port.setPort(pnCOM5);
        } else {
            port.setPort(pnCustom);
            port.setPortName("/nonexistent/comterm-remote-com5");
        }
        port.setConnectTimeout(1500);
    }
    ScopedPortsFolder ports;
    TCommPortDriver port;
};

QByteArray comPort(std::uint8_t command, const std::string &value)
{
    std::string out;
    tn::appendComPort(out, command, value);
    return QByteArray::fromStdString(out);
}

} // namespace

class TestRemotePort : public QObject
{
    Q_OBJECT
private slots:
    void ser2netDataBothWays_data();
    void ser2netDataBothWays();
    void ser2netSettings_data();
    void ser2netSettings();
    void ser2netSecondClientIsBusy_data();
    void ser2netSecondClientIsBusy();
    void ser2netKilledWhileStreaming();
    void connectFailures_data();
    void connectFailures();
    void fakeServerRefusals_data();
    void fakeServerRefusals();
    void resetIsALoss();
    void suspendHoldsOutput();
    void commandsInStreamAreConsumed();
    void floodIsBounded();
    void rawPortCarriesNoSettings();
};

void TestRemotePort::ser2netDataBothWays_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("rfc2217") << int(Ser2net::Rfc2217);
    QTest::newRow("tcp") << int(Ser2net::Raw);
}

void TestRemotePort::ser2netDataBothWays()
{
    QFETCH(int, kind);
    PtyPair pty;
    Ser2net server;
    QVERIFY2(server.start(Ser2net::Kind(kind), pty.slavePath()), qPrintable(server.error()));
    RemoteCom com(server.url());
    Collector got(com.port);
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));
    QCOMPARE(com.port.devicePath(), server.url());

    // Every byte value out, 0xFF and CR NUL included, untranslated.
    const QByteArray bytes = allBytes() + QByteArray("\r\0\r\n\xff\xff", 6);
    for (char c : bytes)
        QVERIFY(com.port.WriteByte(uchar(c)));
    QCOMPARE(pty.readMaster(bytes.size(), 5000), bytes);

    // And in, in chunks of at most 2048 and in order.
    QByteArray stream;
    for (int i = 0; i < 40; ++i)
        stream += bytes;
    QVERIFY(pty.writeMaster(stream, 5000));
    QVERIFY(got.waitFor(stream.size()));
    QCOMPARE(got.bytes, stream);
    QVERIFY(got.maxChunk <= com.port.InBufSize());
    com.port.ClosePort();
    QVERIFY(!com.port.IsOpen());
    QCOMPARE(got.losses, 0);
}

void TestRemotePort::ser2netSettings_data()
{
    QTest::addColumn<TBaudRate>("rate");
    QTest::addColumn<TDataBits>("dataBits");
    QTest::addColumn<TParity>("parity");
    QTest::addColumn<TStopBits>("stopBits");
    QTest::addColumn<int>("flow"); // 0 none, 1 RTS/CTS, 2 Xon/Xoff
    QTest::addColumn<int>("termiosRate");
    for (const auto &[rate, value] : {std::pair{br110, B110},
                                      {br300, B300},
                                      {br600, B600},
                                      {br1200, B1200},
                                      {br2400, B2400},
                                      {br4800, B4800},
                                      {br9600, B9600},
                                      {br19200, B19200},
                                      {br38400, B38400},
                                      {br57600, B57600},
                                      {br115200, B115200}})
        QTest::addRow("rate %d", serial::baudRateValue(rate))
            << rate << db8BITS << ptNONE << sb1BITS << 0 << int(value);
    // Rates without a termios constant: ser2net answers them, the pty shows what it made of them.
    for (TBaudRate rate : {br14400, br56000, br128000, br256000})
        QTest::addRow("rate %d", serial::baudRateValue(rate))
            << rate << db8BITS << ptNONE << sb1BITS << 0 << -1;
    QTest::newRow("7E2 rts/cts") << br9600 << db7BITS << ptEVEN << sb2BITS << 1 << int(B9600);
    QTest::newRow("5O1 xon/xoff") << br9600 << db5BITS << ptODD << sb1BITS << 2 << int(B9600);
    QTest::newRow("6 mark") << br9600 << db6BITS << ptMARK << sb1BITS << 0 << int(B9600);
    QTest::newRow("8 space") << br9600 << db8BITS << ptSPACE << sb2BITS << 0 << int(B9600);
}

void TestRemotePort::ser2netSettings()
{
    QFETCH(TBaudRate, rate);
    QFETCH(TDataBits, dataBits);
    QFETCH(TParity, parity);
    QFETCH(TStopBits, stopBits);
    QFETCH(int, flow);
    QFETCH(int, termiosRate);
    PtyPair pty;
    Ser2net server;
    QVERIFY2(server.start(Ser2net::Rfc2217, pty.slavePath()), qPrintable(server.error()));
    RemoteCom com(server.url());
    com.port.setBaudRate(rate);
    com.port.setDataBits(dataBits);
    com.port.setParity(parity);
    com.port.setStopBits(stopBits);
    com.port.setHwFlow(flow == 1 ? hfRTSCTS : hfNONE);
    com.port.setSwFlow(flow == 2 ? sfXONXOFF : sfNONE);
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));
    // ser2net set the device: a pty keeps the rate, the stop bits and the flow flags.
    termios t{};
    QCOMPARE(tcgetattr(pty.slaveFd(), &t), 0);
    if (termiosRate >= 0)
        QCOMPARE(int(cfgetospeed(&t)), termiosRate);
    QCOMPARE(bool(t.c_cflag & CSTOPB), stopBits == sb2BITS);
    QCOMPARE(bool(t.c_cflag & CRTSCTS), flow == 1);
    QCOMPARE(bool(t.c_iflag & IXON), flow == 2);
}

void TestRemotePort::ser2netSecondClientIsBusy_data()
{
    ser2netDataBothWays_data();
}

void TestRemotePort::ser2netSecondClientIsBusy()
{
    QFETCH(int, kind);
    PtyPair pty;
    Ser2net server;
    QVERIFY2(server.start(Ser2net::Kind(kind), pty.slavePath()), qPrintable(server.error()));
    RemoteCom com(server.url());
    QVERIFY(com.port.OpenPort());
    TCommPortDriver second;
    second.setPortName(server.url().toLatin1());
    QVERIFY(!second.OpenPort());
    QCOMPARE(second.lastErrorKind(), PortError::Busy);
    // ser2net writes "Port already in use" and closes, but a busy server may close first:
    // what it said is shown when it came, and the refusal stands either way.
    QVERIFY2(second.lastErrorDetail().contains(QLatin1String("in use")) ||
                 second.lastErrorDetail().contains(QLatin1String("closed the connection at once")),
             qPrintable(second.lastErrorDetail()));
    QVERIFY(!second.IsOpen());
    // The first one is not disturbed by it.
    QVERIFY(com.port.WriteByte('x'));
    QCOMPARE(pty.readMaster(1, 3000), QByteArray("x"));
}

void TestRemotePort::ser2netKilledWhileStreaming()
{
    PtyPair pty;
    Ser2net server;
    QVERIFY2(server.start(Ser2net::Rfc2217, pty.slavePath()), qPrintable(server.error()));
    const int port = server.port();
    RemoteCom com(server.url());
    Collector got(com.port);
    QVERIFY(com.port.OpenPort());
    const QByteArray part(3000, 'a');
    QVERIFY(pty.writeMaster(part));
    QVERIFY(got.waitFor(part.size()));
    server.kill();
    QVERIFY(QTest::qWaitFor([&] { return got.losses > 0; }, 5000));
    QCOMPARE(got.losses, 1);
    QVERIFY(!got.afterLoss);
    QVERIFY(!com.port.IsOpen());
    QCOMPARE(com.port.lastErrorKind(), PortError::DeviceLost);
    QCOMPARE(got.bytes, part);

    // Back again on the same port: the same entry connects.
    Ser2net again;
    QVERIFY2(again.start(Ser2net::Rfc2217, pty.slavePath(), port), qPrintable(again.error()));
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));
    QVERIFY(pty.writeMaster("after"));
    QVERIFY(got.waitFor(part.size() + 5));
    QCOMPARE(got.bytes.right(5), QByteArray("after"));
    QCOMPARE(got.losses, 1);
}

void TestRemotePort::connectFailures_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<PortError>("kind");
    const QString closed = QString::number(freeLoopbackPort());
    QTest::newRow("refused rfc2217")
        << QStringLiteral("rfc2217://127.0.0.1:") + closed << PortError::ConnectionRefused;
    QTest::newRow("refused tcp") << QStringLiteral("tcp://127.0.0.1:") + closed
                                 << PortError::ConnectionRefused;
    QTest::newRow("refused ipv6") << QStringLiteral("tcp://[::1]:") + closed
                                  << PortError::ConnectionRefused;
    QTest::newRow("unresolved") << QStringLiteral("rfc2217://no-such-host.invalid:7001")
                                << PortError::HostNotFound;
    QTest::newRow("no port") << QStringLiteral("rfc2217://127.0.0.1") << PortError::BadName;
    QTest::newRow("port 0") << QStringLiteral("tcp://127.0.0.1:0") << PortError::BadName;
    QTest::newRow("other scheme") << QStringLiteral("telnet://127.0.0.1:23") << PortError::BadName;
    QTest::newRow("bad ipv6") << QStringLiteral("tcp://[::g]:23") << PortError::BadName;
}

void TestRemotePort::connectFailures()
{
    QFETCH(QString, url);
    QFETCH(PortError, kind);
    RemoteCom com(url);
    QVERIFY(!com.port.OpenPort());
    QCOMPARE(com.port.lastErrorKind(), kind);
    QVERIFY(!com.port.IsOpen());
    QVERIFY(!com.port.lastErrorDetail().isEmpty());
}

void TestRemotePort::fakeServerRefusals_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("answer");
    QTest::addColumn<PortSetting>("setting");
    using A = FakeComPortServer::Answer;
    QTest::newRow("rate silent") << 1 << int(A::None) << PortSetting::Rate;
    QTest::newRow("rate other") << 1 << int(A::Other) << PortSetting::Rate;
    QTest::newRow("data bits other") << 2 << int(A::Other) << PortSetting::DataBits;
    QTest::newRow("parity silent") << 3 << int(A::None) << PortSetting::Parity;
    QTest::newRow("stop bits other") << 4 << int(A::Other) << PortSetting::StopBits;
    QTest::newRow("flow silent") << 5 << int(A::None) << PortSetting::HwFlow;
}

void TestRemotePort::fakeServerRefusals()
{
    QFETCH(int, command);
    QFETCH(int, answer);
    QFETCH(PortSetting, setting);
    FakeComPortServer server;
    server.answer(command, FakeComPortServer::Answer(answer));
    RemoteCom com(server.url());
    com.port.setConnectTimeout(500);
    QVERIFY(!com.port.OpenPort());
    QCOMPARE(com.port.lastErrorKind(), PortError::SettingRefused);
    QCOMPARE(com.port.refusedSettings(), QList<PortSetting>{setting});
    QVERIFY(!com.port.IsOpen());
    // The refused connect leaves nothing open: the server sees the client go.
    QVERIFY(QTest::qWaitFor([&] { return !server.clientConnected(); }, 2000));

    // A server that does not speak the option, by answer or by silence.
    for (bool speaks : {false, true}) {
        FakeComPortServer other(speaks);
        if (speaks)
            other.answer(0, FakeComPortServer::Answer::None);
        // A silent one: its DO never comes, as from a server that is no Telnet server.
        TCommPortDriver port;
        port.setConnectTimeout(300);
        port.setPortName(speaks ? QByteArray("rfc2217://127.0.0.1:") +
                                      QByteArray::number(freeLoopbackPort())
                                : other.url().toLatin1());
        QVERIFY(!port.OpenPort());
        QCOMPARE(port.lastErrorKind(),
                 speaks ? PortError::ConnectionRefused : PortError::NoComPortOption);
    }
}

void TestRemotePort::resetIsALoss()
{
    FakeComPortServer server;
    RemoteCom com(server.url());
    Collector got(com.port);
    QVERIFY(com.port.OpenPort());
    server.send("last words");
    QVERIFY(got.waitFor(10));
    server.reset();
    QVERIFY(QTest::qWaitFor([&] { return got.losses > 0; }, 3000));
    QCOMPARE(got.bytes, QByteArray("last words"));
    QVERIFY(!com.port.IsOpen());
    QCOMPARE(com.port.lastErrorKind(), PortError::DeviceLost);
    QVERIFY2(com.port.lastErrorDetail().contains(QLatin1String("reset")),
             qPrintable(com.port.lastErrorDetail()));
    QVERIFY(!com.port.WriteByte('x'));
    // The same server takes the next connect.
    QVERIFY(com.port.OpenPort());
}

void TestRemotePort::suspendHoldsOutput()
{
    FakeComPortServer server;
    RemoteCom com(server.url());
    com.port.setOutputTimeout(300);
    QVERIFY(com.port.OpenPort());
    server.send(comPort(tn::cpFlowControlSuspend + tn::serverReply, {}));
    QTest::qWait(100);
    QVERIFY(com.port.WriteByte('\xff')); // taken into the queue, not sent
    QTest::qWait(100);
    QVERIFY(!server.data().contains('\xff'));
    // The queue fills to OutBufSize, then the send fails after the timeout, as at an XOFF.
    int taken = 1;
    while (taken < 5000 && com.port.WriteByte('b'))
        ++taken;
    QCOMPARE(taken, com.port.OutBufSize());
    server.send(comPort(tn::cpFlowControlResume + tn::serverReply, {}));
    QVERIFY(QTest::qWaitFor(
        [&] {
            com.port.WriteByte('c');
            return server.data().size() >= taken + 1;
        },
        3000));
    QVERIFY(server.data().startsWith("\xff" + QByteArray(taken - 1, 'b')));
}

void TestRemotePort::commandsInStreamAreConsumed()
{
    // Data with commands and subnegotiations between every byte, sent in pieces of every size.
    QByteArray wire, data;
    for (int i = 0; i < 256; ++i) {
        data.append(char(i));
        wire.append(char(i));
        if (i == 255)
            wire.append('\xff');
        switch (i % 4) {
        case 0:
            wire.append("\xff\xfb\x05", 3); // WILL STATUS
            break;
        case 1:
            wire += comPort(tn::cpNotifyModemState + tn::serverReply, std::string(1, char(0xff)));
            break;
        case 2:
            wire.append("\xff\xf1", 2); // NOP
            break;
        default:
            wire.append("\xff\xfa\x18\x01\xff\xf0", 6); // a terminal-type subnegotiation
        }
    }
    for (int chunk : {1, 2, 3, 5, 7}) {
        FakeComPortServer server;
        RemoteCom com(server.url());
        Collector got(com.port);
        QVERIFY(com.port.OpenPort());
        server.send(wire, chunk);
        QVERIFY2(got.waitFor(data.size()), qPrintable(QString::number(chunk)));
        QTest::qWait(50);
        QCOMPARE(got.bytes, data);
    }
}

void TestRemotePort::floodIsBounded()
{
    // An over-long subnegotiation and a flood of requests for an unknown option: the data
    // around them arrives, and the client answers the option once.
    FakeComPortServer server;
    RemoteCom com(server.url());
    Collector got(com.port);
    QVERIFY(com.port.OpenPort());
    const qsizetype before = server.raw().size();
    QByteArray wire = "A";
    wire += "\xff\xfa\x2c\x65" + QByteArray(100000, 'x') + "\xff\xf0";
    for (int i = 0; i < 20000; ++i)
        wire += QByteArray("\xff\xfd\x27", 3); // DO NEW-ENVIRON
    wire += "B";
    server.send(wire, 65536);
    QVERIFY(got.waitFor(2));
    QCOMPARE(got.bytes, QByteArray("AB"));
    QTest::qWait(100);
    QCOMPARE(server.raw().mid(before), QByteArray("\xff\xfc\x27", 3)); // one WONT
}

void TestRemotePort::rawPortCarriesNoSettings()
{
    PtyPair pty;
    termios before{};
    tcgetattr(pty.slaveFd(), &before);
    Ser2net server;
    QVERIFY2(server.start(Ser2net::Raw, pty.slavePath()), qPrintable(server.error()));
    RemoteCom com(server.url());
    com.port.setBaudRate(br115200);
    com.port.setDataBits(db7BITS);
    com.port.setParity(ptEVEN);
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));
    // Accepted as asked, as a pseudo-terminal's are, and shown so.
    QCOMPARE(com.port.BaudRate(), br115200);
    com.port.SetDtrLine(false);
    com.port.SetRtsLine(true);
    QVERIFY(com.port.WriteByte('\xff'));
    QCOMPARE(pty.readMaster(1, 3000), QByteArray("\xff"));
    termios after{};
    tcgetattr(pty.slaveFd(), &after);
    QCOMPARE(cfgetospeed(&after), B9600); // ser2net's own setting, untouched
}

QTEST_GUILESS_MAIN(TestRemotePort)
#include "tst_remoteport.moc"
