#include "ptypair.h"

#include "fdio.h"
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
    return readFromFd(master_, count, timeoutMs);
}

QByteArray PtyPair::readMasterUntilQuiet(int quietMs, int timeoutMs)
{
    return readFromFdUntilQuiet(master_, quietMs, timeoutMs);
}

bool PtyPair::writeMaster(QByteArrayView data, int timeoutMs)
{
    return writeToFd(master_, data, timeoutMs);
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
