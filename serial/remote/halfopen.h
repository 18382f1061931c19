// SPDX-License-Identifier: GPL-3.0-or-later
// TCP connections lost to silence that the server may still hold open: the next connect to that
// server goes out from the lost connection's own address and port, so the server meets it as
// RFC 793's half-open case and lets the old connection go at once.
#pragma once

#include <sys/socket.h>

namespace serial::halfopen {

// Both ends of a TCP connection; valid only for an IPv4 or IPv6 socket that is connected.
struct Ends
{
    sockaddr_storage local{};
    sockaddr_storage peer{};
    bool valid = false;
};
Ends of(int fd);

// The connection between ends went without a word from the server (keep-alive or the user
// timeout gave up, the network became unreachable): the server may not know.
void remember(const Ends &ends);
// A connect to peer got the server back: nothing of the old connection is left to end.
void forget(const sockaddr *peer);
// Where a connect to peer should go out from: true, with local and its length filled in, while a
// connection to peer is remembered as lost.
bool localFor(const sockaddr *peer, sockaddr_storage &local, socklen_t &length);

} // namespace serial::halfopen
