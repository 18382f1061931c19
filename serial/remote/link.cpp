// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remote/link.h"

#include "serial/remote/resolver.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace serial {

namespace tn = telnet;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Keep-alive probes after 5 s of silence, one a second, three unanswered ones end it; data
// unacknowledged for 8 s ends it too. So a server that is switched off or cut away is noticed
// within about 8 s, as a pulled adapter is at once.
void keepAlive(int fd)
{
    const int on = 1, idle = 5, interval = 1, count = 3;
    const unsigned userTimeout = 8000;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    // A byte typed is a byte sent: a send goes out byte by byte.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One slice of a wait: the hook, then up to 10 ms for fd to be ready for events.
enum class Slice { Ready, Idle, GivenUp };
Slice waitSlice(int fd, short events, const std::function<bool()> &hook, Clock::time_point deadline)
{
    if (hook && !hook())
        return Slice::GivenUp;
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    const int ms = int(std::clamp<long long>(left, 0, 10));
    if (fd < 0) {
        std::this_thread::sleep_for(milliseconds(ms));
        return Slice::Idle;
    }
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) > 0 ? Slice::Ready : Slice::Idle;
}

QString target(const RemoteUrl &url)
{
    return url.host.contains(QLatin1Char(':'))
               ? QStringLiteral("[%1]:%2").arg(url.host).arg(url.port)
               : QStringLiteral("%1:%2").arg(url.host).arg(url.port);
}

// Whether a server that closed on us said the port is taken, as ser2net writes "Port already
// in use".
bool saysBusy(const std::string &text)
{
    const QByteArray words = QByteArray::fromStdString(text).toLower();
    return words.contains("in use") || words.contains("busy");
}

// What a server wrote before it closed on us ("Port already in use"), for the detail.
QString serverSaid(const std::string &text)
{
    QString said;
    for (char c : text) {
        if (said.size() >= 80)
            break;
        if (c >= 0x20 && c < 0x7f)
            said += QLatin1Char(c);
        else if (!said.endsWith(QLatin1Char(' ')) && !said.isEmpty())
            said += QLatin1Char(' ');
    }
    said = said.trimmed();
    return said.isEmpty() ? QString() : QStringLiteral(" (it said \"%1\")").arg(said);
}

std::string bigEndian32(quint32 v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

} // namespace

std::unique_ptr<RemoteLink> RemoteLink::open(const Request &request, Failure &failure)
{
    const auto deadline = Clock::now() + milliseconds(request.timeoutMs);
    const auto fail = [&failure](PortError kind, const QString &why) {
        failure.kind = kind;
        failure.why = why;
        return nullptr;
    };
    RemoteUrl url;
    if (QString why; !parseRemoteUrl(request.device, &url, &why))
        return fail(PortError::BadName, why);
    if (!possible(request.settings, failure))
        return nullptr;
    const QString where = target(url);
    const QString tooLong =
        QStringLiteral("%1 gave no answer within %2 ms").arg(where).arg(request.timeoutMs);
    const QString givenUp = QStringLiteral("the connect to %1 was given up").arg(where);

    const Addresses addresses(url.host.toStdString(), std::to_string(url.port));
    while (!addresses.ready()) {
        if (Clock::now() >= deadline)
            return fail(PortError::NoAnswer,
                        QStringLiteral("the name %1 was not resolved within %2 ms")
                            .arg(url.host)
                            .arg(request.timeoutMs));
        if (waitSlice(-1, 0, request.waitHook, deadline) == Slice::GivenUp)
            return fail(PortError::Cancelled, givenUp);
    }
    if (addresses.error() != 0 || !addresses.list())
        return fail(PortError::HostNotFound,
                    QStringLiteral("the name %1 was not resolved: %2")
                        .arg(url.host, QString::fromLocal8Bit(gai_strerror(addresses.error()))));

    int lastError = ECONNREFUSED;
    for (const addrinfo *ai = addresses.list(); ai; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        keepAlive(fd);
        int err = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
        while (err == EINPROGRESS || err == EINTR) {
            if (Clock::now() >= deadline) {
                ::close(fd);
                return fail(PortError::NoAnswer, tooLong);
            }
            const Slice s = waitSlice(fd, POLLOUT, request.waitHook, deadline);
            if (s == Slice::GivenUp) {
                ::close(fd);
                return fail(PortError::Cancelled, givenUp);
            }
            if (s == Slice::Ready) {
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
            }
        }
        if (err != 0) {
            ::close(fd);
            lastError = err;
            continue;
        }
        return finish(fd, url, request, failure, deadline);
    }
    if (lastError == ECONNREFUSED)
        return fail(PortError::ConnectionRefused,
                    QStringLiteral("%1 refused the connection (nothing listens there)").arg(where));
    if (lastError == ETIMEDOUT)
        return fail(PortError::NoAnswer, tooLong);
    return fail(PortError::IoError,
                QStringLiteral("cannot connect to %1: %2").arg(where, errnoText(lastError)));
}

std::unique_ptr<RemoteLink> RemoteLink::attach(int fd, const Request &request, Failure &failure)
{
    RemoteUrl url;
    if (QString why; !parseRemoteUrl(request.device, &url, &why)) {
        ::close(fd);
        failure.kind = PortError::BadName;
        failure.why = why;
        return nullptr;
    }
    if (!possible(request.settings, failure)) {
        ::close(fd);
        return nullptr;
    }
    return finish(fd, url, request, failure, Clock::now() + milliseconds(request.timeoutMs));
}

std::unique_ptr<RemoteLink> RemoteLink::finish(int fd, const RemoteUrl &url, const Request &request,
                                               Failure &failure, Clock::time_point deadline)
{
    std::unique_ptr<RemoteLink> link(new RemoteLink(fd, url));
    link->deadline_ = deadline;
    const bool ready =
        link->telnet_ ? link->negotiate(request, failure) && link->applySettings(request, failure)
                      : link->settle(request, failure);
    if (!ready)
        return nullptr; // the link closes with it
    return link;
}

RemoteLink::~RemoteLink()
{
    if (fd_ >= 0)
        ::close(fd_);
}

RemoteLink::Wait RemoteLink::waitFor(const Request &request, const std::function<bool()> &done)
{
    // Data kept while a connect waits: a raw port's first words, or a Telnet server's stream
    // before the answer to the purge, which the purge drops anyway.
    constexpr qsizetype room = qsizetype(1) << 20;
    for (;;) {
        if (telnet_ && qsizetype(received_.size()) >= room)
            received_.clear();
        // Bounded, so the time limit and the hook are seen however much the server sends.
        if (!pump(room))
            return Wait::Closed;
        if (done())
            return Wait::Done;
        if (Clock::now() >= deadline_)
            return Wait::TimedOut;
        if (waitSlice(fd_, POLLIN, request.waitHook, deadline_) == Slice::GivenUp)
            return Wait::GivenUp;
    }
}

bool RemoteLink::interrupted(Wait w, Failure &failure) const
{
    const QString where = target(url_);
    if (w == Wait::GivenUp) {
        failure.kind = PortError::Cancelled;
        failure.why = QStringLiteral("the connect to %1 was given up").arg(where);
        return true;
    }
    if (w != Wait::Closed)
        return false;
    const QString said = serverSaid(received_);
    if (saysBusy(received_)) {
        failure.kind = PortError::Busy;
        failure.why = QStringLiteral("%1 closed the connection%2").arg(where, said);
    } else if (!heardTelnet_ && ending_ != Ending::Failed) {
        // A server that closes on a client whose first bytes it has not read resets instead:
        // either way it ended the connection before it said anything of the negotiation.
        failure.kind = PortError::ClosedAtOnce;
        failure.why =
            QStringLiteral("%1 %2 the connection at once%3: another client may hold "
                           "the port, or nothing runs behind a tunnel")
                .arg(where,
                     ending_ == Ending::Reset ? QStringLiteral("reset") : QStringLiteral("closed"),
                     said);
    } else if (ending_ != Ending::Failed) {
        failure.kind = PortError::ConnectionBroken;
        failure.why =
            QStringLiteral("%1 %2 the connection during the negotiation%3")
                .arg(where,
                     ending_ == Ending::Reset ? QStringLiteral("reset") : QStringLiteral("closed"),
                     said);
    } else {
        failure.kind = PortError::ConnectionBroken;
        failure.why = QStringLiteral("%1: %2 during the connect").arg(where, lostReason_);
    }
    return true;
}

bool RemoteLink::settle(const Request &request, Failure &failure)
{
    // A raw server says nothing of its own; one that turns the client away (ser2net, when
    // another client has the port) closes the connection at once, so a short wait tells.
    constexpr milliseconds closesWithin(150);
    deadline_ = std::min(deadline_, Clock::now() + closesWithin);
    return !interrupted(waitFor(request, [] { return false; }), failure);
}

bool RemoteLink::negotiate(const Request &request, Failure &failure)
{
    const QString where = target(url_);
    tn::appendNegotiation(out_, tn::WILL, tn::optBinary);
    tn::appendNegotiation(out_, tn::DO, tn::optBinary);
    tn::appendNegotiation(out_, tn::WILL, tn::optSuppressGoAhead);
    tn::appendNegotiation(out_, tn::DO, tn::optSuppressGoAhead);
    tn::appendNegotiation(out_, tn::WILL, tn::optComPort);
    const Wait w = waitFor(request, [this] { return comPortAccepted_ || comPortRefused_; });
    if (interrupted(w, failure))
        return false;
    if (comPortAccepted_)
        return true;
    if (w == Wait::TimedOut && !heard_) {
        // Accepted, and not a byte since: no Telnet server that refuses the option, nor a raw
        // port's board, but a server that does not answer at all.
        failure.kind = PortError::NoAnswer;
        failure.why = QStringLiteral("%1 accepted the connection but answered nothing within %2 ms")
                          .arg(where)
                          .arg(request.timeoutMs);
        return false;
    }
    failure.kind = PortError::NoComPortOption;
    failure.why =
        w == Wait::TimedOut
            ? QStringLiteral("%1 gave no answer to the COM-port option (RFC 2217) "
                             "within %2 ms")
                  .arg(where)
                  .arg(request.timeoutMs)
            : QStringLiteral("%1 does not speak the COM-port option (RFC 2217)").arg(where);
    return false;
}

bool RemoteLink::applySettings(const Request &request, Failure &failure)
{
    const PortSettings &s = request.settings;
    const std::uint8_t parity[] = {1, 2, 3, 4, 5}; // none, odd, even, mark, space
    const std::uint8_t stopSize[] = {1, 3, 2};     // 1, 1.5, 2
    const std::uint8_t flow = s.hwFlow == hfRTSCTS ? 3 : s.swFlow == sfXONXOFF ? 2 : 1;
    struct Asked
    {
        PortSetting setting;
        std::uint8_t command;
        std::string value;
    };
    const Asked asked[] = {
        {PortSetting::Rate, tn::cpSetBaudRate, bigEndian32(quint32(s.rate))},
        {PortSetting::DataBits, tn::cpSetDataSize, std::string(1, char(int(s.dataBits) + 5))},
        {PortSetting::Parity, tn::cpSetParity, std::string(1, char(parity[s.parity]))},
        {PortSetting::StopBits, tn::cpSetStopSize, std::string(1, char(stopSize[s.stopBits]))},
        {s.swFlow == sfXONXOFF && s.hwFlow != hfRTSCTS ? PortSetting::SwFlow : PortSetting::HwFlow,
         tn::cpSetControl, std::string(1, char(flow))},
    };
    answered_.fill(false);
    for (const Asked &a : asked)
        sendCommand(a.command, a.value);
    const auto allAnswered = [this, &asked] {
        return std::all_of(std::begin(asked), std::end(asked), [this](const Asked &a) {
            return answered_[a.command + tn::serverReply];
        });
    };
    if (interrupted(waitFor(request, allAnswered), failure))
        return false;
    const QString where = target(url_);
    QStringList why;
    for (const Asked &a : asked) {
        const int reply = a.command + tn::serverReply;
        const std::string &got = answers_[reply];
        bool taken = answered_[reply] && got.size() == a.value.size();
        if (taken && a.command == tn::cpSetBaudRate) {
            const auto *g = reinterpret_cast<const unsigned char *>(got.data());
            const quint32 rate =
                quint32(g[0]) << 24 | quint32(g[1]) << 16 | quint32(g[2]) << 8 | g[3];
            taken = rateTaken(s.rate, int(rate));
        } else if (taken) {
            taken = got == a.value;
        }
        if (taken)
            continue;
        failure.refused << a.setting;
        why << (answered_[reply]
                    ? QStringLiteral("command %1 answered with another value").arg(a.command)
                    : QStringLiteral("command %1 not answered").arg(a.command));
    }
    if (!failure.refused.isEmpty()) {
        failure.kind = PortError::SettingRefused;
        failure.why =
            QStringLiteral("settings refused by %1: %2").arg(where, why.join(QStringLiteral(", ")));
        return false;
    }
    // DTR and RTS are asked without waiting: a server that cannot set them (one on a
    // pseudo-terminal) does not answer, as a local pseudo-terminal refuses the calls.
    setModemLine(ModemLines::DTR, request.dtr);
    setModemLine(ModemLines::RTS, request.rts);
    // Both buffers purged, and what came before the server's answer is stale, as a local open
    // flushes the queues; what came after it (a board's banner, a stream) is the device's.
    sendCommand(tn::cpPurgeData, std::string(1, char(3)));
    if (interrupted(
            waitFor(request, [this] { return answered_[tn::cpPurgeData + tn::serverReply]; }),
            failure))
        return false;
    received_.erase(0, std::min(purgeCut_, received_.size()));
    return true;
}

void RemoteLink::sendCommand(std::uint8_t command, const std::string &value)
{
    // Suspend holds the data only: the settings' commands and their answers go on.
    tn::appendComPort(out_, command, value);
    flush();
}

bool RemoteLink::flush()
{
    while (!out_.empty()) {
        const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // A reset is reported once, to whichever call meets it first: a send's is as much
        // the server's ending as a read's.
        ended(n < 0 ? errno : EPIPE);
        return false;
    }
    return true;
}

void RemoteLink::ended(int err)
{
    // The first call to meet the end tells what it was: a send that met a reset leaves the
    // calls after it only the end's consequence (EPIPE, an end of stream).
    if (ending_ != Ending::Open)
        return;
    const bool closed = err == 0 || err == EPIPE;
    ending_ = closed ? Ending::Closed : err == ECONNRESET ? Ending::Reset : Ending::Failed;
    if (closed)
        lose(QStringLiteral("the server closed the connection"));
    else if (err == ETIMEDOUT)
        lose(QStringLiteral("the server stopped answering (no TCP keep-alive answer)"));
    else if (err == ECONNRESET)
        lose(QStringLiteral("the connection was reset"));
    else
        lose(QStringLiteral("the connection failed: ") + errnoText(err));
}

bool RemoteLink::pump(qsizetype room)
{
    if (!lostReason_.isEmpty())
        return false;
    char buf[4096];
    std::vector<tn::Event> events;
    std::size_t read = 0;
    while (qsizetype(received_.size()) < room && read < pumpLimit) {
        // Never more than room: Telnet decodes to no more bytes than it reads.
        const size_t want =
            std::min({sizeof buf, size_t(room - qsizetype(received_.size())), pumpLimit - read});
        const ssize_t n = ::recv(fd_, buf, want, MSG_DONTWAIT);
        if (n > 0) {
            read += size_t(n);
            heard_ = true;
            if (!telnet_) {
                received_.append(buf, size_t(n));
                continue;
            }
            events.clear();
            parser_.feed(buf, size_t(n), received_, events);
            for (const tn::Event &e : events)
                handle(e);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        ended(n == 0 ? 0 : errno);
        return false;
    }
    return flush();
}

void RemoteLink::handle(const tn::Event &e)
{
    const auto declineOnce = [this](std::uint8_t verb, std::uint8_t option) {
        // A server that asks again and again gets one answer: a flood of requests must not
        // become a flood of replies.
        const std::uint8_t bit = verb == tn::WONT ? 1 : 2;
        if (refusedOnce_[option] & bit)
            return;
        refusedOnce_[option] |= bit;
        tn::appendNegotiation(out_, verb, option);
    };
    const bool ours = e.option == tn::optBinary || e.option == tn::optSuppressGoAhead;
    heardTelnet_ = true;
    switch (e.kind) {
    case tn::Event::Do:
        // We offered BINARY, SUPPRESS-GO-AHEAD and COM-PORT-OPTION already: DO is the answer.
        if (e.option == tn::optComPort)
            comPortAccepted_ = true;
        else if (!ours)
            declineOnce(tn::WONT, e.option);
        break;
    case tn::Event::Dont:
        if (e.option == tn::optComPort)
            comPortRefused_ = true;
        break;
    case tn::Event::Will:
        if (!ours)
            declineOnce(tn::DONT, e.option);
        break;
    case tn::Event::Wont:
    case tn::Event::Command:
        break;
    case tn::Event::Subnegotiation: {
        if (e.option != tn::optComPort || e.overlong || e.payload.empty())
            break;
        const auto command = std::uint8_t(e.payload[0]);
        const std::string value = e.payload.substr(1);
        // Some servers use the client's codes for suspend and resume.
        if (command == tn::cpFlowControlSuspend + tn::serverReply ||
            command == tn::cpFlowControlSuspend) {
            suspended_ = true;
        } else if (command == tn::cpFlowControlResume + tn::serverReply ||
                   command == tn::cpFlowControlResume) {
            suspended_ = false;
            out_ += held_;
            held_.clear();
            heldDoubled_ = 0;
        } else {
            // Of the purge, the first answer counts: what came before it is stale.
            if (command == tn::cpPurgeData + tn::serverReply && !answered_[command])
                purgeCut_ = e.dataAt;
            answers_[command] = value;
            answered_[command] = true;
        }
        break;
    }
    }
}

bool RemoteLink::take(QByteArray &in, qsizetype max)
{
    const bool alive = pump(max);
    const qsizetype n = std::min<qsizetype>(max, qsizetype(received_.size()));
    // A lost link hands over everything it still has.
    const qsizetype give = alive ? n : qsizetype(received_.size());
    in.append(received_.data(), give);
    received_.erase(0, size_t(give));
    return alive;
}

int RemoteLink::queued()
{
    if (!pump(qsizetype(1) << 16))
        return -1;
    int unsent = 0;
    if (ioctl(fd_, SIOCOUTQNSD, &unsent) != 0)
        unsent = 0;
    return int(out_.size() + held_.size()) - heldDoubled_ + unsent;
}

PortLink::Put RemoteLink::put(unsigned char b)
{
    if (!lostReason_.isEmpty())
        return Put::Lost;
    if (!telnet_) {
        out_.push_back(char(b));
    } else {
        tn::appendData(suspended_ ? held_ : out_, b);
        if (suspended_ && b == tn::IAC)
            ++heldDoubled_;
    }
    return flush() ? Put::Taken : Put::Lost;
}

void RemoteLink::setModemLine(ModemLines::Line line, bool on)
{
    // A raw port carries no lines, as a pseudo-terminal refuses the calls.
    if (!telnet_ || !lostReason_.isEmpty())
        return;
    // SET-CONTROL's values: DTR on 8, off 9; RTS on 11, off 12.
    const std::uint8_t value = line == ModemLines::DTR ? (on ? 8 : 9) : (on ? 11 : 12);
    sendCommand(tn::cpSetControl, std::string(1, char(value)));
}

void RemoteLink::close(End)
{
    // A drained link has nothing left: queued() flushed and counted out_ and held_ as empty.
    ::close(fd_);
    fd_ = -1;
}

} // namespace serial
