// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/fdio.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

// Bytes are moved by trying the read or write first and calling waitOn() only when nothing moved.
// Qt timers cannot fire inside poll(), so the callers pass slices of 10 ms at most. The descriptor
// has to be non-blocking, or a single read could outlast the deadline. With a negative fd the
// loops are skipped: the readers return nothing and writeToFd() succeeds only for empty data.
void waitOn(int fd, short events, int ms)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    pollfd p{fd, events, 0};
    ::poll(&p, 1, ms);
}

QByteArray readFromFd(int fd, qsizetype count, int timeoutMs)
{
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    char buf[4096];
    while (fd >= 0 && got.size() < count) {
        // Asks for no more than is still missing, so later bytes stay for the next reader: a count
        // of 5000 allows 4096 bytes, then 904.
        const ssize_t n =
            ::read(fd, buf, size_t(std::min<qsizetype>(qsizetype(sizeof buf), count - got.size())));
        if (n > 0) {
            got.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Tested only after a read that brought nothing, so a timeout of 0 still collects what is
        // already waiting.
        if (deadline.hasExpired())
            break;
        waitOn(fd, POLLIN, int(std::min<qint64>(10, deadline.remainingTime())));
    }
    return got;
}

QByteArray readFromFdUntilQuiet(int fd, int quietMs, int timeoutMs)
{
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    QDeadlineTimer quiet(quietMs);
    char buf[4096];
    while (fd >= 0 && !deadline.hasExpired() && !quiet.hasExpired()) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, n);
            // Each arrival restarts the quiet period; the deadline alone bounds a line that never
            // falls silent.
            quiet.setRemainingTime(quietMs);
            continue;
        }
        waitOn(fd, POLLIN, 5);
    }
    return got;
}

bool writeToFd(int fd, QByteArrayView data, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    qsizetype done = 0;
    while (fd >= 0 && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // A full buffer or an interrupted call is tried again until the deadline; other errors end
        // the write at once.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        waitOn(fd, POLLOUT, 5);
        ::usleep(1000); // a full pty can report POLLOUT while write says EAGAIN
    }
    return done == data.size();
}
