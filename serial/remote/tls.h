// SPDX-License-Identifier: GPL-3.0-or-later
// TLS on a remote port's non-blocking socket, through OpenSSL 3: a handshake taken one step at
// a time, so the caller's waits keep their time limit and hook, with the server's certificate
// always checked (trust store or CA file, host name or address, or a pinned fingerprint).
#pragma once

#include "serial/porttypes.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <sys/types.h>

struct ssl_st;
struct ssl_ctx_st;
struct x509_store_ctx_st;

namespace serial::tls {

struct Config
{
    QString host;     // the name or address the certificate must be issued for
    QString caFile;   // absolute; empty: the system's trust store
    QString certFile; // the client's certificate and key, absolute: both or neither
    QString keyFile;
    QByteArray pin; // the SHA-256 of the server's certificate, 32 bytes; empty: none
};

// "AB:CD:..." of a SHA-256 digest, as openssl x509 -fingerprint -sha256 writes it.
QString fingerprintText(const QByteArray &digest);
// A pin as a URL writes it, 64 hex digits with or without a colon between each pair; false for
// anything else.
bool parsePin(const QString &text, QByteArray *digest);

class Session
{
public:
    // Loads what config names and starts the handshake's state on fd (which stays the
    // caller's); null, with kind TlsFileRefused and the reason in why, when a file is unusable.
    static std::unique_ptr<Session> start(int fd, const Config &config, PortError &kind,
                                          QString &why);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    enum class Step { Done, WantRead, WantWrite, Failed };
    // One step of the handshake: what it waits for, done, or failed (failure() says why).
    Step handshake();
    PortError failureKind() const { return failureKind_; }
    QString failure() const { return failure_; }
    // The server's certificate, once the handshake is done (and on a certificate refusal).
    const TlsPeer &peer() const { return peer_; }
    // Whether the server sent anything at all yet.
    bool heard() const { return rawRead() > 0; }

    // As recv and send: bytes moved, 0 at the server's end of the stream, -1 with errno: EAGAIN
    // when the socket has nothing more for now, EINTR when a record without data was read (call
    // again, counting rawRead), EPROTO when TLS failed (failure() says why), or the socket's own.
    ssize_t read(char *buf, std::size_t size);
    ssize_t write(const char *buf, std::size_t size);
    // Raw bytes read from the socket so far: what a pump's bound counts.
    std::uint64_t rawRead() const;
    // Bytes already read from the socket that a further read() hands over or processes.
    bool pending() const;
    // Sends the TLS close, without waiting for the server's.
    void shutdown();

    // The library's verification callback: the chain, the name, the pin; false refuses.
    bool verify(x509_store_ctx_st *store);

private:
    Session() = default;
    ssize_t failed(int ret, bool reading);
    // Refuses a stream whose first byte (-1: none yet) starts no TLS record; false otherwise.
    bool notTls(int first);

    ssl_ctx_st *ctx_ = nullptr;
    ssl_st *ssl_ = nullptr;
    int fd_ = -1;
    Config config_;
    bool hostIsAddress_ = false;
    bool peeked_ = false;
    PortError failureKind_ = PortError::None;
    QString failure_;
    TlsPeer peer_;
};

} // namespace serial::tls
