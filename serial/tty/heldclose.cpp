// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/tty/heldclose.h"

#include <csignal>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace serial {

// usb-serial drivers have no output buffer that a flush empties, so with an adapter's output
// held (CTS off, XOFF) its close would wait all of the closing time. The wait is a signal's to
// end: the kernel stops waiting for a tty's output once a signal is pending for the closing
// thread. The signal is a real-time one that nobody else has claimed,
// chosen at the first held close and checked at every one after (a library that takes it later
// keeps it, and the close claims another); the closing thread's mask is opened to it for the
// close. A POSIX timer aimed at the closing thread sends it, repeatedly, since one sent before
// the close begins to wait is spent on nothing; a timer needs no thread, so a process at its
// limit of threads still closes in time. Other ways were weighed: a fixed signal borrows what
// the program or a library may own; a close in a thread of its own that may outlive the wait
// holds the tty (and a reopen of it) for the closing time, and needs a thread; changing
// closing_wait (TIOCSSERIAL) needs CAP_SYS_ADMIN.
namespace {

void wakeOnly(int) {}

bool isOurs(int sig)
{
    struct sigaction now
    {
    };
    return sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
           now.sa_handler == wakeOnly;
}

// Ours, or 0 when every real-time signal has a handler or is ignored.
int wakeSignal()
{
    static std::mutex mutex;
    static int ours = 0;
    const std::lock_guard lock(mutex);
    if (ours != 0 && isOurs(ours))
        return ours;
    // From the top: libraries that take one usually take the lowest.
    for (int sig = SIGRTMAX; sig >= SIGRTMIN; --sig) {
        struct sigaction old
        {
        };
        if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
            old.sa_handler != SIG_DFL)
            continue;
        struct sigaction sa
        {
        };
        sa.sa_handler = wakeOnly;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // interrupt, do not restart
        if (sigaction(sig, &sa, nullptr) == 0) {
            ours = sig;
            return sig;
        }
    }
    ours = 0;
    return 0;
}

} // namespace

void closeWithin(int fd, int ms)
{
    const int sig = wakeSignal();
    if (sig == 0) {
        ::close(fd);
        return;
    }
    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = sig;
    ev._sigev_un._tid = gettid();
    timer_t timer{};
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) {
        ::close(fd);
        return;
    }
    sigset_t wake, before;
    sigemptyset(&wake);
    sigaddset(&wake, sig);
    pthread_sigmask(SIG_UNBLOCK, &wake, &before);
    itimerspec when{};
    when.it_value.tv_sec = ms / 1000;
    when.it_value.tv_nsec = long(ms % 1000) * 1000000;
    when.it_interval.tv_nsec = 50 * 1000000L;
    timer_settime(timer, 0, &when, nullptr);
    ::close(fd);
    timer_delete(timer);
    // A signal the timer sent as the close ended is taken here, while the handler is ours,
    // rather than left pending for a mask the thread restores.
    if (sigismember(&before, sig)) {
        timespec none{};
        while (sigtimedwait(&wake, nullptr, &none) == sig) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace serial
