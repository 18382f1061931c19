// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remote/resolver.h"

#include <algorithm>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace serial {

// Name lookups, which may take seconds, run on threads of their own so the connect can keep
// the window alive and give up in time. At most maxThreads run at once, a name asked again
// while its lookup runs waits for that one, and a lookup given up before it started is dropped:
// connects given up one after another do not pile up threads and their sockets. The threads
// are detached and what they share is never freed, so a lookup still running at exit neither
// holds the exit up nor touches freed memory.
struct Addresses::Lookup
{
    std::string name, service;
    int askers = 0;
    bool started = false;
    bool done = false;
    int error = 0;
    addrinfo *result = nullptr;
    ~Lookup()
    {
        if (result)
            freeaddrinfo(result);
    }
};

namespace {

class Resolver
{
public:
    static Resolver &instance()
    {
        static Resolver *const resolver = new Resolver; // never freed: see above
        return *resolver;
    }

    std::shared_ptr<Addresses::Lookup> ask(const std::string &name, const std::string &service)
    {
        const std::lock_guard lock(mutex_);
        for (const std::shared_ptr<Addresses::Lookup> &l : lookups_)
            if (l->name == name && l->service == service) {
                ++l->askers;
                return l;
            }
        auto l = std::make_shared<Addresses::Lookup>();
        l->name = name;
        l->service = service;
        l->askers = 1;
        lookups_.push_back(l);
        if (running_ < maxThreads) {
            ++running_;
            std::thread([this] { work(); }).detach();
        }
        return l;
    }
    bool done(const Addresses::Lookup &l)
    {
        const std::lock_guard lock(mutex_);
        return l.done;
    }
    void giveUp(const std::shared_ptr<Addresses::Lookup> &l)
    {
        const std::lock_guard lock(mutex_);
        if (--l->askers == 0 && !l->started)
            std::erase(lookups_, l);
    }

private:
    static constexpr int maxThreads = 4;

    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto next = std::find_if(lookups_.begin(), lookups_.end(),
                                           [](const auto &l) { return !l->started; });
            if (next == lookups_.end()) {
                --running_;
                return;
            }
            const std::shared_ptr<Addresses::Lookup> l = *next;
            l->started = true;
            lock.unlock();
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
            addrinfo *result = nullptr;
            const int error = getaddrinfo(l->name.c_str(), l->service.c_str(), &hints, &result);
            lock.lock();
            l->error = error;
            l->result = error == 0 ? result : nullptr;
            l->done = true;
            std::erase(lookups_, l);
        }
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<Addresses::Lookup>> lookups_; // waiting or running
    int running_ = 0;
};

} // namespace

Addresses::Addresses(const std::string &name, const std::string &service)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    // An address needs no resolver: answered at once, without a thread.
    if (getaddrinfo(name.c_str(), service.c_str(), &hints, &numeric_) == 0)
        return;
    numeric_ = nullptr;
    lookup_ = Resolver::instance().ask(name, service);
}

Addresses::~Addresses()
{
    if (numeric_)
        freeaddrinfo(numeric_);
    if (lookup_ && !Resolver::instance().done(*lookup_))
        Resolver::instance().giveUp(lookup_);
}

bool Addresses::ready() const
{
    return !lookup_ || Resolver::instance().done(*lookup_);
}

int Addresses::error() const
{
    return lookup_ ? lookup_->error : 0;
}

const addrinfo *Addresses::list() const
{
    return numeric_ ? numeric_ : lookup_->result;
}

} // namespace serial
