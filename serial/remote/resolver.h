// SPDX-License-Identifier: GPL-3.0-or-later
// The addresses of a remote port's host: an address at once, a name looked up on a thread of
// its own, so a connect keeps the window alive and can give the lookup up.
#pragma once

#include <memory>
#include <string>

struct addrinfo;

namespace serial {

class HostLookup
{
public:
    // Starts finding name's addresses for the numeric service (a TCP port).
    HostLookup(const std::string &name, const std::string &service);
    // Gives the lookup up if it is still running.
    ~HostLookup();
    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

    // Found, or known not to be found.
    bool ready() const;
    // getaddrinfo's error once ready; 0 when found.
    int error() const;
    // Why the lookup could not even start (no thread to be had, too many lookups given up
    // still running); empty when it started. error() is EAI_SYSTEM then.
    const std::string &notStarted() const;
    // The addresses once ready, in getaddrinfo's order; null when none were found.
    const addrinfo *list() const;

    // Lookups given up whose threads still wait on the system's resolver, at most: past it a
    // new name is refused at once, not queued behind them.
    static constexpr int maxAbandoned = 32;

    struct Lookup;

private:
    std::shared_ptr<Lookup> lookup_;
    addrinfo *numeric_ = nullptr;
};

} // namespace serial
