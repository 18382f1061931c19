// SPDX-License-Identifier: GPL-3.0-or-later
// TCommPortDriver on ports of another machine: against a private ser2net over a pseudo-terminal
// (RFC 2217 and raw TCP), and against a small server of our own for what ser2net will not do on
// demand. Only 127.0.0.1.
#include "serial/CPDrv.h"
#include "serial/remote/dialer.h"
#include "serial/remote/halfopen.h"
#include "serial/remote/link.h"
#include "serial/remote/resolver.h"
#include "serial/remote/telnet.h"
#include "serial/tty/settings.h"
#include "tests/common/hostileserver.h"
#include "tests/common/netservers.h"
#include "tests/common/portonpty.h"
#include "tests/common/ptypair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// A resolver that takes long for names under .slow.test, as one whose server is cut away does:
// names that end in ".exit.slow.test" take 30 s, the others 3 s, then they do not resolve. Every
// other name goes to the system's resolver. (A definition in the program comes before the C
// library's, for the component's calls as for any library's.)
extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints,
                           addrinfo **res)
{
    const auto endsWith = [node](const char *tail) {
        const size_t n = std::strlen(node), t = std::strlen(tail);
        return n >= t && std::strcmp(node + n - t, tail) == 0;
    };
    // An address asked for as such is never a name: answered at once.
    if (node && endsWith(".slow.test") && !(hints && (hints->ai_flags & AI_NUMERICHOST))) {
        std::this_thread::sleep_for(std::chrono::seconds(endsWith(".exit.slow.test") ? 30 : 3));
        return EAI_NONAME;
    }
    using Real = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    // A dual-stack host as a resolver gives it, IPv6 first: dual.blackhole.test is ::1 then
    // 127.0.0.1, dead.blackhole.test ::1 alone.
    if (node && endsWith(".blackhole.test")) {
        addrinfo numeric{};
        numeric.ai_socktype = SOCK_STREAM;
        numeric.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        if (const int err = real("::1", service, &numeric, res); err != 0)
            return err;
        if (std::strcmp(node, "dual.blackhole.test") == 0) {
            addrinfo *last = *res;
            while (last->ai_next)
                last = last->ai_next;
            if (real("127.0.0.1", service, &numeric, &last->ai_next) != 0)
                last->ai_next = nullptr;
        }
        return 0;
    }
    return real(node, service, hints, res);
}

using serial::PortError;
using serial::SettingField;
namespace tn = serial::telnet;

Q_DECLARE_METATYPE(PortError)
Q_DECLARE_METATYPE(SettingField)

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

// The event loop's longest time without turning, stamped by a 5 ms timer.
class LoopGaps
{
public:
    LoopGaps()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start(5);
    }
    qint64 longestMs() const { return std::max(longest_, clock_.elapsed() - last_); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

int countEntries(const QString &dir)
{
    return int(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// A listener on [::1]:port whose accept queue is full, so the kernel drops every further SYN:
// an address that never answers, as one behind a dead route or a dropping firewall. Its one
// queued connection is the filler's.
class NoSynAnswer
{
public:
    explicit NoSynAnswer(int port)
    {
        listener_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(quint16(port));
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(listener_, 0) != 0) {
            why_ = QStringLiteral("no [::1]:%1 to listen on: %2").arg(port).arg(strerror(errno));
            return;
        }
        filler_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(filler_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            why_ = QStringLiteral("the accept queue could not be filled: %1").arg(strerror(errno));
    }
    ~NoSynAnswer()
    {
        if (filler_ >= 0)
            ::close(filler_);
        if (listener_ >= 0)
            ::close(listener_);
    }
    // Empty when the address is in place.
    QString error() const { return why_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    QString why_;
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
    void closeOfHeldOutputKeepsHookTurning();
    void commandsInStreamAreConsumed();
    void idlePortSleepsAndWakes();
    void floodIsBounded();
    void rawPortCarriesNoSettings();
    void floodWhileConnected_data();
    void floodWhileConnected();
    void floodFromTheFirstByte_data();
    void floodFromTheFirstByte();
    void dataAfterThePurgeAnswer_data();
    void dataAfterThePurgeAnswer();
    void purgeNotAnswered();
    void failureKinds_data();
    void failureKinds();
    void suspendInNegotiationHoldsDataOnly();
    void answersByteByByte();
    void impossiblePairIsNotSent();
    void openInsideAnOpenIsRefused();
    void noThreadFailsTheConnect();
    void lookupAtExitDoesNotHoldIt();
    void lookupsGivenUpDoNotPileUp();
    void lookupsGivenUpDoNotHoldALocalName();
    void addressesTakenInTurn_data();
    void addressesTakenInTurn();
    void lostConnectionsPortIsReused_data();
    void lostConnectionsPortIsReused();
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

    // Every byte value both ways, 0xFF and CR NUL included, untranslated.
    const QString wrong = everyByteBothWays(com.port, pty);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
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
    // ser2net writes "Port already in use" and closes, but a loaded server may close without
    // its words, before or after its own Telnet options: busy is told only when they came, and
    // otherwise the close as it happened.
    const QString detail = second.lastErrorDetail();
    const PortError got = second.lastErrorKind();
    if (detail.contains(QLatin1String("in use")))
        QVERIFY2(got == PortError::Busy, qPrintable(detail));
    else if (detail.contains(QLatin1String("the connection at once")))
        QVERIFY2(got == PortError::ClosedAtOnce, qPrintable(detail));
    else
        QVERIFY2(got == PortError::ConnectionBroken &&
                     detail.contains(QLatin1String("the connection during the negotiation")),
                 qPrintable(detail));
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
    QTest::newRow("other scheme") << QStringLiteral("ssh://127.0.0.1:22") << PortError::BadName;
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
    QTest::addColumn<SettingField>("setting");
    using A = FakeComPortServer::Answer;
    QTest::newRow("rate silent") << 1 << int(A::None) << SettingField::Rate;
    QTest::newRow("rate other") << 1 << int(A::Other) << SettingField::Rate;
    QTest::newRow("data bits other") << 2 << int(A::Other) << SettingField::DataBits;
    QTest::newRow("parity silent") << 3 << int(A::None) << SettingField::Parity;
    QTest::newRow("stop bits other") << 4 << int(A::Other) << SettingField::StopBits;
    QTest::newRow("flow silent") << 5 << int(A::None) << SettingField::HwFlow;
}

void TestRemotePort::fakeServerRefusals()
{
    QFETCH(int, command);
    QFETCH(int, answer);
    QFETCH(SettingField, setting);
    FakeComPortServer server;
    server.answer(command, FakeComPortServer::Answer(answer));
    RemoteCom com(server.url());
    com.port.setConnectTimeout(500);
    QVERIFY(!com.port.OpenPort());
    QCOMPARE(com.port.lastErrorKind(), PortError::SettingRefused);
    QCOMPARE(com.port.refusedSettings(), QList<SettingField>{setting});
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

void TestRemotePort::closeOfHeldOutputKeepsHookTurning()
{
    // Output the server holds back waits the whole output timeout at a close: the caller's
    // window must go on meanwhile, and may give the rest up.
    FakeComPortServer server;
    RemoteCom com(server.url());
    com.port.setOutputTimeout(2000);
    const auto holdOutput = [&] {
        if (!com.port.OpenPort())
            return false;
        server.send(comPort(tn::cpFlowControlSuspend + tn::serverReply, {}));
        QTest::qWait(100);
        for (int i = 0; i < 100; ++i)
            if (!com.port.WriteByte('q'))
                return false;
        return true;
    };
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    int calls = 0;
    const auto tick = [&] {
        ++calls;
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    };

    QVERIFY(holdOutput());
    com.port.setWaitHook([&] {
        tick();
        return true;
    });
    clock.start();
    com.port.ClosePort();
    tick();
    QVERIFY(!com.port.IsOpen());
    QVERIFY2(clock.elapsed() >= 1500, "the held output is waited for");
    QVERIFY2(
        longest < 500,
        qPrintable(QStringLiteral("%1 ms without the hook, %2 calls").arg(longest).arg(calls)));
    QVERIFY(!server.data().contains('q'));

    // A hook that gives up ends the close at once; one that closes again, or sends, reaches
    // nothing of the closing port.
    struct Case
    {
        const char *name;
        std::function<bool()> hook;
    };
    const Case cases[] = {
        {"given up", [] { return false; }},
        {"closed again",
         [&] {
             com.port.ClosePort();
             return !com.port.WriteByte('x');
         }},
    };
    for (const Case &c : cases) {
        QVERIFY2(holdOutput(), c.name);
        int hooked = 0;
        com.port.setWaitHook([&] {
            ++hooked;
            return c.hook() && hooked < 3;
        });
        clock.restart();
        com.port.ClosePort();
        QVERIFY2(!com.port.IsOpen(), c.name);
        QVERIFY2(clock.elapsed() < 1000, c.name);
        QVERIFY2(hooked > 0, c.name);
        com.port.setWaitHook({});
    }
    QVERIFY(!server.data().contains('q'));
    QVERIFY(com.port.OpenPort());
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

void TestRemotePort::idlePortSleepsAndWakes()
{
    // A quiet remote port runs no timer, as a quiet tty does, and wakes for what comes: data,
    // Telnet traffic that carries none (read away, then asleep again), and data that a send read
    // from the socket while it waited.
    FakeComPortServer server;
    RemoteCom com(server.url());
    Collector got(com.port);
    QVERIFY(com.port.OpenPort());
    const auto asleep = [&com] {
        const QList<QTimer *> timers = com.port.findChildren<QTimer *>();
        return std::none_of(timers.begin(), timers.end(), [](QTimer *t) { return t->isActive(); });
    };
    QVERIFY(QTest::qWaitFor(asleep, 1000));
    server.send("A");
    QVERIFY(got.waitFor(1));
    QVERIFY(QTest::qWaitFor(asleep, 1000));
    QByteArray nops;
    for (int i = 0; i < 100000; ++i)
        nops.append("\xff\xf1", 2); // IAC NOP: more than one poll reads
    server.send(nops + "B", 65536);
    QVERIFY(got.waitFor(2));
    QVERIFY(QTest::qWaitFor(asleep, 1000));
    QCOMPARE(got.bytes, QByteArray("AB"));

    // The bytes reach the socket while the event loop does not run; the send then finds them.
    server.send("C");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QVERIFY(com.port.WriteByte('x'));
    QVERIFY(got.waitFor(3, 1000));
    QCOMPARE(got.bytes, QByteArray("ABC"));
    QVERIFY(QTest::qWaitFor([&server] { return server.data() == "x"; }, 1000));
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

using Mode = HostileServer::Mode;
Q_DECLARE_METATYPE(HostileServer::Mode)

void TestRemotePort::floodWhileConnected_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::newRow("nop") << Mode::NopFlood;
    QTest::newRow("option requests") << Mode::OptionFlood;
    QTest::newRow("megabyte subnegotiations") << Mode::HugeSubnegotiations;
    QTest::newRow("endless subnegotiation") << Mode::EndlessSubnegotiation;
}

void TestRemotePort::floodWhileConnected()
{
    // Commands that decode to no data, as fast as loopback carries them: the port reads a
    // bounded share of them per poll, so the event loop keeps turning, and the data behind
    // them arrives.
    QFETCH(Mode, mode);
    HostileServer server(mode, HostileServer::Start::Connected, 1500);
    RemoteCom com(server.url());
    Collector got(com.port);
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));
    QVERIFY(QTest::qWaitFor([&] { return server.flooding(); }, 2000));
    LoopGaps gaps;
    QVERIFY(QTest::qWaitFor([&] { return !server.flooding(); }, 10000));
    QVERIFY2(gaps.longestMs() < 300,
             qPrintable(QStringLiteral("the event loop stood %1 ms").arg(gaps.longestMs())));
    // What the socket holds of it then is read at the same pace before the data behind it.
    QVERIFY(got.waitFor(3, 60000));
    QCOMPARE(got.bytes, QByteArray("END"));
    QVERIFY(com.port.WriteByte('w'));
    QVERIFY(QTest::qWaitFor([&] { return server.data() == "w"; }, 3000));
}

void TestRemotePort::floodFromTheFirstByte_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<bool>("escape");
    for (const auto &[name, mode] : {std::pair{"nop", Mode::NopFlood},
                                     {"option requests", Mode::OptionFlood},
                                     {"megabyte subnegotiations", Mode::HugeSubnegotiations},
                                     {"endless subnegotiation", Mode::EndlessSubnegotiation}}) {
        QTest::addRow("%s, time limit", name) << mode << false;
        QTest::addRow("%s, Esc", name) << mode << true;
    }
}

void TestRemotePort::floodFromTheFirstByte()
{
    // A server that floods from the first byte and answers nothing: the connect ends at its
    // time limit, or at once when the operator gives it up, not when the flood ends (8 s).
    QFETCH(Mode, mode);
    QFETCH(bool, escape);
    HostileServer server(mode, HostileServer::Start::FirstByte, 8000);
    TCommPortDriver port;
    port.setPortName(server.url().toLatin1());
    port.setConnectTimeout(escape ? 3000 : 1000);
    QElapsedTimer t;
    t.start();
    int hookCalls = 0;
    port.setWaitHook([&] {
        ++hookCalls;
        return !escape || t.elapsed() < 300;
    });
    QVERIFY(!port.OpenPort());
    const qint64 took = t.elapsed();
    QVERIFY2(took < (escape ? 1000 : 2000), qPrintable(QStringLiteral("took %1 ms").arg(took)));
    QCOMPARE(port.lastErrorKind(), escape ? PortError::Cancelled : PortError::NoComPortOption);
    QVERIFY(hookCalls > 10);
    QVERIFY(!port.IsOpen());
}

void TestRemotePort::dataAfterThePurgeAnswer_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QByteArray>("expected"); // empty: the stream, from the purge's answer on
    QTest::newRow("banner with the answer")
        << Mode::Banner << QByteArray("\r\nBoard v1.2 ready\r\n> ");
    QTest::newRow("100,000 bytes 0xff, then END")
        << Mode::FfData << QByteArray(100000, '\xff') + "END";
    QTest::newRow("stream from the first moment") << Mode::Stream << QByteArray();
    QTest::newRow("a purge answer nobody asked for")
        << Mode::EarlyPurgeAnswer << QByteArray("FRESH");
}

void TestRemotePort::dataAfterThePurgeAnswer()
{
    // The purge drops what came before the server's answer to it, and only that.
    QFETCH(Mode, mode);
    QFETCH(QByteArray, expected);
    HostileServer server(mode);
    RemoteCom com(server.url());
    Collector got(com.port);
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));
    if (mode == Mode::Stream) {
        QVERIFY(got.waitFor(20000, 10000));
        QVERIFY(server.streamAtPurge() >= 0);
        const QByteArray want = HostileServer::stream(server.streamAtPurge(), got.bytes.size());
        QVERIFY2(
            got.bytes == want,
            qPrintable(QStringLiteral("delivered from byte %1, the stream after the answer from %2")
                           .arg(quint8(got.bytes.front()))
                           .arg(quint8(want.front()))));
        return;
    }
    QVERIFY(got.waitFor(expected.size(), 10000));
    QTest::qWait(50);
    QCOMPARE(got.bytes.size(), expected.size());
    QCOMPARE(got.bytes, expected);
}

void TestRemotePort::purgeNotAnswered()
{
    // A server that answers everything but the purge: the connect waits for it a short while,
    // not its whole time limit, drops what came before the purge went out, keeps what came
    // after, and says the purge was not confirmed.
    HostileServer server(Mode::NoPurgeAnswer);
    RemoteCom com(server.url());
    com.port.setConnectTimeout(3000);
    Collector got(com.port);
    QElapsedTimer t;
    t.start();
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));
    QVERIFY2(t.elapsed() < 1500, qPrintable(QStringLiteral("took %1 ms").arg(t.elapsed())));
    QVERIFY2(com.port.openCaveat().contains(QLatin1String("did not confirm the purge")),
             qPrintable(com.port.openCaveat()));
    QVERIFY(got.waitFor(5));
    QTest::qWait(50);
    QCOMPARE(got.bytes, QByteArray("AFTER"));
}

void TestRemotePort::failureKinds_data()
{
    QTest::addColumn<int>("mode"); // a Mode, or -1 for a server that accepts and says nothing
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<PortError>("kind");
    QTest::addColumn<QString>("detail");
    QTest::newRow("silent") << -1 << "rfc2217" << PortError::NoAnswer << "answered nothing";
    QTest::newRow("closed at once") << int(Mode::CloseAtOnce) << "rfc2217"
                                    << PortError::ClosedAtOnce << "the connection at once";
    QTest::newRow("raw, closed at once")
        << int(Mode::CloseAtOnce) << "tcp" << PortError::ClosedAtOnce << "tunnel";
    QTest::newRow("says busy") << int(Mode::BusyWords) << "rfc2217" << PortError::Busy
                               << "Port already in use";
    QTest::newRow("raw, says busy")
        << int(Mode::BusyWords) << "tcp" << PortError::Busy << "Port already in use";
    QTest::newRow("closed in the negotiation")
        << int(Mode::CloseInNegotiation) << "rfc2217" << PortError::ConnectionBroken
        << "closed the connection during the negotiation";
    QTest::newRow("reset in the negotiation")
        << int(Mode::ResetInNegotiation) << "rfc2217" << PortError::ConnectionBroken
        << "reset the connection during the negotiation";
    QTest::newRow("wrong values") << int(Mode::WrongValues) << "rfc2217"
                                  << PortError::SettingRefused << "answered with another value";
    QTest::newRow("settings answered a byte a second")
        << int(Mode::SlowSettings) << "rfc2217" << PortError::NoAnswer
        << "did not answer the settings within 1000 ms (commands 1, 2";
}

void TestRemotePort::failureKinds()
{
    QFETCH(int, mode);
    QFETCH(QString, scheme);
    QFETCH(PortError, kind);
    QFETCH(QString, detail);
    std::unique_ptr<SilentServer> silent;
    std::unique_ptr<HostileServer> hostile;
    int port = 0;
    if (mode < 0) {
        silent = std::make_unique<SilentServer>();
        port = silent->port();
    } else {
        hostile = std::make_unique<HostileServer>(Mode(mode));
        port = hostile->port();
    }
    TCommPortDriver com;
    com.setPortName(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port).toLatin1());
    com.setConnectTimeout(1000);
    QElapsedTimer t;
    t.start();
    QVERIFY(!com.OpenPort());
    QCOMPARE(com.lastErrorKind(), kind);
    QVERIFY2(com.lastErrorDetail().contains(detail), qPrintable(com.lastErrorDetail()));
    QVERIFY(!com.IsOpen());
    if (kind == PortError::SettingRefused) {
        // Every answer came, so the refusal does not wait for the time limit.
        QCOMPARE(
            com.refusedSettings(),
            (QList<SettingField>{SettingField::Rate, SettingField::DataBits, SettingField::Parity,
                                 SettingField::StopBits, SettingField::HwFlow}));
        QVERIFY2(t.elapsed() < 900, qPrintable(QString::number(t.elapsed())));
    }
}

void TestRemotePort::suspendInNegotiationHoldsDataOnly()
{
    // FLOWCONTROL-SUSPEND before the settings: they are sent and answered all the same; the
    // data waits for the resume, as at an XOFF.
    HostileServer server(Mode::SuspendInNegotiation);
    RemoteCom com(server.url());
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));
    QVERIFY(com.port.WriteByte('\xff'));
    QVERIFY(com.port.WriteByte('x'));
    QTest::qWait(150);
    QCOMPARE(server.data(), QByteArray());
    server.sendComPort(tn::cpFlowControlResume + tn::serverReply);
    QVERIFY(QTest::qWaitFor(
        [&] {
            com.port.WriteByte('y');
            return server.data().size() >= 3;
        },
        3000));
    QVERIFY(server.data().startsWith("\xffxy"));
}

void TestRemotePort::answersByteByByte()
{
    // Every answer in pieces of one byte, 2 ms apart: the connect puts them together.
    HostileServer server(Mode::Trickle);
    RemoteCom com(server.url());
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));
    QVERIFY(com.port.WriteByte('t'));
    QVERIFY(QTest::qWaitFor([&] { return server.data() == "t"; }, 3000));
}

void TestRemotePort::impossiblePairIsNotSent()
{
    // 1.5 stop bits with 8 data bits are the program's own refusal: no connection is made.
    HostileServer server(Mode::Honest);
    TCommPortDriver port;
    port.setPortName(server.url().toLatin1());
    port.setStopBits(sb1HALFBITS);
    QVERIFY(!port.OpenPort());
    QCOMPARE(port.lastErrorKind(), PortError::SettingRefused);
    QCOMPARE(port.refusedSettings(), QList<SettingField>{SettingField::StopBits});
    QVERIFY2(!port.lastErrorDetail().contains(QLatin1String("127.0.0.1")),
             qPrintable(port.lastErrorDetail()));
    QTest::qWait(50);
    QCOMPARE(server.rawSent(), 0);
    QCOMPARE(server.data(), QByteArray());
}

// The program as an operator ends it: a connect given up during a lookup of 30 s, then the
// window closed. 0 if the connect failed as it should.
int giveUpALookupAndExit(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TCommPortDriver port;
    port.setPortName("rfc2217://lab.exit.slow.test:7001");
    port.setConnectTimeout(100);
    return !port.OpenPort() && port.lastErrorKind() == PortError::NoAnswer ? 0 : 3;
}

// A connect to a name in a process that may start no thread: 0 if it failed with the reason.
int connectWithoutThreads(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Root is not held to RLIMIT_NPROC: another user, one with no processes, is.
    const rlimit one{1, 1};
    setrlimit(RLIMIT_NPROC, &one);
    if (geteuid() == 0 && (setgid(54321) != 0 || setuid(54321) != 0))
        return 2;
    TCommPortDriver port;
    port.setPortName("rfc2217://localhost:7001");
    if (port.OpenPort())
        return 3;
    std::fprintf(stderr, "%s\n", qPrintable(port.lastErrorDetail()));
    return port.lastErrorKind() == PortError::IoError &&
                   port.lastErrorDetail().contains(QLatin1String("no thread could be started"))
               ? 0
               : 4;
}

void TestRemotePort::openInsideAnOpenIsRefused()
{
    // Whatever the event loop runs while a connect waits may call OpenPort again: nothing is
    // opened twice, and the first connect's link is the one that stays.
    HostileServer server(Mode::Honest);
    TCommPortDriver port;
    port.setPortName(server.url().toLatin1());
    int inner = 0;
    bool innerOpened = true;
    port.setWaitHook([&] {
        if (inner++ == 0)
            innerOpened = port.OpenPort();
        return true;
    });
    QVERIFY2(port.OpenPort(), qPrintable(port.lastErrorDetail()));
    QVERIFY(inner > 0);
    QVERIFY(!innerOpened);
    QVERIFY(port.WriteByte('1'));
    QTRY_COMPARE(server.data(), QByteArray("1"));
    QTest::qWait(100);
    QCOMPARE(server.accepted(), 1);
}

void TestRemotePort::noThreadFailsTheConnect()
{
    // The lookup's thread cannot start: the connect fails and says why; the program goes on.
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--connect-without-threads")});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() != 2, "could not leave root for a user held to its limit");
    QVERIFY2(program.exitCode() == 0, qPrintable(program.readAllStandardError()));
}

void TestRemotePort::lookupAtExitDoesNotHoldIt()
{
    QProcess program;
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--give-up-a-lookup-and-exit")});
    QElapsedTimer t;
    t.start();
    QVERIFY(program.waitForFinished(10000));
    QVERIFY2(t.elapsed() < 3000, qPrintable(QStringLiteral("exit took %1 ms").arg(t.elapsed())));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

void TestRemotePort::lookupsGivenUpDoNotPileUp()
{
    // 40 connects to names whose lookups take 3 s, each given up after 50 ms: a lookup given
    // up keeps its thread until the resolver answers, up to a bound past which a new name is
    // refused at once with the reason; nothing they hold stays behind.
    const int threadsBefore = countEntries(QStringLiteral("/proc/self/task"));
    const int fdsBefore = countEntries(QStringLiteral("/proc/self/fd"));
    int mostThreads = threadsBefore, mostFds = fdsBefore, refused = 0;
    for (int i = 0; i < 40; ++i) {
        TCommPortDriver port;
        port.setPortName(QStringLiteral("rfc2217://lab%1.slow.test:7001").arg(i).toLatin1());
        port.setConnectTimeout(50);
        QVERIFY(!port.OpenPort());
        if (i < serial::HostLookup::maxAbandoned) {
            QCOMPARE(port.lastErrorKind(), PortError::NoAnswer);
        } else {
            ++refused;
            QCOMPARE(port.lastErrorKind(), PortError::IoError);
            QVERIFY2(port.lastErrorDetail().contains(QLatin1String("lookups given up")),
                     qPrintable(port.lastErrorDetail()));
        }
        mostThreads = std::max(mostThreads, countEntries(QStringLiteral("/proc/self/task")));
        mostFds = std::max(mostFds, countEntries(QStringLiteral("/proc/self/fd")));
    }
    QCOMPARE(refused, 40 - serial::HostLookup::maxAbandoned);
    QVERIFY2(
        mostThreads <= threadsBefore + serial::HostLookup::maxAbandoned,
        qPrintable(
            QStringLiteral("%1 threads before, %2 at most").arg(threadsBefore).arg(mostThreads)));
    QVERIFY2(mostFds <= fdsBefore + 4,
             qPrintable(
                 QStringLiteral("%1 descriptors before, %2 at most").arg(fdsBefore).arg(mostFds)));
    // Once the lookups under way end, their threads go too, and a name is taken again.
    QVERIFY(QTest::qWaitFor(
        [&] { return countEntries(QStringLiteral("/proc/self/task")) <= threadsBefore; }, 8000));
    TCommPortDriver port;
    port.setPortName("rfc2217://lab0.slow.test:7001");
    port.setConnectTimeout(50);
    QVERIFY(!port.OpenPort());
    QCOMPARE(port.lastErrorKind(), PortError::NoAnswer);
    QVERIFY(QTest::qWaitFor(
        [&] { return countEntries(QStringLiteral("/proc/self/task")) <= threadsBefore; }, 8000));
}

void TestRemotePort::lookupsGivenUpDoNotHoldALocalName()
{
    // Four connects given up while the resolver is slow, four names: the operator's next
    // connect, to a name of /etc/hosts, does not wait behind them.
    const int threadsBefore = countEntries(QStringLiteral("/proc/self/task"));
    for (int i = 0; i < 4; ++i) {
        TCommPortDriver port;
        port.setPortName(QStringLiteral("rfc2217://gone%1.slow.test:7001").arg(i).toLatin1());
        int calls = 0;
        port.setWaitHook([&calls] { return ++calls < 5; }); // Esc after about 50 ms
        QVERIFY(!port.OpenPort());
        QCOMPARE(port.lastErrorKind(), PortError::Cancelled);
    }
    {
        HostileServer server(Mode::Honest);
        TCommPortDriver port;
        port.setPortName(QStringLiteral("rfc2217://localhost:%1").arg(server.port()).toLatin1());
        port.setConnectTimeout(3000);
        QElapsedTimer t;
        t.start();
        QVERIFY2(port.OpenPort(), qPrintable(port.lastErrorDetail()));
        QVERIFY2(t.elapsed() < 1500, qPrintable(QStringLiteral("took %1 ms").arg(t.elapsed())));
    }
    // The four lookups end with the resolver's answer.
    QVERIFY(QTest::qWaitFor(
        [&] { return countEntries(QStringLiteral("/proc/self/task")) <= threadsBefore; }, 8000));
}

void TestRemotePort::addressesTakenInTurn_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("ipv6Dead"); // [::1] never answers; otherwise nothing listens there
    QTest::addColumn<bool>("opens");
    // Without a dead address first, the IPv4 address connects at once.
    QTest::newRow("IPv6 dead, IPv4 up") << "dual.blackhole.test" << true << true;
    QTest::newRow("IPv6 refused, IPv4 up") << "dual.blackhole.test" << false << true;
    QTest::newRow("only a dead address") << "dead.blackhole.test" << true << false;
}

void TestRemotePort::addressesTakenInTurn()
{
    // A host with two addresses, the first dead: the second is tried once the first has had
    // 250 ms, and whichever connects wins, the other closed; a dead address alone costs the
    // time limit.
    QFETCH(QString, host);
    QFETCH(bool, ipv6Dead);
    QFETCH(bool, opens);
    HostileServer server(Mode::Honest);
    std::unique_ptr<NoSynAnswer> dead;
    if (ipv6Dead) {
        dead = std::make_unique<NoSynAnswer>(server.port());
        if (!dead->error().isEmpty())
            QSKIP(qPrintable(dead->error()));
    }
    const int fdsBefore = countEntries(QStringLiteral("/proc/self/fd"));
    TCommPortDriver port;
    port.setPortName(QStringLiteral("rfc2217://%1:%2").arg(host).arg(server.port()).toLatin1());
    port.setConnectTimeout(3000);
    QElapsedTimer t;
    t.start();
    const bool opened = port.OpenPort();
    const qint64 took = t.elapsed();
    QCOMPARE(opened, opens);
    if (opens) {
        QVERIFY2(took < 1500, qPrintable(QStringLiteral("connected in %1 ms").arg(took)));
        QVERIFY(port.WriteByte('h'));
        QTRY_COMPARE(server.data(), QByteArray("h"));
        port.ClosePort();
    } else {
        QCOMPARE(port.lastErrorKind(), PortError::NoAnswer);
        QVERIFY2(took >= 2900, qPrintable(QStringLiteral("gave up after %1 ms").arg(took)));
    }
    // The attempt that lost went with the connect (the server's end goes once it sees ours).
    QTRY_COMPARE(countEntries(QStringLiteral("/proc/self/fd")), fdsBefore);
}

namespace {

// A socket bound to 127.0.0.1 (port 0: any), listening if asked; its port, 0 on failure.
int boundSocket(quint16 port, bool listening, quint16 &bound)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t length = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        (listening && ::listen(fd, 4) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        bound = 0;
        return -1;
    }
    bound = ntohs(a.sin_port);
    return fd;
}

} // namespace

void TestRemotePort::lostConnectionsPortIsReused_data()
{
    QTest::addColumn<bool>("portTaken"); // another socket holds the lost connection's port
    QTest::addColumn<bool>("forgotten"); // a later connect got the server back
    QTest::newRow("port free") << false << false;
    QTest::newRow("port taken meanwhile") << true << false;
    QTest::newRow("server got back") << false << true;
}

void TestRemotePort::lostConnectionsPortIsReused()
{
    // A connection lost to silence: the next connect to that server goes out from its port, so
    // the server, which may still hold it, meets the SYN on it and lets it go. A port taken by
    // then gives a plain connect, and once the server is back nothing is reused.
    QFETCH(bool, portTaken);
    QFETCH(bool, forgotten);
    quint16 serverPort = 0, lostPort = 0, takenPort = 0;
    const int listener = boundSocket(0, true, serverPort);
    QVERIFY(listener >= 0);
    const int probe = boundSocket(0, false, lostPort);
    QVERIFY(probe >= 0);
    ::close(probe);
    int taken = -1;
    if (portTaken) {
        taken = boundSocket(lostPort, true, takenPort);
        QVERIFY(taken >= 0);
    }

    serial::halfopen::Ends lost;
    auto &local = reinterpret_cast<sockaddr_in &>(lost.local);
    auto &peer = reinterpret_cast<sockaddr_in &>(lost.peer);
    local.sin_family = peer.sin_family = AF_INET;
    local.sin_addr.s_addr = peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(lostPort);
    peer.sin_port = htons(serverPort);
    lost.valid = true;
    serial::halfopen::remember(lost);
    if (forgotten)
        serial::halfopen::forget(reinterpret_cast<const sockaddr *>(&peer));

    addrinfo *list = nullptr;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    QCOMPARE(::getaddrinfo("127.0.0.1", std::to_string(serverPort).c_str(), &hints, &list), 0);
    const serial::Dialed dialed =
        serial::dial(list, {}, {}, std::chrono::steady_clock::now() + std::chrono::seconds(3));
    ::freeaddrinfo(list);
    QCOMPARE(int(dialed.ending), int(serial::Dialed::Connected));
    sockaddr_in from{};
    socklen_t length = sizeof from;
    QCOMPARE(::getsockname(dialed.fd, reinterpret_cast<sockaddr *>(&from), &length), 0);
    const bool reused = ntohs(from.sin_port) == lostPort;
    ::close(dialed.fd);
    serial::halfopen::forget(reinterpret_cast<const sockaddr *>(&peer));
    if (taken >= 0)
        ::close(taken);
    ::close(listener);
    QCOMPARE(reused, !portTaken && !forgotten);
}

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--give-up-a-lookup-and-exit") == 0)
        return giveUpALookupAndExit(argc, argv);
    // Ended without the exit's handlers: a leak checker's, which starts a thread, cannot in a
    // process at its limit.
    if (argc == 2 && std::strcmp(argv[1], "--connect-without-threads") == 0) {
        const int result = connectWithoutThreads(argc, argv);
        std::fflush(stderr);
        _exit(result);
    }
    QCoreApplication app(argc, argv);
    TestRemotePort test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_remoteport.moc"
