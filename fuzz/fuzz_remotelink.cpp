// SPDX-License-Identifier: GPL-3.0-or-later
// A whole remote port link fed by a scripted server over a socket pair. The input is a script:
// data, Telnet commands, option requests, subnegotiations short and long, COM-port
// notifications, suspend and resume, and bytes the program sends. The server answers the
// connect's negotiation, then writes what the script says as fast as the socket takes it while
// the link is polled as the port polls it. What the link hands over must be the data written
// after the answer to the purge, in order; what the server receives must be the bytes put; the
// link must hold bounded memory and read at most pumpLimit raw bytes a poll. The first byte also
// picks how the server meets the purge: it answers it; it sends an answer nobody asked for with
// the rate's, more stale data behind it, which must not move the cut; it never answers it, and the
// connect goes on without it, saying so; or it passes over the rate, and the connect is refused.
#include "serial/remote/link.h"
#include "serial/remote/telnet.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tn = serial::telnet;
using serial::RemoteLink;

namespace {

enum class Purge { Answered, EarlyAnswer, Unanswered, RateUnanswered };

struct Script
{
    Purge purge = Purge::Answered;
    std::string stale; // data before the purge's answer: dropped
    std::string wire;  // what follows the answer
    std::string data;  // the data in wire
    std::string puts;  // bytes the program sends meanwhile
    bool suspends = false;
};

Script readScript(const std::uint8_t *in, std::size_t size)
{
    Script s;
    std::size_t at = 0;
    const auto next = [&]() -> std::uint8_t { return at < size ? in[at++] : 0; };
    const std::uint8_t stale = next();
    // The ways that wait out the time limit are rarer, so the fuzzer keeps its pace.
    s.purge = stale < 0xc0   ? Purge::Answered
              : stale < 0xf0 ? Purge::EarlyAnswer
              : stale < 0xf8 ? Purge::Unanswered
                             : Purge::RateUnanswered;
    for (int i = 0; i < stale % 32; ++i)
        tn::appendData(s.stale, std::uint8_t(i * 37));
    while (at < size) {
        const std::uint8_t op = next();
        switch (op % 8) {
        case 0: {
            const std::uint8_t b = next();
            tn::appendData(s.wire, b);
            s.data.push_back(char(b));
            break;
        }
        case 1: // a run of data, 0xff among it
            for (int i = 0, n = next(); i < n; ++i) {
                const auto b = std::uint8_t(i % 3 == 0 ? 0xff : op + i);
                tn::appendData(s.wire, b);
                s.data.push_back(char(b));
            }
            break;
        case 2: // NOP, GA, AYT...
            s.wire.push_back(char(tn::IAC));
            s.wire.push_back(char(241 + next() % 9));
            break;
        case 3: {
            // BINARY stays agreed: its refusal changes the data (CR NUL), which the oracle
            // does not follow.
            const auto verb = std::uint8_t(tn::WILL + next() % 4);
            const std::uint8_t option = next();
            tn::appendNegotiation(s.wire, verb, option == tn::optBinary ? 200 : option);
            break;
        }
        case 4: { // a subnegotiation of another option, up to 64 KiB long
            const std::size_t n = std::size_t(next()) << (op >> 5);
            s.wire += "\xff\xfa\x18";
            for (std::size_t i = 0; i < n; ++i)
                tn::appendData(s.wire, std::uint8_t(i));
            s.wire += "\xff\xf0";
            break;
        }
        case 5: // what the port's lines do
            tn::appendComPort(
                s.wire,
                std::uint8_t(next() % 2 ? tn::cpNotifyLineState : tn::cpNotifyModemState) +
                    tn::serverReply,
                std::string(1, char(next())));
            break;
        case 6: {
            const bool suspend = next() % 2;
            s.suspends = s.suspends || suspend;
            tn::appendComPort(
                s.wire,
                std::uint8_t((suspend ? tn::cpFlowControlSuspend : tn::cpFlowControlResume) +
                             tn::serverReply),
                {});
            break;
        }
        default:
            s.puts.push_back(char(next()));
            break;
        }
    }
    return s;
}

std::size_t unread(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? std::size_t(n) : 0;
}

// Writes what the socket takes of wire from at on.
void writeSome(int fd, const std::string &wire, std::size_t &at)
{
    while (at < wire.size()) {
        const ssize_t n =
            ::send(fd, wire.data() + at, wire.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += std::size_t(n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size)
{
    const Script script = readScript(input, size);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    const int lineFd = pair[0], server = pair[1];
    fcntl(server, F_SETFL, O_NONBLOCK);

    // The server opens as ser2net does, asking for the COM-port option and binary both ways,
    // then answers in the connect's wait hook: each command with the value asked, and the script
    // right behind the answer to the purge.
    std::string wire;
    tn::appendNegotiation(wire, tn::DO, tn::optComPort);
    tn::appendNegotiation(wire, tn::WILL, tn::optBinary);
    tn::appendNegotiation(wire, tn::DO, tn::optBinary);
    wire += script.stale;
    std::size_t written = 0;
    writeSome(server, wire, written);
    tn::Parser serverParser;
    std::string sent;
    std::vector<tn::Event> events;
    const auto serve = [&] {
        char buf[4096];
        for (ssize_t n; (n = ::recv(server, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            serverParser.feed(buf, std::size_t(n), sent, events);
        for (const tn::Event &e : events) {
            if (e.kind == tn::Event::Will && e.option == tn::optComPort)
                tn::appendNegotiation(wire, tn::DO, tn::optComPort);
            if (e.kind != tn::Event::Subnegotiation || e.payload.empty())
                continue;
            const auto command = std::uint8_t(e.payload[0]);
            const bool passed =
                (command == tn::cpPurgeData && script.purge == Purge::Unanswered) ||
                (command == tn::cpSetBaudRate && script.purge == Purge::RateUnanswered);
            if (!passed)
                tn::appendComPort(wire, std::uint8_t(command + tn::serverReply),
                                  e.payload.substr(1));
            // Before the purge was asked: an answer to none, and stale data behind it.
            if (command == tn::cpSetBaudRate && script.purge == Purge::EarlyAnswer) {
                tn::appendComPort(wire, tn::cpPurgeData + tn::serverReply, std::string(1, '\3'));
                wire += script.stale;
            }
            if (command == tn::cpPurgeData)
                wire += script.wire;
        }
        events.clear();
        writeSome(server, wire, written);
    };

    RemoteLink::Request request;
    request.device = QStringLiteral("rfc2217://fuzz:1");
    // Without an answer the connect waits out its time: a short one, for speed.
    const bool waitsItOut =
        script.purge == Purge::Unanswered || script.purge == Purge::RateUnanswered;
    RemoteLink::Options options;
    options.timeoutMs = waitsItOut ? 10 : 2000;
    options.waitHook = [&] {
        serve();
        return true;
    };
    RemoteLink::Failure failure;
    std::unique_ptr<RemoteLink> link = RemoteLink::attach(lineFd, request, options, failure);
    if (script.purge == Purge::RateUnanswered) {
        // Refused; or, should the short time out come before the other answers, no answer.
        if (link || (failure.kind != serial::PortError::SettingRefused &&
                     failure.kind != serial::PortError::NoAnswer))
            std::abort();
        ::close(server);
        return 0;
    }
    if (!link && script.purge == Purge::Unanswered && failure.kind == serial::PortError::NoAnswer) {
        ::close(server); // the negotiation itself took the short time out
        return 0;
    }
    if (!link || !sent.empty()) // a connect sends commands only
        std::abort();
    if (link->caveat().isEmpty() != (script.purge != Purge::Unanswered))
        std::abort();

    QByteArray got;
    std::size_t putAt = 0;
    bool resumed = false;
    for (int idle = 0; idle < 3;) {
        writeSome(server, wire, written);
        const std::size_t before = unread(lineFd);
        const qsizetype had = got.size();
        if (!link->take(got, 2048))
            std::abort();
        const std::size_t after = unread(lineFd);
        if (before > after + RemoteLink::pumpLimit || link->buffered() > (std::size_t(256) << 10))
            std::abort();
        if (putAt < script.puts.size() &&
            link->put(std::uint8_t(script.puts[putAt])) == serial::PortLink::Put::Taken)
            ++putAt;
        serve();
        if (written == wire.size() && after == 0 && got.size() == had &&
            putAt == script.puts.size()) {
            // Everything is in: a last resume lets held data go.
            if (!resumed) {
                resumed = true;
                tn::appendComPort(wire, tn::cpFlowControlResume + tn::serverReply, {});
                continue;
            }
            ++idle;
        }
    }
    if (got.toStdString() != script.data || sent != script.puts)
        std::abort();
    link->close(serial::PortLink::End::Drained);
    ::close(server);
    return 0;
}
