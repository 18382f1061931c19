// SPDX-License-Identifier: GPL-3.0-or-later
// The consoles a lab serves beside RFC 2217 and raw TCP: plain Telnet ports and Unix-domain
// sockets, against the real servers (ser2net's telnet, telnet(rfc2217), tcp and unix accepters,
// QEMU's telnet and socket consoles, socat), started here on 127.0.0.1 or a socket in a
// temporary folder; and what an rfc2217:// connect tells from a server's first bytes, with what
// reached the device behind it.
#include "serial/CPDrv.h"
#include "serial/remote/link.h"
#include "serial/remote/telnet.h"
#include "serial/remote/unixsocket.h"
#include "serial/view/portfailure.h"
#include "tests/common/netservers.h"
#include "tests/common/ptypair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using serial::PortError;
namespace tn = serial::telnet;

Q_DECLARE_METATYPE(PortError)
Q_DECLARE_METATYPE(Ser2net::Kind)

namespace {

// The port on COM5, linked to url as an operator links it, and what it delivers.
struct Console
{
    explicit Console(const QString &url)
    {
        // Without its link COM5 would be this machine's real device: a missing path instead.
        if (ports.isValid() && ports.link(5, url)) {
            port.setPort(pnCOM5);
        } else {
            port.setPort(pnCustom);
            port.setPortName("/nonexistent/comterm-console-com5");
        }
        port.setConnectTimeout(1500);
        QObject::connect(&port, &TCommPortDriver::OnReceiveData, &port,
                         [this](QObject *, const char *data, int size) { got.append(data, size); });
        QObject::connect(&port, &TCommPortDriver::OnDeviceLost, &port, [this] { ++losses; });
    }
    ScopedPortsFolder ports;
    TCommPortDriver port;
    QByteArray got;
    int losses = 0;
};

QByteArray everyByte()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    // The bytes Telnet treats apart: IAC, and CR before NUL and LF.
    return b + QByteArray("\r\0\r\n\xff\xff\r", 7);
}

// socat between a Unix socket it listens on and a pseudo-terminal's slave.
class SocatOnSocket
{
public:
    bool start(const QString &device)
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("socat"), {QStringLiteral("UNIX-LISTEN:%1").arg(path()),
                                                 QStringLiteral("OPEN:%1,raw,echo=0").arg(device)});
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000 && process_.state() != QProcess::NotRunning) {
            if (listeningOnPath(path()))
                return true;
            QTest::qWait(10);
        }
        return false;
    }
    QString path() const { return dir_.filePath(QStringLiteral("console.sock")); }
    void kill()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    ~SocatOnSocket() { kill(); }

private:
    QTemporaryDir dir_;
    QProcess process_;
};

// A stream socket at path that listens and never accepts.
int listenOnPath(const QString &path, int type = SOCK_STREAM, int backlog = 4)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(a.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, backlog) != 0)) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// What a socket pair's far end reads within ms.
QByteArray readFor(int fd, int ms)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            got.append(buf, n);
        else
            QThread::msleep(2);
    }
    return got;
}

} // namespace

class TestConsoles : public QObject
{
    Q_OBJECT
private slots:
    void dataBothWays_data();
    void dataBothWays();
    void socatOnASocket();
    void whatTheServerIs_data();
    void whatTheServerIs();
    void rawFormsTellATelnetServer_data();
    void rawFormsTellATelnetServer();
    void qemuConsoles_data();
    void qemuConsoles();
    void plainTelnetDataPath();
    void socketFailures_data();
    void socketFailures();
    void socketPermission();
    void socketTimeLimitAndEsc_data();
    void socketTimeLimitAndEsc();
    void busyServerNamesItsOptions_data();
    void busyServerNamesItsOptions();
};

void TestConsoles::dataBothWays_data()
{
    QTest::addColumn<Ser2net::Kind>("kind");
    QTest::addColumn<bool>("onSocket");
    QTest::addColumn<Ser2net::Kind>("as"); // the form of the link
    QTest::addColumn<bool>("setsLine");
    QTest::addColumn<bool>("comPortOffered");
    QTest::newRow("telnet") << Ser2net::Telnet << false << Ser2net::Telnet << false << false;
    // A server that offers the option, on a telnet:// entry: plain Telnet, and it says so.
    QTest::newRow("telnet(rfc2217) as telnet://")
        << Ser2net::Rfc2217 << false << Ser2net::Telnet << false << true;
    QTest::newRow("unix") << Ser2net::Raw << true << Ser2net::Raw << false << false;
    QTest::newRow("telnet on a socket")
        << Ser2net::Telnet << true << Ser2net::Telnet << false << false;
    QTest::newRow("rfc2217 on a socket")
        << Ser2net::Rfc2217 << true << Ser2net::Rfc2217 << true << false;
}

void TestConsoles::dataBothWays()
{
    QFETCH(Ser2net::Kind, kind);
    QFETCH(bool, onSocket);
    QFETCH(Ser2net::Kind, as);
    QFETCH(bool, setsLine);
    QFETCH(bool, comPortOffered);
    PtyPair pty;
    Ser2net server;
    QVERIFY2(onSocket ? server.startOnSocket(kind, pty.slavePath())
                      : server.start(kind, pty.slavePath()),
             qPrintable(server.error()));
    Console com(server.url(as));
    com.port.setBaudRate(br115200);
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));
    const serial::LinkFacts facts = com.port.linkFacts();
    QCOMPARE(facts.setsLine, setsLine);
    QCOMPARE(facts.drivesModemLines, setsLine);
    QCOMPARE(facts.comPortOffered, comPortOffered);
    // The rate is the server's unless the form sets it.
    termios t{};
    QCOMPARE(tcgetattr(pty.slaveFd(), &t), 0);
    QCOMPARE(cfgetospeed(&t), setsLine ? speed_t(B115200) : speed_t(B9600));

    const QByteArray bytes = everyByte();
    for (char c : bytes)
        QVERIFY(com.port.WriteByte(uchar(c)));
    QCOMPARE(pty.readMaster(bytes.size(), 5000), bytes);
    QCOMPARE(pty.readMasterUntilQuiet(100, 300), QByteArray()); // nothing more (no CR NUL)
    const QByteArray stream = bytes.repeated(40);
    QVERIFY(pty.writeMaster(stream, 5000));
    QVERIFY(QTest::qWaitFor([&] { return com.got.size() >= stream.size(); }, 5000));
    QTest::qWait(50);
    QCOMPARE(com.got, stream);

    // The server gone: one loss, after every byte it forwarded.
    QVERIFY(pty.writeMaster("last"));
    QVERIFY(QTest::qWaitFor([&] { return com.got.endsWith("last"); }, 3000));
    server.kill();
    QVERIFY(QTest::qWaitFor([&] { return com.losses > 0; }, 5000));
    QCOMPARE(com.losses, 1);
    QCOMPARE(com.port.lastErrorKind(), PortError::DeviceLost);
    QVERIFY(!com.port.IsOpen());
}

void TestConsoles::socatOnASocket()
{
    PtyPair pty;
    SocatOnSocket socat;
    QVERIFY(socat.start(pty.slavePath()));
    Console com(QStringLiteral("unix:") + socat.path());
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));
    const QByteArray bytes = everyByte();
    for (char c : bytes)
        QVERIFY(com.port.WriteByte(uchar(c)));
    QCOMPARE(pty.readMaster(bytes.size(), 5000), bytes);
    QVERIFY(pty.writeMaster(bytes));
    QVERIFY(QTest::qWaitFor([&] { return com.got.size() >= bytes.size(); }, 5000));
    QCOMPARE(com.got, bytes);
    socat.kill();
    QVERIFY(QTest::qWaitFor([&] { return com.losses > 0; }, 5000));
    QCOMPARE(com.port.lastErrorKind(), PortError::DeviceLost);
}

void TestConsoles::whatTheServerIs_data()
{
    // Each server on an rfc2217 link: what the connect tells, and what the device behind the
    // server got of it.
    QTest::addColumn<Ser2net::Kind>("kind");
    QTest::addColumn<bool>("onSocket");
    QTest::addColumn<QByteArray>("banner");
    QTest::addColumn<PortError>("error"); // None: it connects
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("deviceGot"); // bytes that reached the device during the connect
    QTest::newRow("raw, opens with a banner")
        << Ser2net::Raw << false << QByteArray("Board v1.2 ready\r\n") << PortError::NotTelnet
        << "its first bytes were data (it said \"Board v1.2 ready\")" << 0;
    QTest::newRow("raw on a socket, opens with a banner")
        << Ser2net::Raw << true << QByteArray("login: ") << PortError::NotTelnet << "raw port" << 0;
    QTest::newRow("telnet without the option")
        << Ser2net::Telnet << false << QByteArray() << PortError::NoComPortOption
        << "speaks Telnet without the COM-port option (RFC 2217): it did not ask for it, and "
           "refused ours"
        << 0;
    QTest::newRow("telnet(rfc2217)")
        << Ser2net::Rfc2217 << false << QByteArray() << PortError::None << "" << 0;
    // It says nothing first, so the negotiation goes as it always did: into the device.
    QTest::newRow("raw, silent") << Ser2net::Raw << false << QByteArray() << PortError::NoAnswer
                                 << "answered nothing" << 15;
}

void TestConsoles::whatTheServerIs()
{
    QFETCH(Ser2net::Kind, kind);
    QFETCH(bool, onSocket);
    QFETCH(QByteArray, banner);
    QFETCH(PortError, error);
    QFETCH(QString, detail);
    QFETCH(int, deviceGot);
    PtyPair pty;
    Ser2net server;
    server.setBanner(banner);
    QVERIFY2(onSocket ? server.startOnSocket(kind, pty.slavePath())
                      : server.start(kind, pty.slavePath()),
             qPrintable(server.error()));
    Console com(server.url(Ser2net::Rfc2217));
    com.port.setConnectTimeout(1000);
    QElapsedTimer t;
    t.start();
    QCOMPARE(com.port.OpenPort(), error == PortError::None);
    const qint64 took = t.elapsed();
    QCOMPARE(com.port.lastErrorKind(), error);
    QVERIFY2(com.port.lastErrorDetail().contains(detail), qPrintable(com.port.lastErrorDetail()));
    // A refusal by the first bytes does not wait for the time limit.
    if (error == PortError::NotTelnet || error == PortError::NoComPortOption)
        QVERIFY2(took < 900, qPrintable(QString::number(took)));
    QCOMPARE(pty.readMasterUntilQuiet(150, 500).size(), deviceGot);
    if (error == PortError::None) {
        QVERIFY(com.port.WriteByte('\xff'));
        QCOMPARE(pty.readMaster(1, 3000), QByteArray("\xff"));
        return;
    }
    // The reason names the form that fits.
    const QString text = serial::portFailureText(serial::portFailure(com.port));
    if (error == PortError::NotTelnet)
        QVERIFY2(text.contains(onSocket ? QStringLiteral("unix:ПУТЬ")
                                        : QStringLiteral("tcp://ИМЯ:ПОРТ")),
                 qPrintable(text));
    if (error == PortError::NoComPortOption)
        QVERIFY2(text.contains(QStringLiteral("telnet://ИМЯ:ПОРТ")) &&
                     text.contains(QStringLiteral("telnet(rfc2217)")),
                 qPrintable(text));
}

void TestConsoles::rawFormsTellATelnetServer_data()
{
    QTest::addColumn<Ser2net::Kind>("kind");
    QTest::addColumn<bool>("onSocket");
    QTest::addColumn<bool>("speaksComPort");
    QTest::newRow("tcp:// to telnet") << Ser2net::Telnet << false << false;
    QTest::newRow("tcp:// to telnet(rfc2217)") << Ser2net::Rfc2217 << false << true;
    QTest::newRow("unix: to telnet(rfc2217)") << Ser2net::Rfc2217 << true << true;
}

void TestConsoles::rawFormsTellATelnetServer()
{
    // A raw link to a Telnet server connects, as asked, and says which form fits.
    QFETCH(Ser2net::Kind, kind);
    QFETCH(bool, onSocket);
    QFETCH(bool, speaksComPort);
    PtyPair pty;
    Ser2net server;
    QVERIFY2(onSocket ? server.startOnSocket(kind, pty.slavePath())
                      : server.start(kind, pty.slavePath()),
             qPrintable(server.error()));
    Console com(server.url(Ser2net::Raw));
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));
    const serial::LinkFacts facts = com.port.linkFacts();
    QVERIFY(facts.speaksTelnet);
    QCOMPARE(facts.speaksComPort, speaksComPort);
    QVERIFY(!facts.setsLine);
}

void TestConsoles::qemuConsoles_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("telnet://") << int(QemuConsole::Telnet) << "telnet://127.0.0.1:%1";
    QTest::newRow("unix:") << int(QemuConsole::Socket) << "unix:%1";
}

void TestConsoles::qemuConsoles()
{
    // QEMU's console server with its monitor behind it: the prompt answers a command.
    QFETCH(int, kind);
    QFETCH(QString, scheme);
    QemuConsole qemu;
    QVERIFY2(qemu.start(QemuConsole::Kind(kind)), qPrintable(qemu.error()));
    Console com(kind == QemuConsole::Telnet ? scheme.arg(qemu.port())
                                            : scheme.arg(qemu.socketPath()));
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));
    QVERIFY(QTest::qWaitFor([&] { return com.got.contains("(qemu) "); }, 5000));
    for (char c : QByteArray("info version\r"))
        QVERIFY(com.port.WriteByte(uchar(c)));
    QVERIFY2(QTest::qWaitFor([&] { return com.got.count("(qemu) ") >= 2; }, 5000),
             com.got.constData());
    // Its line editor echoes the command with cursor moves; the answer is the version alone.
    QVERIFY2(QRegularExpression(QStringLiteral("\\n\\d+\\.\\d+\\.\\d+"))
                 .match(QString::fromLatin1(com.got))
                 .hasMatch(),
             com.got.constData());
    // QEMU gone, as a guest that is shut down: one loss.
    qemu.kill();
    QVERIFY(QTest::qWaitFor([&] { return com.losses > 0; }, 5000));
    QCOMPARE(com.losses, 1);
    QCOMPARE(com.port.lastErrorKind(), PortError::DeviceLost);
    if (kind != QemuConsole::Telnet)
        return;
    QemuConsole again;
    QVERIFY2(again.start(QemuConsole::Telnet), qPrintable(again.error()));
    // QEMU's Telnet server has no COM-port option and does not answer ours: an rfc2217 link
    // is refused soon, with the form that fits.
    TCommPortDriver rfc;
    rfc.setPortName(QStringLiteral("rfc2217://127.0.0.1:%1").arg(again.port()).toLatin1());
    QElapsedTimer t;
    t.start();
    QVERIFY(!rfc.OpenPort());
    QCOMPARE(rfc.lastErrorKind(), PortError::NoComPortOption);
    QVERIFY2(rfc.lastErrorDetail().contains(QLatin1String("did not answer ours")),
             qPrintable(rfc.lastErrorDetail()));
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
}

void TestConsoles::plainTelnetDataPath()
{
    // A telnet:// server that refuses binary both ways and asks for options we do not take:
    // each request is refused once, a CR goes out as CR NUL and comes in from CR NUL, IAC is
    // doubled, and the option the server offers is told.
    int pair[2];
    QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int server = pair[1];
    std::string opening;
    for (const auto &[verb, option] : {std::pair{tn::DONT, tn::optBinary},
                                       {tn::WONT, tn::optBinary},
                                       {tn::DO, tn::optEcho},
                                       {tn::DO, tn::optEcho},
                                       {tn::WILL, tn::optEcho},
                                       {tn::DO, tn::optComPort}})
        tn::appendNegotiation(opening, verb, option);
    opening += std::string("a\r\0b\r\n\xff\xff", 8);
    QCOMPARE(::send(server, opening.data(), opening.size(), 0), ssize_t(opening.size()));

    serial::PortLink::Request request;
    request.device = QStringLiteral("telnet://console:23");
    serial::PortLink::Failure failure;
    std::unique_ptr<serial::RemoteLink> link =
        serial::RemoteLink::attach(pair[0], request, {}, failure);
    QVERIFY2(link, qPrintable(failure.why));
    QVERIFY(link->facts().comPortOffered);
    QVERIFY(!link->facts().setsLine);
    QByteArray got;
    QVERIFY(link->take(got, 2048));
    QCOMPARE(got, QByteArray("a\rb\r\n\xff", 6));
    for (char c : QByteArray("\r\n\xff\r", 4))
        QCOMPARE(link->put(uchar(c)), serial::PortLink::Put::Taken);
    std::string expected;
    for (const auto &[verb, option] : {std::pair{tn::WILL, tn::optBinary},
                                       {tn::DO, tn::optBinary},
                                       {tn::WILL, tn::optSuppressGoAhead},
                                       {tn::DO, tn::optSuppressGoAhead},
                                       {tn::WONT, tn::optEcho},
                                       {tn::DONT, tn::optEcho},
                                       {tn::WONT, tn::optComPort}})
        tn::appendNegotiation(expected, verb, option);
    expected += std::string("\r\0\n\xff\xff\r\0", 7);
    QCOMPARE(readFor(server, 100), QByteArray::fromStdString(expected));
    link->close(serial::PortLink::End::Drained);
    ::close(server);
}

void TestConsoles::socketFailures_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<PortError>("error");
    QTest::addColumn<QString>("detail");
    QTest::newRow("missing") << "missing" << PortError::NotFound << "there is no socket";
    QTest::newRow("a file") << "file" << PortError::NotASocket << "is no socket but a file";
    QTest::newRow("a folder") << "folder" << PortError::NotASocket << "is no socket but a folder";
    QTest::newRow("datagrams") << "datagram" << PortError::NotASocket << "another type";
    QTest::newRow("left behind") << "stale" << PortError::ConnectionRefused << "nothing listens";
    QTest::newRow("queue full") << "full" << PortError::Busy << "queue";
    QTest::newRow("folder in the path")
        << "file/below" << PortError::NotFound << "there is no socket";
}

void TestConsoles::socketFailures()
{
    QFETCH(QString, what);
    QFETCH(PortError, error);
    QFETCH(QString, detail);
    QTemporaryDir dir;
    const QString path = dir.filePath(what);
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    int fd = -1;
    std::vector<int> queued;
    if (what == QLatin1String("datagram"))
        fd = listenOnPath(path, SOCK_DGRAM);
    if (what == QLatin1String("stale")) {
        ::close(listenOnPath(path));
    }
    if (what == QLatin1String("full")) {
        fd = listenOnPath(path, SOCK_STREAM, 0);
        // Fill the queue of a listener that never accepts.
        for (int i = 0; i < 8; ++i) {
            serial::PortLink::Failure f;
            const int c = serial::connectUnixSocket(path, f);
            if (c < 0)
                break;
            queued.push_back(c);
        }
    }
    Console com(QStringLiteral("unix:") + path);
    QElapsedTimer t;
    t.start();
    QVERIFY(!com.port.OpenPort());
    QCOMPARE(com.port.lastErrorKind(), error);
    QVERIFY2(com.port.lastErrorDetail().contains(detail), qPrintable(com.port.lastErrorDetail()));
    QVERIFY(com.port.lastErrorDetail().contains(path));
    QVERIFY2(t.elapsed() < 500, qPrintable(QString::number(t.elapsed())));
    // The reason speaks of a socket, not of a device to plug in.
    const QString text = serial::portFailureText(serial::portFailure(com.port));
    QVERIFY2(!text.contains(QStringLiteral("подключите")) &&
                 !text.contains(QStringLiteral("ИМЯ:ПОРТ")),
             qPrintable(text));
    for (int c : queued)
        ::close(c);
    if (fd >= 0)
        ::close(fd);
}

void TestConsoles::socketPermission()
{
    // A socket only its owner may write to, tried by another user: refused as a permission,
    // told apart from a missing socket. Root passes any mode, so the attempt runs in a child
    // that gave root up.
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString path = dir.filePath(QStringLiteral("private.sock"));
    const int fd = listenOnPath(path);
    QVERIFY(fd >= 0);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    if (::geteuid() != 0) {
        // An ordinary user's own socket: made unwritable for the owner too.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0500) == 0);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        serial::PortLink::Failure failure;
        const int c = serial::connectUnixSocket(path, failure);
        ::_exit(c >= 0 ? 101 : int(failure.kind));
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), int(PortError::PermissionDenied));
    ::close(fd);
}

void TestConsoles::socketTimeLimitAndEsc_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("time limit") << false;
    QTest::newRow("Esc") << true;
}

void TestConsoles::socketTimeLimitAndEsc()
{
    // A listener that never accepts: the connect is queued and then hears nothing. It ends at
    // its time limit, or at once when the operator gives it up.
    QFETCH(bool, escape);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quiet.sock"));
    const int fd = listenOnPath(path);
    QVERIFY(fd >= 0);
    TCommPortDriver port;
    port.setPortName((QStringLiteral("rfc2217+unix:") + path).toLatin1());
    port.setConnectTimeout(escape ? 5000 : 800);
    QElapsedTimer t;
    t.start();
    port.setWaitHook([&] { return !escape || t.elapsed() < 300; });
    QVERIFY(!port.OpenPort());
    QCOMPARE(port.lastErrorKind(), escape ? PortError::Cancelled : PortError::NoAnswer);
    QVERIFY2(t.elapsed() < (escape ? 1000 : 2000), qPrintable(QString::number(t.elapsed())));
    ::close(fd);
}

void TestConsoles::busyServerNamesItsOptions_data()
{
    QTest::addColumn<Ser2net::Kind>("kind");
    QTest::addColumn<bool>("onSocket");
    QTest::newRow("telnet") << Ser2net::Telnet << false;
    QTest::newRow("unix") << Ser2net::Raw << true;
}

void TestConsoles::busyServerNamesItsOptions()
{
    // ser2net turns a second client away while the first holds the port, as it does while it
    // keeps a client that vanished: the reason names the options that let a new one in.
    QFETCH(Ser2net::Kind, kind);
    QFETCH(bool, onSocket);
    PtyPair pty;
    Ser2net server;
    QVERIFY2(onSocket ? server.startOnSocket(kind, pty.slavePath())
                      : server.start(kind, pty.slavePath()),
             qPrintable(server.error()));
    Console first(server.url());
    QVERIFY2(first.port.OpenPort(), qPrintable(first.port.lastErrorDetail()));
    TCommPortDriver second;
    second.setPortName(server.url().toLatin1());
    QVERIFY(!second.OpenPort());
    QVERIFY2(second.lastErrorKind() == PortError::Busy ||
                 second.lastErrorKind() == PortError::ClosedAtOnce,
             qPrintable(second.lastErrorDetail()));
    const QString text = serial::portFailureText(serial::portFailure(second));
    QVERIFY2(text.contains(QStringLiteral("kickolduser: true")) &&
                 text.contains(QStringLiteral("max-connections")),
             qPrintable(text));
    QVERIFY(first.port.WriteByte('x'));
    QCOMPARE(pty.readMaster(1, 3000), QByteArray("x"));
}

QTEST_GUILESS_MAIN(TestConsoles)
#include "tst_consoles.moc"
