// SPDX-License-Identifier: GPL-3.0-or-later
// Servers of remote ports for tests, on 127.0.0.1 and free ports only: a private ser2net over a
// pseudo-terminal, and a small RFC 2217 server of our own that answers as a test tells it to.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freeLoopbackPort();
// A socket listening on 127.0.0.1 at a free port, which goes into port; -1 if there is none.
int listenOnLoopback(int &port);

// Whether a stream socket listens at path, from the kernel's table (a probing connect would be
// a client to the server).
bool listeningOnPath(const QString &path);

// A listening socket that never accepts nor answers: a connect to it succeeds, a Telnet
// negotiation with it waits.
class SilentServer
{
public:
    SilentServer() : fd_(listenOnLoopback(port_)) {}
    ~SilentServer();
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;
    int port() const { return port_; }

private:
    int port_ = 0;
    int fd_;
};

// A server that takes connections on a given port and never answers, counting them: whether a
// client still tries to connect, and how often.
class CountingServer
{
public:
    // Listens on 127.0.0.1:port (which may have just been another server's).
    explicit CountingServer(int port);
    ~CountingServer();
    CountingServer(const CountingServer &) = delete;
    CountingServer &operator=(const CountingServer &) = delete;
    bool isListening() const { return fd_ >= 0; }
    // The connections taken so far; they stay open, silent.
    int accepted();

private:
    int fd_ = -1;
    QList<int> clients_;
};

// ser2net in the foreground with a configuration of its own: one accepter on 127.0.0.1 or on a
// Unix socket in its own folder, the device behind it a pseudo-terminal's slave.
class Ser2net
{
public:
    // telnet(rfc2217), tcp, and telnet without the option.
    enum Kind { Rfc2217, Raw, Telnet };
    ~Ser2net();
    // Starts it and waits until it listens; false, with error(), if it did not. With ssl, the
    // options of its ssl accepter ("key=...,cert=..."): the port speaks TLS.
    bool start(Kind kind, const QString &device, int port = 0, const QString &ssl = {});
    // The same with a unix accepter: the socket is socketPath().
    bool startOnSocket(Kind kind, const QString &device);
    // Text ser2net sends each client as it connects (its banner option); before start.
    void setBanner(const QByteArray &banner) { banner_ = banner; }
    int port() const { return port_; }
    QString socketPath() const { return dir_.filePath(QStringLiteral("port.sock")); }
    // The URL of the accepter, in the form that fits its kind.
    QString url() const;
    // The URL of the same accepter in the form of another kind.
    QString url(Kind as) const;
    QString error() const { return error_; }
    // As a crash or a power cut would end it.
    void kill();

private:
    bool run(Kind kind, const QString &accepter, const QString &device);

    QTemporaryDir dir_;
    QProcess process_;
    Kind kind_ = Rfc2217;
    bool tls_ = false;
    int port_ = 0;
    bool onSocket_ = false;
    QByteArray banner_;
    QString error_;
};

// A guest-less QEMU whose monitor is a console on a Telnet server (127.0.0.1) or on a Unix
// socket: a server of the same code as its serial consoles (-serial telnet:..., unix:...), with a
// prompt that answers.
class QemuConsole
{
public:
    enum Kind { Telnet, Socket };
    ~QemuConsole();
    // false, with error(), when QEMU is missing or does not listen. With tlsDir (a folder holding
    // ca-cert.pem, server-cert.pem and server-key.pem, as QEMU's tls-creds-x509 wants), the
    // server speaks TLS and no Telnet: QEMU 7.2 sends its Telnet negotiation outside TLS, after
    // the handshake, which no TLS client can read.
    bool start(Kind kind, const QString &tlsDir = {});
    int port() const { return port_; }
    QString socketPath() const { return dir_.filePath(QStringLiteral("monitor.sock")); }
    QString error() const { return error_; }
    void kill();

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString error_;
};

// A server of the COM-port option that answers each command with the value asked, unless told
// otherwise; it runs on a thread of its own, as the connect it serves holds the test's thread.
class FakeComPortServer
{
public:
    enum class Answer { Same, Other, None };
    explicit FakeComPortServer(bool speaksComPort = true);
    ~FakeComPortServer();
    int port() const { return port_; }
    QString url() const;
    // How the server answers one COM-port command (by its client code, 1 for the rate...).
    void answer(int command, Answer how);
    // Bytes for the client, sent as they are, split into pieces of chunk bytes.
    void send(const QByteArray &wire, int chunk = 4096);
    // The data bytes the client sent (IAC IAC undone), and its raw bytes.
    QByteArray data() const;
    QByteArray raw() const;
    bool clientConnected() const { return client_ >= 0; }
    // Ends the client's connection with a reset (RST), as a crashed host's stack would.
    void reset() { reset_ = true; }

private:
    void run();

    int listener_ = -1;
    std::atomic<int> client_{-1};
    int port_ = 0;
    bool speaksComPort_;
    mutable std::mutex mutex_;
    std::map<int, Answer> answers_;
    QByteArray toSend_;
    int chunk_ = 4096;
    QByteArray data_, raw_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reset_{false};
    std::thread thread_;
};
