// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remote/resolver.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <vector>

namespace serial {

// Name lookups, which may take seconds, run on threads of their own so the connect can keep
// the window alive and give up in time. getaddrinfo cannot be stopped once it runs (nor can
// getaddrinfo_a's requests, which gai_cancel takes back only before they start), and a
// resolver library of its own (c-ares) would bypass the system's name service switch: no
// mDNS names of boards (.local), no myhostname, no LDAP hosts. So every lookup somebody waits
// for gets a thread at once, never a place in a queue behind lookups given up, which may wait
// the resolver's whole timeout for nobody. A name asked again while its lookup runs shares
// it, so an operator who retries one port adds no thread. Lookups given up keep their thread
// until the resolver answers; past maxAbandoned of them a new name is refused at once with a
// reason, so connects given up one after another cannot pile up threads without bound. The
// threads are detached and the pool is never freed, so a lookup still running at exit neither
// holds the exit up nor touches freed memory.
struct HostLookup::Lookup
{
    std::string name, service;
    int askers = 0;
    bool done = false;
    int error = 0;
    std::string notStarted;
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

    std::shared_ptr<HostLookup::Lookup> ask(const std::string &name, const std::string &service)
    {
        const std::lock_guard lock(mutex_);
        for (const std::shared_ptr<HostLookup::Lookup> &l : running_)
            if (l->name == name && l->service == service) {
                if (l->askers++ == 0)
                    --abandoned_;
                return l;
            }
        auto l = std::make_shared<HostLookup::Lookup>();
        l->name = name;
        l->service = service;
        l->askers = 1;
        if (abandoned_ >= HostLookup::maxAbandoned) {
            refuse(*l, std::to_string(abandoned_) +
                           " lookups given up are still waiting on the system's resolver");
            return l;
        }
        // A small stack: getaddrinfo needs little, and lookups given up may stay a while.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attr, std::size_t(1) << 20);
        auto *own = new std::shared_ptr<HostLookup::Lookup>(l);
        pthread_t thread;
        const int err = pthread_create(&thread, &attr, &Resolver::work, own);
        pthread_attr_destroy(&attr);
        if (err != 0) {
            delete own;
            refuse(*l,
                   std::string("no thread could be started for it (") + std::strerror(err) + ")");
            return l;
        }
        running_.push_back(l);
        return l;
    }
    bool done(const HostLookup::Lookup &l)
    {
        const std::lock_guard lock(mutex_);
        return l.done;
    }
    void giveUp(const std::shared_ptr<HostLookup::Lookup> &l)
    {
        const std::lock_guard lock(mutex_);
        if (--l->askers == 0 && !l->done)
            ++abandoned_;
    }

private:
    static void refuse(HostLookup::Lookup &l, std::string why)
    {
        l.error = EAI_SYSTEM;
        l.notStarted = std::move(why);
        l.done = true;
    }

    static void *work(void *arg)
    {
        const std::unique_ptr<std::shared_ptr<HostLookup::Lookup>> own(
            static_cast<std::shared_ptr<HostLookup::Lookup> *>(arg));
        HostLookup::Lookup &l = **own;
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
        addrinfo *result = nullptr;
        const int error = getaddrinfo(l.name.c_str(), l.service.c_str(), &hints, &result);
        Resolver &r = instance();
        const std::lock_guard lock(r.mutex_);
        l.error = error;
        l.result = error == 0 ? result : nullptr;
        l.done = true;
        if (l.askers == 0)
            --r.abandoned_;
        std::erase(r.running_, *own);
        return nullptr;
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<HostLookup::Lookup>> running_;
    int abandoned_ = 0; // running with nobody waiting
};

} // namespace

HostLookup::HostLookup(const std::string &name, const std::string &service)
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

HostLookup::~HostLookup()
{
    if (numeric_)
        freeaddrinfo(numeric_);
    if (lookup_)
        Resolver::instance().giveUp(lookup_);
}

bool HostLookup::ready() const
{
    return !lookup_ || Resolver::instance().done(*lookup_);
}

int HostLookup::error() const
{
    return lookup_ ? lookup_->error : 0;
}

const std::string &HostLookup::notStarted() const
{
    static const std::string none;
    return lookup_ ? lookup_->notStarted : none;
}

const addrinfo *HostLookup::list() const
{
    return numeric_ ? numeric_ : lookup_->result;
}

} // namespace serial
