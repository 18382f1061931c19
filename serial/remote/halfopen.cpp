// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remote/halfopen.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/in.h>

namespace serial::halfopen {

namespace {

// A server that is cut off sends nothing, and one that has nothing to send (a silent device,
// its last bytes acknowledged) learns of our loss only when its own keep-alive gives up: two
// hours by the kernel's default, ser2net's included. All that while it answers a new client
// "Port already in use". A SYN from the lost connection's own address and port is one it can
// only take for a retransmission on the connection it holds: it answers with an ACK of that
// connection (RFC 5961's challenge ACK), our kernel resets the ACK it does not expect with that
// connection's exact sequence number, and the server's kernel accepts that reset and drops
// the connection; our SYN follows at once and meets the listener.

socklen_t lengthOf(const sockaddr_storage &a)
{
    return a.ss_family == AF_INET6 ? socklen_t(sizeof(sockaddr_in6))
                                   : socklen_t(sizeof(sockaddr_in));
}

bool sameEnd(const sockaddr_storage &a, const sockaddr *b)
{
    if (a.ss_family != b->sa_family)
        return false;
    if (a.ss_family == AF_INET) {
        const auto &x = reinterpret_cast<const sockaddr_in &>(a);
        const auto &y = *reinterpret_cast<const sockaddr_in *>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    const auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
    const auto &y = *reinterpret_cast<const sockaddr_in6 *>(b);
    return x.sin6_port == y.sin6_port && x.sin6_scope_id == y.sin6_scope_id &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
}

// A few servers at a time at most; the oldest loss goes first.
constexpr std::size_t room = 32;

std::mutex lock;
std::deque<Ends> &lost()
{
    static std::deque<Ends> list;
    return list;
}

void drop(const sockaddr *peer)
{
    std::erase_if(lost(), [peer](const Ends &e) { return sameEnd(e.peer, peer); });
}

} // namespace

Ends of(int fd)
{
    Ends ends;
    socklen_t localLength = sizeof ends.local, peerLength = sizeof ends.peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&ends.local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr *>(&ends.peer), &peerLength) != 0)
        return ends;
    const int family = ends.peer.ss_family;
    ends.valid = (family == AF_INET || family == AF_INET6) && ends.local.ss_family == family;
    return ends;
}

void remember(const Ends &ends)
{
    if (!ends.valid)
        return;
    const std::lock_guard<std::mutex> guard(lock);
    drop(reinterpret_cast<const sockaddr *>(&ends.peer));
    if (lost().size() >= room)
        lost().pop_front();
    lost().push_back(ends);
}

void forget(const sockaddr *peer)
{
    if (peer->sa_family != AF_INET && peer->sa_family != AF_INET6)
        return;
    const std::lock_guard<std::mutex> guard(lock);
    drop(peer);
}

bool localFor(const sockaddr *peer, sockaddr_storage &local, socklen_t &length)
{
    if (peer->sa_family != AF_INET && peer->sa_family != AF_INET6)
        return false;
    const std::lock_guard<std::mutex> guard(lock);
    for (const Ends &e : lost()) {
        if (sameEnd(e.peer, peer)) {
            local = e.local;
            length = lengthOf(local);
            return true;
        }
    }
    return false;
}

} // namespace serial::halfopen
