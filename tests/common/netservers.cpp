// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/netservers.h"

#include "serial/remote/telnet.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tn = serial::telnet;

int listenOnLoopback(int &port)
{
    port = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::listen(fd, 4) == 0 && getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

int freeLoopbackPort()
{
    int port = 0;
    const int fd = listenOnLoopback(port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

CountingServer::CountingServer(int port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    if (fd_ >= 0 &&
        (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
         ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)) {
        ::close(fd_);
        fd_ = -1;
    }
}

CountingServer::~CountingServer()
{
    for (int c : std::as_const(clients_))
        ::close(c);
    if (fd_ >= 0)
        ::close(fd_);
}

int CountingServer::accepted()
{
    // The kernel completes each handshake by itself; taking them here only counts them.
    for (int c; fd_ >= 0 && (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        clients_ << c;
    return int(clients_.size());
}

SilentServer::~SilentServer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Whether something listens on 127.0.0.1:port, from the kernel's table (a probing connect
// would be a client to the server).
static bool listening(int port)
{
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() > 3 && cols[1] == local && cols[3] == "0A")
            return true;
    }
    return false;
}

bool listeningOnPath(const QString &path)
{
    // The file appears at bind(), before listen(): a connect in between is refused. The kernel's
    // table marks a listening socket with the accept flag (__SO_ACCEPTCON).
    QFile f(QStringLiteral("/proc/net/unix"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray name = QFile::encodeName(path);
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() >= 8 && cols[7] == name && (cols[3].toUInt(nullptr, 16) & 0x10000))
            return true;
    }
    return false;
}

Ser2net::~Ser2net()
{
    kill();
}

QString Ser2net::url() const
{
    return url(kind_);
}

QString Ser2net::url(Kind as) const
{
    static const char *const tcpSchemes[] = {"rfc2217://", "tcp://", "telnet://"};
    static const char *const tlsSchemes[] = {"rfc2217+tls://", "tcp+tls://", "telnet+tls://"};
    static const char *const socketSchemes[] = {"rfc2217+unix:", "unix:", "telnet+unix:"};
    if (onSocket_)
        return QLatin1String(socketSchemes[as]) + socketPath();
    return QLatin1String(tls_ ? tlsSchemes[as] : tcpSchemes[as]) +
           QStringLiteral("127.0.0.1:%1").arg(port_);
}

namespace {

// The gensio in front of the accepter's transport.
QString telnetLayer(Ser2net::Kind kind)
{
    return kind == Ser2net::Rfc2217  ? QStringLiteral("telnet(rfc2217),")
           : kind == Ser2net::Telnet ? QStringLiteral("telnet,")
                                     : QString();
}

} // namespace

bool Ser2net::start(Kind kind, const QString &device, int port, const QString &ssl)
{
    port_ = port ? port : freeLoopbackPort();
    onSocket_ = false;
    tls_ = !ssl.isEmpty();
    const QString tls = tls_ ? QStringLiteral("ssl(%1),").arg(ssl) : QString();
    return run(kind, telnetLayer(kind) + tls + QStringLiteral("tcp,127.0.0.1,%1").arg(port_),
               device);
}

bool Ser2net::startOnSocket(Kind kind, const QString &device)
{
    onSocket_ = true;
    tls_ = false;
    return run(kind, telnetLayer(kind) + QStringLiteral("unix,") + socketPath(), device);
}

bool Ser2net::run(Kind kind, const QString &accepter, const QString &device)
{
    kind_ = kind;
    QString config = QStringLiteral("connection: &port\n"
                                    "  accepter: %1\n"
                                    "  connector: serialdev,%2,9600n81,local\n"
                                    "  options:\n"
                                    "    kickolduser: false\n")
                         .arg(accepter, device);
    if (!banner_.isEmpty())
        config += QStringLiteral("    banner: \"%1\"\n")
                      .arg(QString::fromLatin1(banner_)
                               .replace(QLatin1String("\r"), QLatin1String("\\r"))
                               .replace(QLatin1String("\n"), QLatin1String("\\n")));
    QFile f(dir_.filePath(QStringLiteral("ser2net.yaml")));
    if (!f.open(QIODevice::WriteOnly) || f.write(config.toUtf8()) < 0) {
        error_ = QStringLiteral("cannot write the configuration");
        return false;
    }
    f.close();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("/usr/sbin/ser2net"),
                   {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), f.fileName(),
                    QStringLiteral("-P"), dir_.filePath(QStringLiteral("pid"))});
    if (!process_.waitForStarted(5000)) {
        error_ = QStringLiteral("ser2net did not start: ") + process_.errorString();
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        if (onSocket_ ? listeningOnPath(socketPath()) : listening(port_))
            return true;
        if (process_.state() != QProcess::Running)
            break;
        QThread::msleep(10);
    }
    error_ =
        QStringLiteral("ser2net does not listen: ") + QString::fromLocal8Bit(process_.readAll());
    kill();
    return false;
}

void Ser2net::kill()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(5000);
}

QemuConsole::~QemuConsole()
{
    kill();
}

bool QemuConsole::start(Kind kind, const QString &tlsDir)
{
    const QString qemu = QStringLiteral("/usr/bin/qemu-system-x86_64");
    if (!QFileInfo(qemu).isExecutable()) {
        error_ = QStringLiteral("%1 is missing (Debian's qemu-system-x86)").arg(qemu);
        return false;
    }
    port_ = kind == Telnet ? freeLoopbackPort() : 0;
    const QString chardev =
        kind == Telnet
            ? QStringLiteral("socket,id=console,host=127.0.0.1,port=%1,server=on,"
                             "wait=off,%2")
                  .arg(port_)
                  .arg(tlsDir.isEmpty() ? QStringLiteral("telnet=on")
                                        : QStringLiteral("tls-creds=tls0"))
            : QStringLiteral("socket,id=console,path=%1,server=on,wait=off").arg(socketPath());
    QStringList arguments{
        QStringLiteral("-machine"),    QStringLiteral("none"),
        QStringLiteral("-nodefaults"), QStringLiteral("-nographic"),
        QStringLiteral("-display"),    QStringLiteral("none"),
        QStringLiteral("-chardev"),    chardev,
        QStringLiteral("-mon"),        QStringLiteral("chardev=console,mode=readline")};
    if (!tlsDir.isEmpty())
        arguments << QStringLiteral("-object")
                  << QStringLiteral("tls-creds-x509,id=tls0,dir=%1,endpoint=server,verify-peer=off")
                         .arg(tlsDir);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(qemu, arguments);
    if (!process_.waitForStarted(5000)) {
        error_ = QStringLiteral("QEMU did not start: ") + process_.errorString();
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        if (kind == Telnet ? listening(port_) : listeningOnPath(socketPath()))
            return true;
        if (process_.state() != QProcess::Running)
            break;
        QThread::msleep(10);
    }
    error_ = QStringLiteral("QEMU does not listen: ") + QString::fromLocal8Bit(process_.readAll());
    kill();
    return false;
}

void QemuConsole::kill()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(5000);
}

FakeComPortServer::FakeComPortServer(bool speaksComPort) : speaksComPort_(speaksComPort)
{
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { run(); });
}

FakeComPortServer::~FakeComPortServer()
{
    stop_ = true;
    thread_.join();
    if (client_ >= 0)
        ::close(client_);
    ::close(listener_);
}

QString FakeComPortServer::url() const
{
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(port_);
}

void FakeComPortServer::answer(int command, Answer how)
{
    const std::lock_guard lock(mutex_);
    answers_[command] = how;
}

void FakeComPortServer::send(const QByteArray &wire, int chunk)
{
    const std::lock_guard lock(mutex_);
    toSend_ += wire;
    chunk_ = chunk;
}

QByteArray FakeComPortServer::data() const
{
    const std::lock_guard lock(mutex_);
    return data_;
}

QByteArray FakeComPortServer::raw() const
{
    const std::lock_guard lock(mutex_);
    return raw_;
}

void FakeComPortServer::run()
{
    tn::Parser parser;
    while (!stop_) {
        const int client = client_;
        bool sending = false;
        {
            const std::lock_guard lock(mutex_);
            sending = !toSend_.isEmpty();
        }
        pollfd p{client >= 0 ? client : listener_, POLLIN, 0};
        ::poll(&p, 1, sending ? 1 : 5);
        if (client < 0) {
            if (p.revents & POLLIN) {
                client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int on = 1;
                setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            }
            continue;
        }
        if (reset_.exchange(false)) {
            const linger now{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            ::close(client);
            client_ = -1;
            continue;
        }
        std::string reply;
        if (p.revents & POLLIN) {
            char buf[4096];
            const ssize_t n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) {
                ::close(client);
                client_ = -1;
                continue;
            }
            std::string data;
            std::vector<tn::Event> events;
            parser.feed(buf, size_t(n), data, events);
            const std::lock_guard lock(mutex_);
            raw_.append(buf, n);
            data_.append(data.data(), qsizetype(data.size()));
            for (const tn::Event &e : events) {
                if (e.kind == tn::Event::Will && e.option == tn::optComPort)
                    tn::appendNegotiation(reply, speaksComPort_ ? tn::DO : tn::DONT, e.option);
                // Binary both ways, as real servers agree to it.
                if (e.kind == tn::Event::Will && e.option == tn::optBinary)
                    tn::appendNegotiation(reply, tn::DO, e.option);
                if (e.kind == tn::Event::Do && e.option == tn::optBinary)
                    tn::appendNegotiation(reply, tn::WILL, e.option);
                if (e.kind != tn::Event::Subnegotiation || e.payload.empty())
                    continue;
                const int command = std::uint8_t(e.payload[0]);
                const auto how = answers_.find(command);
                const Answer a = how == answers_.end() ? Answer::Same : how->second;
                if (a == Answer::None)
                    continue;
                std::string value = e.payload.substr(1);
                if (a == Answer::Other && !value.empty())
                    value.front() = char(value.front() ^ 1);
                tn::appendComPort(reply, std::uint8_t(command + tn::serverReply), value);
            }
        }
        {
            const std::lock_guard lock(mutex_);
            if (!toSend_.isEmpty()) {
                const qsizetype n = std::min<qsizetype>(chunk_, toSend_.size());
                reply.append(toSend_.constData(), size_t(n));
                toSend_.remove(0, n);
            }
        }
        for (size_t sent = 0; sent < reply.size();) {
            const ssize_t n =
                ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
    }
}
