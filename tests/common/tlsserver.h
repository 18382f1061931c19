// SPDX-License-Identifier: GPL-3.0-or-later
// A TLS server on 127.0.0.1 for what no real one does on demand: a handshake that stalls half-way,
// records that are no handshake, a flood of data records, a chain of certificates far too long;
// and one that asks for a client certificate, as Debian's ser2net does not take one here. It
// serves one client on a thread of its own.
#pragma once

#include <QString>
#include <atomic>
#include <thread>

class TlsFiles;

class HostileTlsServer
{
public:
    enum class Mode {
        StallMidHandshake,   // a few bytes of a ServerHello, then nothing
        DataBeforeHandshake, // a handshake record's start, then application records, endlessly
        Flood,               // a real handshake, then a counting sequence as fast as TCP takes it
        HugeChain,           // a real handshake offering a chain of hundreds of certificates
        ClientAuth,          // a client certificate from clientca asked, then an echo
    };
    // The certificate and key are files' <name>.crt and <name>.key.
    HostileTlsServer(Mode mode, const TlsFiles &files, const QString &name);
    ~HostileTlsServer();
    HostileTlsServer(const HostileTlsServer &) = delete;
    HostileTlsServer &operator=(const HostileTlsServer &) = delete;
    int port() const { return port_; }
    // Bytes of data sent in the flood so far.
    long long sent() const { return sent_; }
    // Whether the client ended with TLS's close (ClientAuth's echo sees it).
    bool closedByTls() const { return closedByTls_; }

private:
    void run();
    // The server's context, made before the thread starts: building a chain of hundreds of
    // certificates is heavy work a test must not measure as the client's.
    void makeContext();
    void serveTls(int client);

    Mode mode_;
    QString cert_, key_, clientCa_;
    struct ssl_ctx_st *ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> client_{-1};
    std::atomic<bool> stop_{false};
    std::atomic<long long> sent_{0};
    std::atomic<bool> closedByTls_{false};
    std::thread thread_;
};
