// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remote/dialer.h"

#include "serial/portlink.h"
#include "serial/remote/halfopen.h"

#include <algorithm>
#include <cerrno>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace serial {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// getaddrinfo sorts by the rules of RFC 6724; RFC 8305 keeps that order within a family and
// alternates the families, so one dead family costs one attempt delay, not its every address.
std::vector<const addrinfo *> interleaved(const addrinfo *list)
{
    std::vector<const addrinfo *> first, other;
    for (const addrinfo *ai = list; ai; ai = ai->ai_next)
        (ai->ai_family == list->ai_family ? first : other).push_back(ai);
    std::vector<const addrinfo *> order;
    for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
        if (i < first.size())
            order.push_back(first[i]);
        if (i < other.size())
            order.push_back(other[i]);
    }
    return order;
}

class Attempts
{
public:
    ~Attempts()
    {
        for (const pollfd &p : fds_)
            ::close(p.fd);
    }
    // Starts a connect to ai: false when it failed at once (error says why), true when it is
    // under way or already connected (the socket is then winner()).
    bool start(const addrinfo *ai, const std::function<void(int)> &prepare, int &error)
    {
        sockaddr_storage local{};
        socklen_t localLength = 0;
        bool fromLost = halfopen::localFor(ai->ai_addr, local, localLength);
        int fd = -1, err = 0;
        for (;;) {
            fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                error = errno;
                return false;
            }
            if (prepare)
                prepare(fd);
            // From the lost connection's port where that is still free (a port taken meanwhile
            // is a plain connect's business).
            if (fromLost) {
                const int on = 1;
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
                fromLost = ::bind(fd, reinterpret_cast<const sockaddr *>(&local), localLength) == 0;
            }
            do
                err = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
            while (err == EINTR);
            if (!fromLost || (err != EADDRNOTAVAIL && err != EADDRINUSE))
                break;
            ::close(fd);
            fromLost = false;
        }
        if (err != 0 && err != EINPROGRESS) {
            ::close(fd);
            error = err;
            return false;
        }
        fds_.push_back({fd, POLLOUT, 0});
        if (err == 0)
            winner_ = fd;
        return true;
    }
    bool empty() const { return fds_.empty(); }
    int winner() const { return winner_; }
    // Waits up to ms for an answer; a refusal closes its attempt, with error set.
    void wait(int ms, int &error)
    {
        if (::poll(fds_.data(), nfds_t(fds_.size()), ms) <= 0)
            return;
        for (auto p = fds_.begin(); p != fds_.end();) {
            if (p->revents == 0) {
                ++p;
                continue;
            }
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(p->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
            if (err == 0) {
                winner_ = p->fd;
                return;
            }
            ::close(p->fd);
            error = err;
            p = fds_.erase(p);
        }
    }
    // The winner, taken out of what the destructor closes.
    int take()
    {
        std::erase_if(fds_, [this](const pollfd &p) { return p.fd == winner_; });
        return std::exchange(winner_, -1);
    }

private:
    std::vector<pollfd> fds_;
    int winner_ = -1;
};

} // namespace

Dialed dial(const addrinfo *list, const std::function<void(int)> &prepare,
            const std::function<bool()> &hook, Clock::time_point deadline)
{
    Dialed d;
    d.error = ECONNREFUSED;
    const std::vector<const addrinfo *> order = interleaved(list);
    std::size_t next = 0;
    Attempts attempts;
    auto nextAt = Clock::now();
    for (;;) {
        // A failed attempt hands over to the next address at once, as does the delay's end.
        while (next < order.size() && (attempts.empty() || Clock::now() >= nextAt)) {
            if (attempts.start(order[next++], prepare, d.error))
                nextAt = Clock::now() + attemptDelay;
            if (attempts.winner() >= 0)
                break;
        }
        if (attempts.winner() >= 0) {
            d.ending = Dialed::Connected;
            d.fd = attempts.take();
            return d;
        }
        if (attempts.empty()) {
            d.ending = Dialed::Failed;
            return d;
        }
        if (hook && !hook()) {
            d.ending = Dialed::GivenUp;
            return d;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            d.ending = Dialed::TimedOut;
            return d;
        }
        auto until = std::min(deadline, now + milliseconds(waitSliceMs));
        if (next < order.size())
            until = std::min(until, nextAt);
        const auto ms = std::chrono::ceil<milliseconds>(until - now).count();
        attempts.wait(int(std::max<long long>(ms, 0)), d.error);
    }
}

} // namespace serial
