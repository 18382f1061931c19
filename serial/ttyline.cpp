// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/ttyline.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace serial {

namespace {

void wakeOnly(int) {}

// The signal that ends a close's wait for output that cannot go; 0 when none can be had (the
// program gave it a handler of its own).
int closeWakeSignal()
{
    static const int signal = [] {
        const int sig = SIGRTMIN + 1;
        struct sigaction old
        {
        };
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
            return 0;
        struct sigaction sa
        {
        };
        sa.sa_handler = wakeOnly;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // interrupt, do not restart
        return sigaction(sig, &sa, nullptr) == 0 ? sig : 0;
    }();
    return signal;
}

// Closes fd; should the close still wait after ms, the wait is interrupted (the descriptor
// goes all the same). A tty's last close waits, up to its closing time of 30 s, until its
// output has gone; usb-serial drivers have no output buffer that a flush empties, so with the
// adapter's output held (CTS off, XOFF) the close would wait all of it.
void closeWithin(int fd, int ms)
{
    const int sig = closeWakeSignal();
    if (sig == 0) {
        ::close(fd);
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
    const pthread_t self = pthread_self();
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        // Repeated: a signal that comes before the close waits is lost on it.
        for (auto wait = std::chrono::milliseconds(ms);
             !cv.wait_for(lock, wait, [&] { return closed; }); wait = std::chrono::milliseconds(50))
            pthread_kill(self, sig);
    });
    ::close(fd);
    {
        const std::lock_guard lock(m);
        closed = true;
    }
    cv.notify_one();
    watchdog.join();
}

} // namespace

TtyLine::~TtyLine()
{
    if (fd_ >= 0)
        close(End::Lost);
}

bool TtyLine::take(QByteArray &in, qsizetype max)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return true;
    // A hung-up line (adapter pulled, pty master closed) says EOF or EIO at every read from
    // now on; whatever it still holds is taken first, however much.
    const bool hungUp = p.revents & (POLLERR | POLLHUP | POLLNVAL);
    char buf[4096];
    qsizetype room = hungUp ? qsizetype(1) << 30 : max;
    while (room > 0) {
        const size_t want = size_t(std::min<qsizetype>(room, sizeof buf));
        const ssize_t n = ::read(fd_, buf, want);
        if (n > 0) {
            in.append(buf, n);
            room -= n;
            // A short read emptied the queue: what comes now waits for the next poll, and a
            // hung-up line is read to its end.
            if (!hungUp && size_t(n) < want)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // With VMIN 0 a read of 0 is an empty queue (another reader may have taken the bytes).
        if (n == 0 || errno == EAGAIN)
            break;
        lose(errnoText(errno));
        return false;
    }
    if (hungUp) {
        lose(QStringLiteral("hung up"));
        return false;
    }
    return true;
}

int TtyLine::queued()
{
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0) {
        lose(errnoText(errno));
        return -1;
    }
    // cdc_acm counts each write buffer under way as full (20 packets, 10 KiB at high speed,
    // for one byte in it), which would hold every byte until the one before it is gone; no queue
    // holds more than was written into it since it last read empty.
    if (queued <= 0)
        sentSinceEmpty_ = 0;
    return std::min(queued, sentSinceEmpty_);
}

PortLine::Put TtyLine::put(unsigned char b)
{
    for (;;) {
        const ssize_t n = ::write(fd_, &b, 1);
        if (n == 1) {
            ++sentSinceEmpty_;
            return Put::Taken;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            lose(errnoText(errno));
            return Put::Lost;
        }
        return Put::Full;
    }
}

bool TtyLine::waitWritable(int ms)
{
    pollfd p{fd_, POLLOUT, 0};
    const int r = ::poll(&p, 1, ms);
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        lose(QStringLiteral("hung up"));
        return false;
    }
    // Should POLLOUT come while write still says EAGAIN (a pty near full can), pause rather
    // than spin.
    if (r > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void TtyLine::setModemLine(ModemLines &lines, ModemLines::Line line, bool on)
{
    lines.setLine(fd_, line, on);
}

void TtyLine::close(End how)
{
    // A pty's queue always reads empty, and flushing its output would take back bytes the
    // other end has not read yet; so only what is still queued after the drain is dropped.
    if (how != End::Lost)
        tcflush(fd_, how == End::Drained ? TCIFLUSH : TCIOFLUSH);
    // A USB serial adapter on its way out fails writes (ENODEV) a moment before its driver
    // hangs the tty up. Closing then waits the tty's closing time (30 s) for output that can no
    // longer go, and holds the tty meanwhile, so the hang-up and the unplug wait as long; once
    // hung up, the close is immediate. A line lost any other way is hung up already, or is
    // given a second.
    if (how == End::Lost && !lostReason().isEmpty()) {
        pollfd p{fd_, 0, 0}; // a hang-up is reported whatever is asked
        while (::poll(&p, 1, 1000) < 0 && errno == EINTR) {
        }
    }
    // TIOCEXCL stays on the tty after close (a pty's tty outlives our descriptor). An open
    // port's mark is ours: a port someone else had marked was refused. On a hung-up line it
    // fails with EIO; the flag then goes with the tty, freed once its last descriptor closes.
    ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
    // What is still queued now is dropped; a queue that a flush did not empty is not waited for.
    if (int left = 0; how != End::Drained && ioctl(fd_, TIOCOUTQ, &left) == 0 && left > 0)
        closeWithin(fd_, 100);
    else
        ::close(fd_);
    fd_ = -1;
}

} // namespace serial
