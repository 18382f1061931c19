#include "ptypair.h"

#include "vdev_pty.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

static void waitOn(int fd, short events, int ms)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    pollfd p{fd, events, 0};
    ::poll(&p, 1, ms);
}

PtyPair::PtyPair()
{
    if (!openRawPty(master_, slave_, slavePath_, &error_))
        return;
    fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    closeSlave();
    closeMaster();
}

QByteArray PtyPair::readMaster(qsizetype count, int timeoutMs)
{
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    char buf[4096];
    while (master_ >= 0 && got.size() < count) {
        const ssize_t n = ::read(
            master_, buf, size_t(std::min<qsizetype>(qsizetype(sizeof buf), count - got.size())));
        if (n > 0) {
            got.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (deadline.hasExpired())
            break;
        waitOn(master_, POLLIN, int(std::min<qint64>(10, deadline.remainingTime())));
    }
    return got;
}

QByteArray PtyPair::readMasterUntilQuiet(int quietMs, int timeoutMs)
{
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    QDeadlineTimer quiet(quietMs);
    char buf[4096];
    while (master_ >= 0 && !deadline.hasExpired() && !quiet.hasExpired()) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, n);
            quiet.setRemainingTime(quietMs);
            continue;
        }
        waitOn(master_, POLLIN, 5);
    }
    return got;
}

bool PtyPair::writeMaster(QByteArrayView data, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    qsizetype done = 0;
    while (master_ >= 0 && done < data.size()) {
        const ssize_t n = ::write(master_, data.data() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        waitOn(master_, POLLOUT, 5);
        ::usleep(1000); // a full pty can report POLLOUT while write says EAGAIN
    }
    return done == data.size();
}

qsizetype PtyPair::fillFromSlave()
{
    if (slave_ < 0)
        return 0;
    static const QByteArray block(256, 'f');
    qsizetype total = 0;
    for (;;) {
        const ssize_t n = ::write(slave_, block.constData(), size_t(block.size()));
        if (n > 0) {
            total += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return total;
    }
}

qsizetype PtyPair::fillUntilFull()
{
    qsizetype filled = 0;
    for (int quiet = 0; quiet < 3;) {
        const qsizetype n = fillFromSlave();
        filled += n;
        quiet = n ? 0 : quiet + 1;
        waitOn(master_, 0, 20);
    }
    return filled;
}

void PtyPair::drainMaster()
{
    char buf[4096];
    while (master_ >= 0 && ::read(master_, buf, sizeof buf) > 0) {
    }
}

void PtyPair::closeMaster()
{
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

void PtyPair::closeSlave()
{
    if (slave_ >= 0)
        ::close(slave_);
    slave_ = -1;
}

ScopedPortsFolder::ScopedPortsFolder()
{
    if (qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
        saved_ = qgetenv("XDG_CONFIG_HOME");
    if (!dir_.isValid())
        return;
    QDir().mkpath(folder());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path()));
}

ScopedPortsFolder::~ScopedPortsFolder()
{
    if (saved_)
        qputenv("XDG_CONFIG_HOME", *saved_);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

QString ScopedPortsFolder::folder() const
{
    return dir_.path() + QStringLiteral("/comterm/ports");
}

bool ScopedPortsFolder::link(int n, const QString &target)
{
    unlink(n);
    const QByteArray path = QFile::encodeName(folder() + QStringLiteral("/COM%1").arg(n));
    return ::symlink(QFile::encodeName(target).constData(), path.constData()) == 0;
}

void ScopedPortsFolder::unlink(int n)
{
    ::unlink(QFile::encodeName(folder() + QStringLiteral("/COM%1").arg(n)).constData());
}
