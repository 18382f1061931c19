// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/tlsserver.h"

#include "tests/common/netservers.h"
#include "tests/common/tlsfiles.h"

#include <QByteArray>
#include <QFile>
#include <csignal>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

HostileTlsServer::HostileTlsServer(Mode mode, const TlsFiles &files, const QString &name)
    : mode_(mode), cert_(files.path(name + QStringLiteral(".crt"))),
      key_(files.path(name + QStringLiteral(".key"))),
      clientCa_(files.path(QStringLiteral("clientca.crt")))
{
    // The library writes to the socket itself: a client that leaves mid-write is an error for
    // it, not a signal that ends the test.
    signal(SIGPIPE, SIG_IGN);
    if (mode_ == Mode::Flood || mode_ == Mode::HugeChain || mode_ == Mode::ClientAuth)
        makeContext();
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { run(); });
}

HostileTlsServer::~HostileTlsServer()
{
    stop_ = true;
    if (client_ >= 0)
        ::shutdown(client_, SHUT_RDWR);
    thread_.join();
    if (client_ >= 0)
        ::close(client_);
    ::close(listener_);
    SSL_CTX_free(ctx_);
}

void HostileTlsServer::run()
{
    int client = -1;
    while (!stop_ && client < 0) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0)
            client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0)
        return;
    client_ = client;
    // A write that cannot go on returns now and then, so the server sees it is to stop.
    const timeval slice{0, 100000};
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
    if (ctx_) {
        serveTls(client);
        return;
    }
    // The ClientHello, read and ignored.
    char hello[4096];
    (void)::recv(client, hello, sizeof hello, 0);
    if (mode_ == Mode::StallMidHandshake) {
        // A record header announcing a ServerHello of 122 bytes, and three of them.
        (void)::send(client, "\x16\x03\x03\x00\x7a\x02\x00\x00", 8, MSG_NOSIGNAL);
        while (!stop_)
            ::usleep(10000);
        return;
    }
    // DataBeforeHandshake: the start of a handshake record, then application data records.
    (void)::send(client, "\x16\x03\x03\x00\x04\x02\x00\x00\x00", 9, MSG_NOSIGNAL);
    QByteArray record("\x17\x03\x03\x40\x00", 5);
    record += QByteArray(0x4000, 'x');
    while (!stop_)
        if (::send(client, record.constData(), size_t(record.size()), MSG_NOSIGNAL) < 0 &&
            errno != EAGAIN)
            return;
}

void HostileTlsServer::makeContext()
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    const QByteArray cert = QFile::encodeName(cert_), key = QFile::encodeName(key_);
    SSL_CTX_use_certificate_file(ctx, cert.constData(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, key.constData(), SSL_FILETYPE_PEM);
    if (mode_ == Mode::HugeChain) {
        // The server's own certificate again and again as its chain: far above any limit.
        FILE *f = std::fopen(cert.constData(), "r");
        X509 *x = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
        if (f)
            std::fclose(f);
        for (int i = 0; x && i < 400; ++i)
            SSL_CTX_add_extra_chain_cert(ctx, X509_dup(x));
        X509_free(x);
    }
    if (mode_ == Mode::ClientAuth) {
        const QByteArray ca = QFile::encodeName(clientCa_);
        SSL_CTX_load_verify_locations(ctx, ca.constData(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    ctx_ = ctx;
}

void HostileTlsServer::serveTls(int client)
{
    SSL *ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, client);
    int r = -1;
    while (!stop_ && (r = SSL_accept(ssl)) != 1) {
        const int e = SSL_get_error(ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
            break;
    }
    if (r == 1 && mode_ == Mode::Flood) {
        // A counting sequence in records of 16 KiB, as fast as TCP takes them.
        QByteArray block(16384, 0);
        long long next = 0;
        while (!stop_) {
            for (int i = 0; i < block.size(); ++i)
                block[i] = char((next + i) & 0xff);
            int w = -1;
            while (!stop_ && (w = SSL_write(ssl, block.constData(), int(block.size()))) <= 0) {
                const int e = SSL_get_error(ssl, w);
                if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ)
                    break;
            }
            if (w <= 0)
                break;
            next += w;
            sent_ = next;
        }
    }
    while (r == 1 && mode_ == Mode::ClientAuth && !stop_) {
        char buf[256];
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0) {
            SSL_write(ssl, buf, n);
        } else if (const int e = SSL_get_error(ssl, n); e != SSL_ERROR_WANT_READ) {
            closedByTls_ = e == SSL_ERROR_ZERO_RETURN;
            break;
        }
    }
    while (!stop_)
        ::usleep(10000);
    SSL_free(ssl);
}
