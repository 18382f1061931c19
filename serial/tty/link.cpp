// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/tty/link.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace serial {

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
    // TIOCEXCL stays on the tty after close (a pty's tty outlives our descriptor). An open
    // port's mark is ours: a port someone else had marked was refused. On a hung-up line it
    // fails with EIO; the flag then goes with the tty, freed once its last descriptor closes.
    ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

} // namespace serial
