// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/ptypair.h"

#include "tests/common/fdio.h"
#include "tools/virtualdevice_pty.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <vector>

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

ScopedFolderVariable::ScopedFolderVariable(const char *name) : name_(name)
{
    if (qEnvironmentVariableIsSet(name))
        saved_ = qgetenv(name);
    if (dir_.isValid())
        qputenv(name, QFile::encodeName(dir_.path()));
}

ScopedFolderVariable::~ScopedFolderVariable()
{
    if (saved_)
        qputenv(name_.constData(), *saved_);
    else
        qunsetenv(name_.constData());
}

bool ScopedFolderVariable::link(const QString &entry, const QString &target)
{
    unlink(entry);
    const QByteArray at = QFile::encodeName(path() + QLatin1Char('/') + entry);
    return ::symlink(QFile::encodeName(target).constData(), at.constData()) == 0;
}

void ScopedFolderVariable::unlink(const QString &entry)
{
    ::unlink(QFile::encodeName(path() + QLatin1Char('/') + entry).constData());
}

namespace {

// Tests never touch the host's lock folder nor number its adapters: each test process gets
// empty temporary folders for them, unless the environment already names others.
struct HostIsolation
{
    HostIsolation()
    {
        for (const char *name :
             {"COMTERM_LOCK_DIR", "COMTERM_SERIAL_BY_ID", "COMTERM_SERIAL_BY_PATH"})
            if (qEnvironmentVariableIsEmpty(name))
                folders.push_back(std::make_unique<ScopedFolderVariable>(name));
    }
    std::vector<std::unique_ptr<ScopedFolderVariable>> folders;
};

const HostIsolation hostIsolation;

} // namespace

ScopedPortsFolder::ScopedPortsFolder()
{
    if (isValid())
        QDir().mkpath(folder());
}

QString ScopedPortsFolder::folder() const
{
    return configHome() + QStringLiteral("/comterm/ports");
}

bool ScopedPortsFolder::link(int n, const QString &target)
{
    return home_.link(QStringLiteral("comterm/ports/COM%1").arg(n), target);
}

void ScopedPortsFolder::unlink(int n)
{
    home_.unlink(QStringLiteral("comterm/ports/COM%1").arg(n));
}
