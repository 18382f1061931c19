// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/portlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serial {

namespace {

enum class LockState { None, Unreadable, Stale, Ours, Held };

struct LockRead
{
    LockState state = LockState::None;
    qint64 pid = 0;
};

bool isAlive(qint64 pid)
{
    // EPERM: the process exists but belongs to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

LockRead readLock(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {errno == ENOENT ? LockState::None : LockState::Unreadable};
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n < 0)
        return {LockState::Unreadable};
    const qint64 pid = lockFilePid(QByteArray(buf, n));
    if (pid == 0)
        return {LockState::Stale};
    if (pid == ::getpid())
        return {LockState::Ours, pid};
    return {isAlive(pid) ? LockState::Held : LockState::Stale, pid};
}

QString processText(qint64 pid)
{
    return QStringLiteral("process ") + describeProcess(pid);
}

QString realDevice(const QString &device)
{
    const QString real = QFileInfo(device).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(device) : real;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The usual format: the pid right-aligned in ten characters, then a newline.
QByteArray lockContent()
{
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", long(::getpid()));
    return QByteArray(text);
}

} // namespace

QString describeProcess(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    const QString name = comm.open(QIODevice::ReadOnly)
                             ? QString::fromLocal8Bit(comm.readAll().trimmed())
                             : QString();
    return name.isEmpty() ? QString::number(pid) : QStringLiteral("%1 (%2)").arg(pid).arg(name);
}

qint64 lockFilePid(const QByteArray &content)
{
    const QByteArray text = content.trimmed();
    const bool decimal = !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](char c) {
        return c >= '0' && c <= '9';
    });
    qint64 pid = 0;
    if (decimal && text.size() <= 10) {
        pid = text.toLongLong();
    } else if (content.size() == qsizetype(sizeof(qint32))) {
        // Some old programs write the pid as a binary int.
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), sizeof binary);
        pid = binary;
    }
    return pid > 0 && pid <= 0x7fffffff ? pid : 0;
}

QString lockFolder()
{
    const QString dir = qEnvironmentVariable("COMTERM_LOCK_DIR");
    if (!dir.isEmpty())
        return QDir::cleanPath(dir);
    if (QFileInfo(QStringLiteral("/run/lock")).isDir())
        return QStringLiteral("/run/lock");
    return QStringLiteral("/var/lock");
}

QString lockFilePath(const QString &device)
{
    return lockFolder() + QStringLiteral("/LCK..") + QFileInfo(realDevice(device)).fileName();
}

QString lockFileHolder(const QString &device, qint64 *pid)
{
    const QString path = lockFilePath(device);
    const LockRead lock = readLock(path);
    if (lock.state == LockState::Stale)
        ::unlink(QFile::encodeName(path).constData()); // a folder we cannot write keeps it
    const bool held = lock.state == LockState::Held;
    if (pid)
        *pid = held ? lock.pid : 0;
    return held ? processText(lock.pid) : QString();
}

QString openersOf(const QString &device, int ownFd, QList<qint64> *pidsSeen)
{
    const QByteArray wanted = QFile::encodeName(realDevice(device));
    const qint64 self = ::getpid();
    QStringList found;
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : pids) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        const QStringList fds = QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : fds) {
            if (pid == self && fd.toInt() == ownFd)
                continue;
            char target[4096];
            const QByteArray link = QFile::encodeName(fdDir + QLatin1Char('/') + fd);
            const ssize_t n = ::readlink(link.constData(), target, sizeof target);
            if (n > 0 && QByteArrayView(target, n) == wanted) {
                if (pidsSeen)
                    pidsSeen->append(pid);
                found << (pid == self ? QStringLiteral("this program (process %1)").arg(pid)
                                      : processText(pid));
                break;
            }
        }
    }
    return found.join(QStringLiteral(", "));
}

PortLockFile::~PortLockFile()
{
    release();
}

bool PortLockFile::take(const QString &device, QString *holder, qint64 *holderPid)
{
    release();
    const QString path = lockFilePath(device);
    const QByteArray target = QFile::encodeName(path);
    // Written aside and linked into place, so no other program ever reads a half-written file
    // (and takes it for stale).
    const QByteArray temp =
        QFile::encodeName(lockFolder() + QStringLiteral("/LTMP.") + QString::number(::getpid()));
    const int fd =
        ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return true; // no lock folder we may write
    const bool written = writeAll(fd, lockContent()) && ::fchmod(fd, 0644) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(temp.constData());
        return true;
    }
    // A stale lock or one of ours is replaced; one pass for that, one for a race lost to
    // another program replacing it too.
    bool taken = false;
    for (int pass = 0; pass < 3 && !taken; ++pass) {
        if (::link(temp.constData(), target.constData()) == 0) {
            taken = true;
            break;
        }
        if (errno != EEXIST)
            break; // a file system without hard links: go on without a lock file
        const LockRead other = readLock(path);
        if (other.state == LockState::Held) {
            ::unlink(temp.constData());
            if (holder)
                *holder = processText(other.pid);
            if (holderPid)
                *holderPid = other.pid;
            return false;
        }
        if (other.state == LockState::Unreadable)
            break;
        ::unlink(target.constData());
    }
    ::unlink(temp.constData());
    if (taken)
        path_ = path;
    return true;
}

void PortLockFile::release()
{
    if (path_.isEmpty())
        return;
    if (readLock(path_).state == LockState::Ours)
        ::unlink(QFile::encodeName(path_).constData());
    path_.clear();
}

} // namespace serial
