// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/hostileserver.h"

#include "serial/remote/telnet.h"
#include "tests/common/netservers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tn = serial::telnet;
using Clock = std::chrono::steady_clock;

namespace {

using Mode = HostileServer::Mode;

bool floods(Mode m)
{
    return m == Mode::NopFlood || m == Mode::OptionFlood || m == Mode::HugeSubnegotiations ||
           m == Mode::EndlessSubnegotiation;
}

std::uint8_t streamByte(qint64 i)
{
    return std::uint8_t(i + (i >> 8) * 7 + (i >> 16) * 13);
}

void resetAndClose(int fd)
{
    const linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
}

// A close the client sees as one (end of stream), never as a reset: a close with the client's
// bytes unread would make the kernel answer them with a reset.
void closeCleanly(int fd)
{
    shutdown(fd, SHUT_WR);
    char buf[4096];
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0;) {
    }
    ::close(fd);
}

void sendAll(int fd, const std::string &bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += size_t(n);
    }
}

// Junk for the flood modes, about 64 KiB a call; state carries a subnegotiation over calls.
void appendJunk(Mode mode, std::string &out, qint64 &state)
{
    constexpr size_t chunk = 64 << 10;
    switch (mode) {
    case Mode::NopFlood:
        for (size_t i = 0; i < chunk / 2; ++i)
            out += "\xff\xf1";
        break;
    case Mode::OptionFlood:
        for (size_t i = 0; i < chunk / 3; ++i) {
            const std::uint8_t verb = std::uint8_t(tn::WILL + (state & 3));
            std::uint8_t option = std::uint8_t(5 + (state >> 2) % 150); // none we speak
            if (option == tn::optComPort)
                option = 200;
            tn::appendNegotiation(out, verb, option);
            ++state;
        }
        break;
    case Mode::HugeSubnegotiations: {
        constexpr qint64 megabyte = 1 << 20;
        for (size_t i = 0; i < chunk;) {
            if (state == 0)
                out += "\xff\xfa\x2c\x6b"; // a COM-port answer of a megabyte
            const size_t n = size_t(std::min<qint64>(megabyte - state, qint64(chunk - i)));
            out.append(n, 'x');
            i += n;
            state += qint64(n);
            if (state == megabyte) {
                out += "\xff\xf0";
                state = 0;
            }
        }
        break;
    }
    case Mode::EndlessSubnegotiation:
        if (state == 0)
            out += "\xff\xfa\x2c\x6b";
        state = 1;
        out.append(chunk, 'x');
        break;
    default:
        break;
    }
}

} // namespace

HostileServer::HostileServer(Mode mode, Start start, int floodMs)
    : mode_(mode), start_(start), floodMs_(floodMs)
{
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { run(); });
}

HostileServer::~HostileServer()
{
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

QString HostileServer::url() const
{
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(port_);
}

QByteArray HostileServer::stream(qint64 from, qint64 size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        b[i] = char(streamByte(from + i));
    return b;
}

QByteArray HostileServer::data() const
{
    const std::lock_guard lock(mutex_);
    return data_;
}

void HostileServer::sendComPort(int command)
{
    const std::lock_guard lock(mutex_);
    tn::appendComPort(inject_, std::uint8_t(command), {});
}

void HostileServer::run()
{
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            continue;
        ++accepted_;
        serve(client);
    }
}

void HostileServer::serve(int client)
{
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (mode_ == Mode::CloseAtOnce) {
        ::close(client);
        return;
    }
    if (mode_ == Mode::BusyWords) {
        sendAll(client, "Port already in use\r\n");
        ::close(client);
        return;
    }
    tn::Parser parser;
    std::string out;     // bytes to send, in order
    std::string trickle; // Mode::Trickle: answers, sent a byte at a time
    qint64 junkState = 0;
    qint64 streamNext = 0;
    bool flood = false;
    auto floodEnd = Clock::now();
    auto lastTrickle = Clock::now();
    const auto startFlood = [&] {
        flood = true;
        flooding_ = true;
        floodEnd = Clock::now() + std::chrono::milliseconds(floodMs_);
    };
    // A stream from the first moment comes from a Telnet server, which opens as ser2net does.
    if (mode_ == Mode::Stream)
        tn::appendNegotiation(out, tn::DO, tn::optComPort);
    const bool junkFirst = start_ == Start::FirstByte && floods(mode_);
    if (junkFirst)
        startFlood();
    while (!stop_) {
        if (flood && Clock::now() >= floodEnd) {
            flood = false;
            flooding_ = false;
            // A connected client gets data again: a subnegotiation open is closed first.
            if (!junkFirst) {
                if (junkState != 0 &&
                    (mode_ == Mode::HugeSubnegotiations || mode_ == Mode::EndlessSubnegotiation))
                    out += "\xff\xf0";
                out += "END";
            }
        }
        if (flood && out.size() < (64 << 10))
            appendJunk(mode_, out, junkState);
        if (mode_ == Mode::Stream && out.size() < (64 << 10))
            for (int i = 0; i < 4096; ++i)
                tn::appendData(out, streamByte(streamNext++));
        {
            const std::lock_guard lock(mutex_);
            out += inject_;
            inject_.clear();
        }
        pollfd p{client, short(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
        ::poll(&p, 1, trickle.empty() ? 5 : 1);
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
                ::close(client);
                return;
            }
            std::string data, reply;
            std::vector<tn::Event> events;
            if (n > 0)
                parser.feed(buf, size_t(n), data, events);
            {
                const std::lock_guard lock(mutex_);
                data_.append(data.data(), qsizetype(data.size()));
            }
            for (const tn::Event &e : events) {
                if (junkFirst)
                    break; // a flood from the first byte answers nothing
                // Binary both ways, as real servers agree to it.
                if (e.kind == tn::Event::Will && e.option == tn::optBinary)
                    tn::appendNegotiation(reply, tn::DO, e.option);
                if (e.kind == tn::Event::Do && e.option == tn::optBinary)
                    tn::appendNegotiation(reply, tn::WILL, e.option);
                if (e.kind == tn::Event::Will && e.option == tn::optComPort) {
                    tn::appendNegotiation(reply, tn::DO, tn::optComPort);
                    if (mode_ == Mode::CloseInNegotiation || mode_ == Mode::ResetInNegotiation) {
                        sendAll(client, out + reply);
                        if (mode_ == Mode::ResetInNegotiation)
                            resetAndClose(client);
                        else
                            closeCleanly(client);
                        return;
                    }
                    if (mode_ == Mode::SuspendInNegotiation)
                        tn::appendComPort(reply, tn::cpFlowControlSuspend + tn::serverReply, {});
                    if (mode_ == Mode::EarlyPurgeAnswer)
                        reply += "STALE1";
                    if (mode_ == Mode::NoPurgeAnswer)
                        reply += "STALE";
                    if (mode_ == Mode::SlowSettings) {
                        out += reply;
                        reply.clear();
                    }
                }
                if (e.kind != tn::Event::Subnegotiation || e.option != tn::optComPort ||
                    e.payload.empty())
                    continue;
                const auto command = std::uint8_t(e.payload[0]);
                std::string value = e.payload.substr(1);
                const bool setting = command >= tn::cpSetBaudRate && command <= tn::cpSetStopSize;
                if (mode_ == Mode::NoPurgeAnswer && command == tn::cpPurgeData) {
                    reply += "AFTER";
                    continue;
                }
                if (mode_ == Mode::WrongValues && !value.empty() &&
                    (setting || (command == tn::cpSetControl && value[0] < 4)))
                    value.front() = char(value.front() ^ 1);
                tn::appendComPort(reply, std::uint8_t(command + tn::serverReply), value);
                if (mode_ == Mode::EarlyPurgeAnswer && command == tn::cpSetBaudRate) {
                    tn::appendComPort(reply, tn::cpPurgeData + tn::serverReply,
                                      std::string(1, char(3)));
                    reply += "STALE2";
                }
                if (command != tn::cpPurgeData)
                    continue;
                if (mode_ == Mode::Stream) {
                    // out holds what went before; the stream goes on in the same write
                    streamAtPurge_ = streamNext;
                    for (int i = 0; i < 4096; ++i)
                        tn::appendData(reply, streamByte(streamNext++));
                }
                if (mode_ == Mode::FfData)
                    for (int i = 0; i < 100000; ++i)
                        reply += "\xff\xff";
                if (mode_ == Mode::FfData)
                    reply += "END";
                if (mode_ == Mode::Banner)
                    reply += "\r\nBoard v1.2 ready\r\n> ";
                if (mode_ == Mode::EarlyPurgeAnswer)
                    reply += "FRESH";
                if (floods(mode_))
                    startFlood();
            }
            (mode_ == Mode::Trickle || mode_ == Mode::SlowSettings ? trickle : out) += reply;
        }
        if (!out.empty()) {
            const ssize_t n = ::send(client, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                out.erase(0, size_t(n));
                rawSent_ += n;
            }
        }
        const auto trickleGap = std::chrono::milliseconds(mode_ == Mode::SlowSettings ? 1000 : 2);
        if (!trickle.empty() && Clock::now() - lastTrickle >= trickleGap) {
            if (::send(client, trickle.data(), 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                trickle.erase(0, 1);
            lastTrickle = Clock::now();
        }
    }
    ::close(client);
}
