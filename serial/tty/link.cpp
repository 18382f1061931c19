// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/tty/link.h"

#include "serial/tty/heldclose.h"
#include "serial/tty/ptydetect.h"
#include "serial/tty/settings.h"
#include "serial/tty/termios2rate.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace serial {

bool IoctlModemLineCalls::setLine(int fd, ModemLine line, bool on)
{
    int bits = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
    return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

namespace {

// ", open in process 1234 (picocom)" for a refusal's detail, when the holder can be seen.
QString holdersOf(const QString &device, int ownFd, QList<qint64> *pids)
{
    const QString who = openersOf(device, ownFd, pids);
    return who.isEmpty() ? QString() : QStringLiteral(", open in ") + who;
}

// A tty someone else marked exclusive (TIOCEXCL), told alike whether the kernel refused the open
// (any user but root) or the mark was read after it (root passes the mark).
QString inExclusiveUse(const QString &device, int ownFd, QList<qint64> *pids)
{
    return QStringLiteral("device %1 is busy (in exclusive use%2)")
        .arg(device, holdersOf(device, ownFd, pids));
}

QString lockedBy(const QString &device, const QString &holder)
{
    return QStringLiteral("device %1 is busy (locked by %2 in %3)")
        .arg(device, holder, lockFilePath(device));
}

// The kind and detail of a failed open(2) of device.
std::pair<PortError, QString> openFailure(int err, const QString &device)
{
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return {PortError::NotFound, QStringLiteral("device %1 does not exist").arg(device)};
    case EACCES:
    case EPERM:
        return {PortError::PermissionDenied, QStringLiteral("permission denied on %1").arg(device)};
    default:
        return {PortError::IoError,
                QStringLiteral("cannot open %1: %2").arg(device, errnoText(err))};
    }
}

IoctlModemLineCalls realLines;

} // namespace

TtyLink::TtyLink(const QString &device, ModemLineCalls *lines)
    : device_(device), lines_(lines ? lines : &realLines)
{
}

std::unique_ptr<TtyLink> TtyLink::open(const Request &request, const Options &options,
                                       Failure &failure)
{
    const QString &device = request.device;
    if (isPtyMultiplexer(device)) {
        failure.set(PortError::NotATty,
                    QStringLiteral("%1 leads to the pseudo-terminal multiplexer, not a serial port")
                        .arg(device));
        return nullptr;
    }
    qint64 lockPid = 0;
    if (const QString holder = lockFileHolder(device, &lockPid); !holder.isEmpty()) {
        if (lockPid)
            failure.holders = {lockPid};
        failure.set(PortError::Busy, lockedBy(device, holder));
        return nullptr;
    }
    if (!possible(request.settings, failure))
        return nullptr;
    std::unique_ptr<TtyLink> link(new TtyLink(device, options.modemLineCalls));
    termios asked{};
    if (!link->openExclusive(failure) || !link->applySettings(request.settings, asked, failure) ||
        !link->verifySettings(request.settings, asked, failure))
        return nullptr; // the descriptor closes with the link

    // A pty (and some adapters) refuses the modem-line calls; that is no reason to fail.
    link->setModemLine(ModemLine::Dtr, request.dtr);
    link->setModemLine(ModemLine::Rts, request.rts);

    // Last, so that a failure above leaves no lock file behind.
    QString holder;
    if (qint64 pid = 0; !link->lockFile_.take(device, &holder, &pid)) {
        if (pid)
            failure.holders = {pid};
        failure.set(PortError::Busy, lockedBy(device, holder));
        return nullptr;
    }
    tcflush(link->fd_, TCIOFLUSH);
    return link;
}

bool TtyLink::openExclusive(Failure &failure)
{
    const QByteArray path = device_.toLocal8Bit();
    fd_ = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int err = errno;
        // A tty's open meets EBUSY when another holder marked it exclusive.
        if (err == EBUSY)
            return failure.set(PortError::Busy, inExclusiveUse(device_, -1, &failure.holders));
        const auto [kind, why] = openFailure(err, device_);
        return failure.set(kind, why);
    }
    if (!isatty(fd_))
        return failure.set(PortError::NotATty,
                           QStringLiteral("%1 is not a terminal device").arg(device_));
    // A tty someone else marked exclusive is theirs: root would pass the mark, and our close
    // would then clear it under its holder.
    if (int excl = 0; ioctl(fd_, TIOCGEXCL, &excl) == 0 && excl != 0)
        return failure.set(PortError::Busy, inExclusiveUse(device_, fd_, &failure.holders));
    // Root passes TIOCEXCL, so the advisory lock is what keeps a second user out.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        const QString holders = holdersOf(device_, fd_, &failure.holders);
        return failure.set(err == EWOULDBLOCK ? PortError::Busy : PortError::IoError,
                           err == EWOULDBLOCK
                               ? QStringLiteral("device %1 is busy (held by another program%2)")
                                     .arg(device_, holders)
                               : QStringLiteral("cannot lock %1: %2").arg(device_, errnoText(err)));
    }
    if (ioctl(fd_, TIOCEXCL) != 0) {
        const int err = errno;
        return failure.set(
            PortError::IoError,
            QStringLiteral("cannot get exclusive use of %1: %2").arg(device_, errnoText(err)));
    }
    marked_ = true;
    return true;
}

bool TtyLink::applySettings(const PortSettings &settings, termios &asked, Failure &failure)
{
    // Our flags over what the driver holds beyond them (c_line, the rest of c_cc).
    if (tcgetattr(fd_, &asked) != 0) {
        const int err = errno;
        return failure.set(
            PortError::IoError,
            QStringLiteral("cannot read the settings of %1: %2").arg(device_, errnoText(err)));
    }
    buildTermios(settings, asked);
    // When a call would change nothing on the device, yet asks for something the device cannot
    // hold, tcsetattr reports EINVAL (no part of the request honoured). A pty always holds
    // 8 data bits without parity, so a second open with 5M1.5 or 7E2 gets it. The read-back
    // names what the device did not take.
    if (tcsetattr(fd_, TCSANOW, &asked) != 0 && errno != EINVAL) {
        const int err = errno;
        return failure.set(
            PortError::SettingRefused,
            QStringLiteral("settings refused by %1: %2").arg(device_, errnoText(err)));
    }
    if (setCustomRate(fd_, settings.rate) != 0) {
        const int err = errno;
        return failure.set(PortError::SettingRefused,
                           QStringLiteral("rate %1 refused by %2: %3")
                               .arg(settings.rate)
                               .arg(device_, errnoText(err)),
                           {SettingField::Rate});
    }
    return true;
}

bool TtyLink::verifySettings(const PortSettings &settings, const termios &asked, Failure &failure)
{
    // tcsetattr succeeds when any part was taken: the read-back is the real answer.
    termios got{};
    int inRate = 0, outRate = 0;
    if (tcgetattr(fd_, &got) != 0 || readRate(fd_, &inRate, &outRate) != 0) {
        const int err = errno;
        return failure.set(
            PortError::IoError,
            QStringLiteral("cannot read back the settings of %1: %2").arg(device_, errnoText(err)));
    }
    const bool pty = isPseudoTerminal(fd_);
    QList<SettingField> refusedSettings;
    QString refused = termiosMismatch(asked, got, pty, &refusedSettings);
    if (!rateTaken(settings.rate, outRate) || !rateTaken(settings.rate, inRate)) {
        refusedSettings.prepend(SettingField::Rate);
        const QString rate = QStringLiteral("rate %1 (reads back %2/%3)")
                                 .arg(settings.rate)
                                 .arg(inRate)
                                 .arg(outRate);
        refused = refused.isEmpty() ? rate : rate + QStringLiteral(", ") + refused;
    }
    if (!refused.isEmpty())
        return failure.set(PortError::SettingRefused,
                           QStringLiteral("settings refused by %1: %2").arg(device_, refused),
                           refusedSettings);
    return true;
}

TtyLink::~TtyLink()
{
    if (fd_ >= 0)
        close(End::Lost);
}

bool TtyLink::take(QByteArray &in, qsizetype max)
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

int TtyLink::queued()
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

PortLink::Put TtyLink::put(unsigned char b)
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

bool TtyLink::waitWritable(int ms)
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

void TtyLink::setModemLine(ModemLine line, bool on)
{
    lines_->setLine(fd_, line, on);
}

void TtyLink::close(End how)
{
    // A pty's queue always reads empty, and flushing its output would take back bytes the
    // other end has not read yet; so only what is still queued after the drain is dropped.
    if (how != End::Lost)
        tcflush(fd_, how == End::Drained ? TCIFLUSH : TCIOFLUSH);
    // A USB serial adapter on its way out fails writes (ENODEV) a moment before its driver
    // hangs the tty up. Closing then waits the tty's closing time (30 s) for output that can no
    // longer go, and holds the tty meanwhile, so the hang-up and the unplug wait as long; once
    // hung up, the close is immediate. A link lost any other way is hung up already, or is
    // given a second.
    if (how == End::Lost && !lostReason().isEmpty()) {
        pollfd p{fd_, 0, 0}; // a hang-up is reported whatever is asked
        while (::poll(&p, 1, 1000) < 0 && errno == EINTR) {
        }
    }
    // TIOCEXCL stays on the tty after close (a pty's tty outlives our descriptor). Once set it
    // is ours: a port someone else had marked was refused. On a hung-up line it fails with EIO;
    // the flag then goes with the tty, freed once its last descriptor closes.
    if (marked_)
        ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
    // What is still queued now is dropped; a queue that a flush did not empty is not waited for.
    if (int left = 0; how != End::Drained && ioctl(fd_, TIOCOUTQ, &left) == 0 && left > 0)
        closeWithin(fd_, 100);
    else
        ::close(fd_);
    fd_ = -1;
    marked_ = false;
    lockFile_.release();
}

} // namespace serial
