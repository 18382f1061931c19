// SPDX-License-Identifier: GPL-3.0-or-later
// Connecting to one of a host's addresses as Happy Eyeballs (RFC 8305) does: the next address
// once the last has had 250 ms without an answer, the first that connects wins.
#pragma once

#include <chrono>
#include <functional>

struct addrinfo;

namespace serial {

struct Dialed
{
    enum Ending { Connected, GivenUp, TimedOut, Failed };
    Ending ending = Failed;
    int fd = -1;   // the connected socket, non-blocking, when Connected
    int error = 0; // the last attempt's errno when Failed
};

// RFC 8305's Connection Attempt Delay, its recommended value.
constexpr std::chrono::milliseconds attemptDelay(250);

// Tries list's addresses, the families taken in turn from the first address's on, with prepare
// called on each socket before its connect; hook (if any) is called every waitSliceMs at most and
// gives up on false. An address whose last connection was lost to silence is connected from
// that connection's local port (serial/remote/halfopen.h). The attempts that lose are closed;
// so is everything on any other outcome.
Dialed dial(const addrinfo *list, const std::function<void(int)> &prepare,
            const std::function<bool()> &hook, std::chrono::steady_clock::time_point deadline);

} // namespace serial
