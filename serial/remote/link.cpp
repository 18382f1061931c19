// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remote/link.h"

#include "serial/remote/comport.h"
#include "serial/remote/dialer.h"
#include "serial/remote/firstbytes.h"
#include "serial/remote/halfopen.h"
#include "serial/remote/resolver.h"
#include "serial/remote/unixsocket.h"

#include <QDir>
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

// One slice of a wait: the hook, then up to waitSliceMs for fd to be ready for events.
enum class Slice { Ready, Idle, GivenUp };
Slice waitSlice(int fd, short events, const std::function<bool()> &hook, Clock::time_point deadline)
{
    if (hook && !hook())
        return Slice::GivenUp;
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    const int ms = int(std::clamp<long long>(left, 0, waitSliceMs));
    if (fd < 0) {
        std::this_thread::sleep_for(milliseconds(ms));
        return Slice::Idle;
    }
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, ms) > 0 ? Slice::Ready : Slice::Idle;
}

QString target(const RemoteUrl &url)
{
    if (url.isUnix())
        return url.socketPath;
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

} // namespace

std::unique_ptr<RemoteLink> RemoteLink::open(const Request &request, const Options &options,
                                             Failure &failure)
{
    const auto deadline = Clock::now() + milliseconds(options.timeoutMs);
    const auto fail = [&failure](PortError kind, const QString &why) {
        failure.set(kind, why);
        return nullptr;
    };
    RemoteUrl url;
    if (QString why; !parseRemoteUrl(request.device, &url, &why))
        return fail(PortError::BadName, why);
    if (!possible(request.settings, failure))
        return nullptr;
    if (url.isUnix()) {
        const int fd = connectUnixSocket(url.socketPath, failure);
        return fd < 0 ? nullptr : finish(fd, url, request, options, failure, deadline);
    }
    const QString where = target(url);
    const QString tooLong =
        QStringLiteral("%1 gave no answer within %2 ms").arg(where).arg(options.timeoutMs);
    const QString givenUp = QStringLiteral("the connect to %1 was given up").arg(where);

    const HostLookup addresses(url.host.toStdString(), std::to_string(url.port));
    while (!addresses.ready()) {
        if (Clock::now() >= deadline)
            return fail(PortError::NoAnswer,
                        QStringLiteral("the name %1 was not resolved within %2 ms")
                            .arg(url.host)
                            .arg(options.timeoutMs));
        if (waitSlice(-1, 0, options.waitHook, deadline) == Slice::GivenUp)
            return fail(PortError::Cancelled, givenUp);
    }
    if (!addresses.notStarted().empty())
        return fail(PortError::IoError,
                    QStringLiteral("the name %1 could not be looked up: %2")
                        .arg(url.host, QString::fromStdString(addresses.notStarted())));
    if (addresses.error() != 0 || !addresses.list())
        return fail(PortError::HostNotFound,
                    QStringLiteral("the name %1 was not resolved: %2")
                        .arg(url.host, QString::fromLocal8Bit(gai_strerror(addresses.error()))));

    const Dialed dialed = dial(addresses.list(), keepAlive, options.waitHook, deadline);
    switch (dialed.ending) {
    case Dialed::Connected:
        return finish(dialed.fd, url, request, options, failure, deadline);
    case Dialed::GivenUp:
        return fail(PortError::Cancelled, givenUp);
    case Dialed::TimedOut:
        return fail(PortError::NoAnswer, tooLong);
    case Dialed::Failed:
        break;
    }
    if (dialed.error == ECONNREFUSED)
        return fail(PortError::ConnectionRefused,
                    QStringLiteral("%1 refused the connection (nothing listens there)").arg(where));
    if (dialed.error == ETIMEDOUT)
        return fail(PortError::NoAnswer, tooLong);
    return fail(PortError::IoError,
                QStringLiteral("cannot connect to %1: %2").arg(where, errnoText(dialed.error)));
}

std::unique_ptr<RemoteLink> RemoteLink::attach(int fd, const Request &request,
                                               const Options &options, Failure &failure)
{
    RemoteUrl url;
    if (QString why; !parseRemoteUrl(request.device, &url, &why)) {
        ::close(fd);
        failure.set(PortError::BadName, why);
        return nullptr;
    }
    if (!possible(request.settings, failure)) {
        ::close(fd);
        return nullptr;
    }
    return finish(fd, url, request, options, failure,
                  Clock::now() + milliseconds(options.timeoutMs));
}

std::unique_ptr<RemoteLink> RemoteLink::finish(int fd, const RemoteUrl &url, const Request &request,
                                               const Options &options, Failure &failure,
                                               Clock::time_point deadline)
{
    std::unique_ptr<RemoteLink> link(new RemoteLink(fd, url));
    link->options_ = options;
    link->deadline_ = deadline;
    link->ends_ = halfopen::of(fd);
    if (url.tls && !link->startTls(failure))
        return nullptr;
    const bool ready = link->comPort_ ? link->opening(failure) && link->negotiate(failure) &&
                                            link->applySettings(request, failure)
                                      : link->settle(failure);
    if (!ready)
        return nullptr; // the link closes with it
    if (link->ends_.valid)
        halfopen::forget(reinterpret_cast<const sockaddr *>(&link->ends_.peer));
    return link;
}

bool RemoteLink::startTls(Failure &failure)
{
    const QString where = target(url_);
    const auto inFolder = [this](const QString &file) {
        return file.isEmpty() || QDir::isAbsolutePath(file)
                   ? file
                   : QDir(options_.portsFolder).filePath(file);
    };
    const tls::Config config{url_.host, inFolder(url_.caFile), inFolder(url_.certFile),
                             inFolder(url_.keyFile), url_.pin};
    PortError kind = PortError::None;
    QString why;
    tls_ = tls::Session::start(fd_, config, kind, why);
    if (!tls_) {
        failure.set(kind, QStringLiteral("%1: %2").arg(where, why));
        return false;
    }
    for (;;) {
        const tls::Session::Step step = tls_->handshake();
        if (step == tls::Session::Step::Done)
            return true;
        if (step == tls::Session::Step::Failed) {
            failure.set(tls_->failureKind(), QStringLiteral("%1: %2").arg(where, tls_->failure()));
            failure.peer = tls_->peer();
            return false;
        }
        if (Clock::now() >= deadline_) {
            // A raw server (or a Telnet one that waits for its client) says nothing to a TLS
            // greeting, as a stalled TLS server would: which one it is, only the operator knows.
            failure.set(
                tls_->heard() ? PortError::NoAnswer : PortError::NotTls,
                tls_->heard()
                    ? QStringLiteral("%1 did not finish the TLS handshake within %2 ms")
                          .arg(where)
                          .arg(options_.timeoutMs)
                    : QStringLiteral("%1 accepted the connection but gave no TLS answer within "
                                     "%2 ms: it may not speak TLS (a raw server stays silent)")
                          .arg(where)
                          .arg(options_.timeoutMs));
            return false;
        }
        const short events = step == tls::Session::Step::WantRead ? POLLIN : POLLOUT;
        if (waitSlice(fd_, events, options_.waitHook, deadline_) == Slice::GivenUp) {
            failure.set(PortError::Cancelled,
                        QStringLiteral("the connect to %1 was given up during the TLS handshake")
                            .arg(where));
            return false;
        }
    }
}

ssize_t RemoteLink::receive(char *buf, std::size_t size)
{
    return tls_ ? tls_->read(buf, size) : ::recv(fd_, buf, size, MSG_DONTWAIT);
}

ssize_t RemoteLink::transmit(const char *buf, std::size_t size)
{
    return tls_ ? tls_->write(buf, size) : ::send(fd_, buf, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

RemoteLink::~RemoteLink()
{
    // A connect that failed after the handshake (a setting refused) ends in TLS too.
    if (tls_ && fd_ >= 0 && lostReason_.isEmpty())
        tls_->shutdown();
    if (fd_ >= 0)
        ::close(fd_);
}

RemoteLink::Wait RemoteLink::waitFor(const std::function<bool()> &done)
{
    // Data kept while a connect waits: a raw port's first words, or a Telnet server's stream
    // before the answer to the purge, which the purge drops anyway.
    constexpr qsizetype room = qsizetype(1) << 20;
    for (;;) {
        // A connect is a row of small exchanges: ser2net answers the commands one write each,
        // and its Nagle holds the next answer until our acknowledgement, which the kernel
        // would delay 40 ms. Acknowledged at once while a connect waits (the kernel drops the
        // flag again, so it is set each turn; a Unix socket refuses it, harmlessly).
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        if (telnet_ && qsizetype(received_.size()) >= room)
            received_.clear();
        // Bounded, so the time limit and the hook are seen however much the server sends.
        if (!pump(room))
            return Wait::Closed;
        if (done())
            return Wait::Done;
        if (Clock::now() >= deadline_)
            return Wait::TimedOut;
        if (waitSlice(fd_, POLLIN, options_.waitHook, deadline_) == Slice::GivenUp)
            return Wait::GivenUp;
    }
}

bool RemoteLink::interrupted(Wait w, Failure &failure) const
{
    const QString where = target(url_);
    if (w == Wait::GivenUp) {
        failure.set(PortError::Cancelled,
                    QStringLiteral("the connect to %1 was given up").arg(where));
        return true;
    }
    if (w != Wait::Closed)
        return false;
    const QString said = serverSaid(received_);
    if (saysBusy(received_)) {
        failure.set(PortError::Busy, QStringLiteral("%1 closed the connection%2").arg(where, said));
    } else if (!heardTelnet_ && ending_ != Ending::Failed) {
        // A server that closes on a client whose first bytes it has not read resets instead:
        // either way it ended the connection before it said anything of the negotiation.
        failure.set(
            PortError::ClosedAtOnce,
            QStringLiteral("%1 %2 the connection at once%3: another client may hold "
                           "the port, or nothing runs behind a tunnel")
                .arg(where,
                     ending_ == Ending::Reset ? QStringLiteral("reset") : QStringLiteral("closed"),
                     said));
        // A TLS server that wants a client certificate may close so, without its alert.
        if (tls_ && url_.certFile.isEmpty())
            failure.why +=
                QStringLiteral(", or it wants a client certificate (?cert=PATH&key=PATH)");
    } else if (ending_ != Ending::Failed) {
        failure.set(
            PortError::ConnectionBroken,
            QStringLiteral("%1 %2 the connection during the negotiation%3")
                .arg(where,
                     ending_ == Ending::Reset ? QStringLiteral("reset") : QStringLiteral("closed"),
                     said));
    } else if (tls_ && lastError_ == EPROTO) {
        // The server's alert after our side of the handshake: in TLS 1.3 a server that wants a
        // client certificate, or refuses ours, says so only now.
        failure.set(PortError::TlsFailed,
                    QStringLiteral("%1 ended TLS during the connect: %2").arg(where, lostReason_));
        if (lostReason_.contains(QLatin1String("certificate")) ||
            lostReason_.contains(QLatin1String("unknown ca")) ||
            lostReason_.contains(QLatin1String("access denied")))
            failure.why += url_.certFile.isEmpty()
                               ? QStringLiteral(" (the server asks for a client certificate: "
                                                "?cert=PATH&key=PATH)")
                               : QStringLiteral(" (the server does not accept our certificate)");
    } else {
        failure.set(PortError::ConnectionBroken,
                    QStringLiteral("%1: %2 during the connect").arg(where, lostReason_));
    }
    return true;
}

bool RemoteLink::settle(Failure &failure)
{
    // A plain Telnet port asks for binary both ways, so that every byte value passes as it is
    // (CR NUL where the server will not); the settings stay the server's.
    if (telnet_) {
        tn::appendNegotiation(out_, tn::WILL, tn::optBinary);
        tn::appendNegotiation(out_, tn::DO, tn::optBinary);
        tn::appendNegotiation(out_, tn::WILL, tn::optSuppressGoAhead);
        tn::appendNegotiation(out_, tn::DO, tn::optSuppressGoAhead);
        flush();
    }
    // A raw server says nothing of its own; one that turns the client away (ser2net, when
    // another client has the port) closes the connection at once, so a short wait tells.
    constexpr milliseconds closesWithin(150);
    deadline_ = std::min(deadline_, Clock::now() + closesWithin);
    return !interrupted(waitFor([] { return false; }), failure);
}

bool RemoteLink::opening(Failure &failure)
{
    // A Telnet server speaks first: ser2net and others send their option requests as they
    // accept, and one serving RFC 2217 asks for the COM-port option among them. A raw port's
    // first bytes are its board's, and a board must not get our negotiation as input, so nothing
    // goes out until the first bytes tell, or a short while tells the server waits for us.
    constexpr milliseconds speaksWithin(150);
    const Clock::time_point whole = deadline_;
    deadline_ = std::min(deadline_, Clock::now() + speaksWithin);
    holdOutput_ = true;
    Wait w = waitFor([this] { return tn::classifyOpening(opening_) != tn::Opening::Undecided; });
    const tn::Opening said = tn::classifyOpening(opening_);
    if (w == Wait::Done && said == tn::Opening::NotTelnet) {
        // A server that turns us away with words ("Port already in use") closes right after
        // them: that is told as the close it is, any other first words as a raw port.
        w = waitFor([] { return false; });
        if (!interrupted(w, failure)) {
            failure.set(PortError::NotTelnet,
                        QStringLiteral("%1 is a raw port, no Telnet server: its first bytes "
                                       "were data%2; nothing was sent to it")
                            .arg(target(url_), serverSaid(opening_)));
        }
        return false;
    }
    if (interrupted(w, failure))
        return false;
    telnetWithoutComPort_ = said == tn::Opening::Telnet;
    holdOutput_ = false;
    deadline_ = whole;
    return true;
}

bool RemoteLink::negotiate(Failure &failure)
{
    const QString where = target(url_);
    tn::appendNegotiation(out_, tn::WILL, tn::optBinary);
    tn::appendNegotiation(out_, tn::DO, tn::optBinary);
    tn::appendNegotiation(out_, tn::WILL, tn::optSuppressGoAhead);
    tn::appendNegotiation(out_, tn::DO, tn::optSuppressGoAhead);
    tn::appendNegotiation(out_, tn::WILL, tn::optComPort);
    // A server that spoke Telnet without asking for the option answers ours at once if it has
    // it; one that ignores it (QEMU's) is not waited for long.
    const Clock::time_point whole = deadline_;
    constexpr milliseconds answersWithin(500);
    if (telnetWithoutComPort_)
        deadline_ = std::min(deadline_, Clock::now() + answersWithin);
    const Wait w = waitFor([this] { return comPortAccepted_ || comPortRefused_; });
    deadline_ = whole;
    if (interrupted(w, failure))
        return false;
    if (comPortAccepted_)
        return true;
    if (telnetWithoutComPort_) {
        failure.set(PortError::NoComPortOption,
                    QStringLiteral("%1 speaks Telnet without the COM-port option (RFC 2217): it "
                                   "did not ask for it, and %2")
                        .arg(where, comPortRefused_
                                        ? QStringLiteral("refused ours")
                                        : QStringLiteral("did not answer ours within %1 ms")
                                              .arg(answersWithin.count())));
        return false;
    }
    if (tn::classifyOpening(opening_) == tn::Opening::NotTelnet) {
        // Silent at first, then data: a raw port that waited for input, which our negotiation
        // was.
        failure.set(PortError::NotTelnet,
                    QStringLiteral("%1 is a raw port, no Telnet server: it answered the "
                                   "Telnet negotiation with data%2")
                        .arg(where, serverSaid(opening_)));
        return false;
    }
    if (w == Wait::TimedOut && !heard_) {
        // Accepted, and not a byte since: no Telnet server that refuses the option, nor a raw
        // port's board, but a server that does not answer at all.
        failure.set(PortError::NoAnswer,
                    QStringLiteral("%1 accepted the connection but answered nothing within %2 ms")
                        .arg(where)
                        .arg(options_.timeoutMs));
        return false;
    }
    failure.set(
        PortError::NoComPortOption,
        w == Wait::TimedOut
            ? QStringLiteral("%1 gave no answer to the COM-port option (RFC 2217) "
                             "within %2 ms")
                  .arg(where)
                  .arg(options_.timeoutMs)
            : QStringLiteral("%1 does not speak the COM-port option (RFC 2217)").arg(where));
    return false;
}

bool RemoteLink::applySettings(const Request &request, Failure &failure)
{
    const std::vector<comport::Asked> asked = comport::settingsCommands(request.settings);
    answered_.fill(false);
    for (const comport::Asked &a : asked)
        sendCommand(a.command, a.value);
    const auto isAnswered = [this](const comport::Asked &a) {
        return answered_[a.command + tn::serverReply];
    };
    const auto allAnswered = [&asked, &isAnswered] {
        return std::all_of(asked.begin(), asked.end(), isAnswered);
    };
    const auto askedAt = Clock::now();
    if (interrupted(waitFor(allAnswered), failure))
        return false;
    const auto settingsTook = Clock::now() - askedAt;
    const QString where = target(url_);
    // A setting the server passed over, answering the others and then falling quiet, is one it
    // does not take; answers still on their way, or none at all, are no answer in time.
    const bool passedOver =
        !parser_.midCommand() && std::any_of(asked.begin(), asked.end(), isAnswered);
    QList<SettingField> refused;
    QStringList why, unanswered;
    for (const comport::Asked &a : asked) {
        const bool answered = isAnswered(a);
        if (answered && comport::answerTakes(a, answers_[a.command + tn::serverReply]))
            continue;
        if (answered || passedOver) {
            refused << a.setting;
            why << (answered
                        ? QStringLiteral("command %1 answered with another value").arg(a.command)
                        : QStringLiteral("command %1 not answered").arg(a.command));
        } else {
            unanswered << QString::number(a.command);
        }
    }
    // A value answered is a refusal; an answer that did not come in time is no answer, be the
    // server slow or the path.
    if (!refused.isEmpty()) {
        failure.set(
            PortError::SettingRefused,
            QStringLiteral("settings refused by %1: %2").arg(where, why.join(QStringLiteral(", "))),
            refused);
        return false;
    }
    if (!unanswered.isEmpty()) {
        failure.set(PortError::NoAnswer,
                    QStringLiteral("%1 did not answer the settings within %2 ms (%3 not answered)")
                        .arg(where)
                        .arg(options_.timeoutMs)
                        .arg((unanswered.size() == 1 ? QStringLiteral("command ")
                                                     : QStringLiteral("commands ")) +
                             unanswered.join(QStringLiteral(", "))));
        return false;
    }
    // DTR and RTS are asked without waiting: a server that cannot set them (one on a
    // pseudo-terminal) does not answer, as a local pseudo-terminal refuses the calls.
    setModemLine(ModemLine::Dtr, request.dtr);
    setModemLine(ModemLine::Rts, request.rts);
    return purgeQueues(std::chrono::duration_cast<milliseconds>(settingsTook), failure);
}

bool RemoteLink::purgeQueues(milliseconds settingsTook, Failure &failure)
{
    const QString where = target(url_);
    // Both buffers purged, and what came before the server's answer is stale, as a local open
    // flushes the queues; what came after it (a board's banner, a stream) is the device's.
    // Only the answer to this purge marks the cut: one sent before it is no answer to it.
    const std::uint8_t purgeReply = tn::cpPurgeData + tn::serverReply;
    answered_[purgeReply] = false;
    purgeAsked_ = true;
    const std::size_t beforePurge = received_.size();
    sendCommand(tn::cpPurgeData, std::string(1, char(comport::purgeBoth)));
    // A server answers the purge as fast as it answered the settings; one that has not after
    // three times their round trip (and 300 ms, for a busy server's scheduling) does not answer
    // it at all, and waiting the rest of the time limit would gain nothing.
    constexpr auto purgeAtLeast = milliseconds(300);
    const auto wholeDeadline = deadline_;
    deadline_ = std::min(deadline_, Clock::now() + std::max(purgeAtLeast, 3 * settingsTook));
    const Wait w = waitFor([this, purgeReply] { return answered_[purgeReply]; });
    deadline_ = wholeDeadline;
    if (interrupted(w, failure))
        return false;
    if (w == Wait::Done) {
        received_.erase(0, std::min(purgeCut_, received_.size()));
        return true;
    }
    // Unconfirmed: what came before the purge went out is surely stale; what came since may be
    // the device's, and is kept.
    received_.erase(0, std::min(beforePurge, received_.size()));
    caveat_ = QStringLiteral("%1 did not confirm the purge of the port's buffers; bytes the "
                             "device sent before the connect may show")
                  .arg(where);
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
        const ssize_t n = transmit(out_.data(), out_.size());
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
    // The first call tells: a reset is reported once, and the sends after it say EPIPE.
    if (ending_ != Ending::Open)
        return;
    const bool closed = err == 0 || err == EPIPE;
    lastError_ = err;
    if (err == EPROTO && tls_) {
        ending_ = Ending::Failed;
        lose(tls_->failure());
        return;
    }
    ending_ = closed ? Ending::Closed : err == ECONNRESET ? Ending::Reset : Ending::Failed;
    // Gone without the server's word: it may hold the connection yet, and the port with it.
    if (err == ETIMEDOUT || err == EHOSTUNREACH || err == ENETUNREACH || err == EHOSTDOWN ||
        err == ENETDOWN)
        halfopen::remember(ends_);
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
    const std::uint64_t rawStart = tls_ ? tls_->rawRead() : 0;
    while (qsizetype(received_.size()) < room && read < pumpLimit) {
        // Never more than room: Telnet decodes to no more bytes than it reads.
        const size_t want =
            std::min({sizeof buf, size_t(room - qsizetype(received_.size())), pumpLimit - read});
        const ssize_t n = receive(buf, want);
        // Over TLS the bound counts what came off the socket, records that held no data too.
        if (tls_)
            read = std::max(read, std::size_t(tls_->rawRead() - rawStart));
        if (n > 0) {
            if (!tls_)
                read += size_t(n);
            heard_ = true;
            if (opening_.size() < tn::openingLimit)
                opening_.append(buf, std::min(size_t(n), tn::openingLimit - opening_.size()));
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
    return holdOutput_ || flush();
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
        // We offer BINARY, SUPPRESS-GO-AHEAD and, for rfc2217, COM-PORT-OPTION: DO is the
        // answer, or a request we meet with our offer. A plain Telnet port keeps the settings
        // the server's, even where it offers the option.
        if (e.option == tn::optComPort && comPort_) {
            comPortAccepted_ = true;
        } else if (e.option == tn::optBinary) {
            sendBinary_ = true;
        } else if (!ours) {
            comPortOffered_ = comPortOffered_ || e.option == tn::optComPort;
            declineOnce(tn::WONT, e.option);
        }
        break;
    case tn::Event::Dont:
        if (e.option == tn::optComPort)
            comPortRefused_ = true;
        if (e.option == tn::optBinary && sendBinary_)
            declineOnce(tn::WONT, e.option);
        if (e.option == tn::optBinary)
            sendBinary_ = false;
        break;
    case tn::Event::Will:
        if (e.option == tn::optBinary) {
            receiveBinary_ = true;
            parser_.setNvtReceive(false);
        } else if (!ours) {
            declineOnce(tn::DONT, e.option);
        }
        break;
    case tn::Event::Wont:
        if (e.option == tn::optBinary && receiveBinary_)
            declineOnce(tn::DONT, e.option);
        if (e.option == tn::optBinary) {
            receiveBinary_ = false;
            parser_.setNvtReceive(true);
        }
        break;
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
            // Of the purge, the first answer to ours counts: what came before it is stale. One
            // the server sent before it was asked answers nothing.
            if (command == tn::cpPurgeData + tn::serverReply) {
                if (!purgeAsked_)
                    break;
                if (!answered_[command])
                    purgeCut_ = e.dataAt;
            }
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
        tn::appendData(suspended_ ? held_ : out_, b, !sendBinary_);
        if (suspended_ && (b == tn::IAC || (!sendBinary_ && b == '\r')))
            ++heldDoubled_;
    }
    return flush() ? Put::Taken : Put::Lost;
}

LinkFacts RemoteLink::facts() const
{
    LinkFacts f;
    f.setsLine = f.drivesModemLines = comPort_;
    f.telnet = telnet_;
    f.comPortOffered = telnet_ && !comPort_ && comPortOffered_;
    if (!telnet_) {
        const tn::Opening said = tn::classifyOpening(opening_);
        f.speaksComPort = said == tn::Opening::TelnetComPort;
        f.speaksTelnet = f.speaksComPort || said == tn::Opening::Telnet;
    }
    return f;
}

void RemoteLink::setModemLine(ModemLine line, bool on)
{
    // A raw or plain Telnet port carries no lines, as a pseudo-terminal refuses the calls.
    if (!comPort_ || !lostReason_.isEmpty())
        return;
    sendCommand(tn::cpSetControl, std::string(1, char(comport::modemLineValue(line, on))));
}

void RemoteLink::close(End how)
{
    // A drained link has nothing left: queued() flushed and counted out_ and held_ as empty.
    // The TLS close tells the server the end is ours and not a cut in the stream.
    if (tls_ && how != End::Lost && lostReason_.isEmpty())
        tls_->shutdown();
    ::close(fd_);
    fd_ = -1;
}

} // namespace serial
