// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/tty/lockfile.h"

#include "serial/system/records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serial {

namespace {

enum class LockState { None, Stale, Ours, Held };

// What is at a lock file's path now. For Stale and Ours, fd is the file judged, left open so
// that only that very file is removed.
struct LockRead
{
    LockState state = LockState::None;
    qint64 pid = 0;
    QString unnamed; // for Held with no pid: why it is taken as held
    int fd = -1;
    StaleLock::Reuse reuse = StaleLock::Reuse::None; // for Stale with a live pid
    QString reusedBy;
};

// An empty lock file this young is another program's, between creating and writing it.
constexpr int emptyLockGraceSeconds = 5;

// A lock file's time and a process's start are read from two clocks of whole seconds at worst
// (the boot time in proc is one; some file systems keep two): a writer that started just before
// its file must not look younger than it.
constexpr double startMarginSeconds = 5;

bool isAlive(qint64 pid)
{
    // EPERM: the process exists but belongs to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

QString realDevice(const QString &device)
{
    const QString real = QFileInfo(device).canonicalFilePath();
    return real.isEmpty() ? QDir::cleanPath(device) : real;
}

LockRead judged(LockState state, qint64 pid = 0)
{
    LockRead lock;
    lock.state = state;
    lock.pid = pid;
    return lock;
}

LockRead heldUnnamed(const QString &why)
{
    LockRead lock = judged(LockState::Held);
    lock.unnamed = why;
    return lock;
}

// A lock whose pid is alive: held, unless the process with that pid now cannot be its writer.
// Only facts decide, never the name: a kernel thread writes no files, and a process that
// started after the file's last change did not write it, unless it has the device open (a
// clock set forward since the file was written must not cost a live holder its lock).
LockRead judgedLive(qint64 pid, const struct stat &file, const QString &device)
{
    const ProcessFacts facts = processFacts(pid);
    StaleLock::Reuse reuse = StaleLock::Reuse::None;
    if (facts.known && facts.kernelThread) {
        reuse = StaleLock::Reuse::KernelThread;
    } else if (facts.known) {
        const double written = double(file.st_mtim.tv_sec) + file.st_mtim.tv_nsec / 1e9;
        if (facts.startedAt > written + startMarginSeconds &&
            !processHolds(pid, QFile::encodeName(realDevice(device))))
            reuse = StaleLock::Reuse::StartedLater;
    }
    if (reuse == StaleLock::Reuse::None)
        return judged(LockState::Held, pid);
    LockRead lock = judged(LockState::Stale, pid);
    lock.reuse = reuse;
    lock.reusedBy = processName(pid);
    return lock;
}

LockRead readLock(const QString &path, const QString &device)
{
    // Whatever was planted there: no FIFO blocks the open, no link is followed, no descriptor
    // leaks into a child.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // A folder that is missing, or that we may not search, shows us no lock.
        if (err == ENOENT || err == ENOTDIR ||
            (err == EACCES &&
             ::access(QFile::encodeName(QFileInfo(path).path()).constData(), X_OK) != 0))
            return {};
        if (err == ELOOP)
            return heldUnnamed(QStringLiteral("a lock file that is a symbolic link"));
        return heldUnnamed(QStringLiteral("a lock file that cannot be read: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(err))));
    }
    LockRead lock;
    struct stat st
    {
    };
    char buf[128];
    ssize_t n = -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        lock = heldUnnamed(QStringLiteral("a lock file that is not a regular file"));
    } else if ((n = ::read(fd, buf, sizeof buf)) < 0) {
        lock = heldUnnamed(QStringLiteral("a lock file that cannot be read: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
    } else {
        const LockContent content = parseLockContent(QByteArrayView(buf, n));
        if (content.kind == LockContent::NoPid) {
            lock = heldUnnamed(QStringLiteral("a lock file with no process id in it"));
        } else if (content.kind == LockContent::Empty) {
            lock = std::abs(::time(nullptr) - st.st_mtime) < emptyLockGraceSeconds
                       ? heldUnnamed(QStringLiteral("an empty lock file, just made"))
                       : judged(LockState::Stale);
        } else if (content.pid == ::getpid()) {
            lock = judged(LockState::Ours, content.pid);
        } else if (!isAlive(content.pid)) {
            lock = judged(LockState::Stale, content.pid);
        } else {
            lock = judgedLive(content.pid, st, device);
        }
    }
    if (lock.state == LockState::Held)
        ::close(fd);
    else
        lock.fd = fd;
    return lock;
}

// Whether the file at path is still the one open on fd.
bool stillAt(const QByteArray &path, int fd)
{
    struct stat open
    {
    }, now{};
    return ::fstat(fd, &open) == 0 && ::lstat(path.constData(), &now) == 0 &&
           open.st_dev == now.st_dev && open.st_ino == now.st_ino;
}

enum class Removal {
    Done,    // removed, or already gone
    Locked,  // its flock is not granted: a live holder keeps it
    Refused, // it stays: the folder keeps us from removing another user's file
};

// Removes the file at path if it is still the one open on fd, and closes fd. Every program
// that replaces a stale lock this way takes the file's flock first and checks under it, so of
// two that judged the same file stale, the second finds it gone and leaves alone the lock
// that the first has put in its place. Locked when the flock is not granted: a live holder
// keeps the flock of its own file (as a program on Qt's serial module does, and we do), so the
// file is held whatever pid it names (one of another pid namespace, say).
Removal removeJudged(const QByteArray &path, int fd)
{
    // Another remover holds it for a moment only.
    bool locked = false;
    for (int tries = 0; tries < 50 && !locked; ++tries) {
        locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked)
            ::usleep(1000);
    }
    Removal result = locked ? Removal::Done : Removal::Locked;
    // A sticky lock folder (/run/lock is one) lets nobody but its owner remove another user's
    // file, and a read-only one lets nobody at all.
    if (locked && stillAt(path, fd) && ::unlink(path.constData()) != 0 && errno != ENOENT)
        result = Removal::Refused;
    ::close(fd);
    return result;
}

QString userName(uint uid)
{
    const passwd *user = ::getpwuid(uid_t(uid));
    return user && user->pw_name ? QString::fromLocal8Bit(user->pw_name) : QString();
}

// What a lock judged stale is, while its file is open on lock.fd.
StaleLock staleOf(const QString &path, const LockRead &lock)
{
    StaleLock stale;
    struct stat st
    {
    };
    if (lock.state == LockState::Stale && lock.fd >= 0 && ::fstat(lock.fd, &st) == 0) {
        stale.path = path;
        stale.pid = lock.pid;
        stale.reuse = lock.reuse;
        stale.reusedBy = lock.reusedBy;
        stale.owner = st.st_uid;
        stale.ownerName = userName(st.st_uid);
    }
    return stale;
}

// Whose stale lock keeps the port, for the refusal's detail.
QString staleText(const StaleLock &stale)
{
    const QString owner =
        stale.ownerName.isEmpty() ? QStringLiteral("uid %1").arg(stale.owner) : stale.ownerName;
    QString why = stale.pid ? QStringLiteral("process %1 is gone").arg(stale.pid)
                            : QStringLiteral("empty and old");
    const QString now = stale.reusedBy.isEmpty() ? QString() : QLatin1Char(' ') + stale.reusedBy;
    if (stale.reuse == StaleLock::Reuse::KernelThread)
        why =
            QStringLiteral("its pid %1 now belongs to the kernel thread%2").arg(stale.pid).arg(now);
    else if (stale.reuse == StaleLock::Reuse::StartedLater)
        why = QStringLiteral("its pid %1 now belongs to%2, a process started after it")
                  .arg(stale.pid)
                  .arg(now.isEmpty() ? QStringLiteral(" another") : now);
    return QStringLiteral("a stale lock file of %1 (%2) that this user may not remove")
        .arg(owner, why);
}

QString processText(qint64 pid)
{
    return QStringLiteral("process ") + describeProcess(pid);
}

QString holderText(const LockRead &lock)
{
    return lock.pid ? processText(lock.pid) : lock.unnamed;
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

// The name of our executable, as a program on Qt's serial module checks it against the process.
QByteArray programName()
{
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
    const QByteArray path = n > 0 ? QByteArray(exe, n) : QByteArray();
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    return name.isEmpty() || name.contains('\n') ? QByteArrayLiteral("comterm") : name;
}

// The pid right-aligned in ten characters and a newline, which every reader takes, then the
// program and the host on lines of their own, which a program on Qt's serial module wants.
QByteArray lockContent()
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || std::strchr(host, '\n'))
        host[0] = '\0';
    return QByteArray(text) + programName() + '\n' + host + '\n';
}

// An unpredictable name for the file written aside, so nothing can be planted there first.
QByteArray temporaryName()
{
    return QFile::encodeName(lockFolder() + QStringLiteral("/LTMP.%1.%2")
                                                .arg(::getpid())
                                                .arg(QRandomGenerator::system()->generate64(), 16,
                                                     16, QLatin1Char('0')));
}

} // namespace

QString describeProcess(qint64 pid)
{
    const QString name = processName(pid);
    return name.isEmpty() ? QString::number(pid) : QStringLiteral("%1 (%2)").arg(pid).arg(name);
}

LockContent parseLockContent(QByteArrayView content)
{
    if (content.isEmpty())
        return {};
    const auto isTextByte = [](char c) {
        return (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\n';
    };
    // Four bytes that are not all digits and blanks are a binary int (a pid below 2^24 has a
    // NUL in it; "1234" is text).
    if (content.size() == qsizetype(sizeof(qint32)) &&
        !std::all_of(content.begin(), content.end(), isTextByte)) {
        qint32 binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        return binary > 0 ? LockContent{LockContent::Pid, binary} : LockContent{LockContent::NoPid};
    }
    qsizetype i = 0;
    while (i < content.size() &&
           (content[i] == ' ' || content[i] == '\t' || content[i] == '\n' || content[i] == '\r'))
        ++i;
    if (i == content.size())
        return {LockContent::NoPid}; // blanks only: written, yet no pid
    qint64 pid = 0;
    const qsizetype first = i;
    for (; i < content.size() && content[i] >= '0' && content[i] <= '9' && i - first < 11; ++i)
        pid = pid * 10 + (content[i] - '0');
    const bool digitsEnd = i == content.size() || content[i] < '0' || content[i] > '9';
    if (i == first || !digitsEnd || pid <= 0 || pid > 0x7fffffff)
        return {LockContent::NoPid};
    return {LockContent::Pid, pid};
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
    const QString real = realDevice(device);
    static const QString dev = QStringLiteral("/dev/");
    QString name = real.startsWith(dev) ? real.mid(dev.size()) : QFileInfo(real).fileName();
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return lockFolder() + QStringLiteral("/LCK..") + name;
}

QString lockFileHolder(const QString &device, qint64 *pid)
{
    const LockRead lock = readLock(lockFilePath(device), device);
    if (lock.fd >= 0)
        ::close(lock.fd);
    const bool held = lock.state == LockState::Held;
    if (pid)
        *pid = held ? lock.pid : 0;
    return held ? holderText(lock) : QString();
}

StaleLock staleLockFile(const QString &device)
{
    const QString path = lockFilePath(device);
    const LockRead lock = readLock(path, device);
    const StaleLock stale = staleOf(path, lock);
    if (lock.fd >= 0)
        ::close(lock.fd);
    return stale;
}

QString openersOf(const QString &device, int ownFd, QList<qint64> *pidsSeen)
{
    const qint64 self = ::getpid();
    QStringList found;
    for (const qint64 pid : processesHolding(QFile::encodeName(realDevice(device)), ownFd)) {
        if (pidsSeen)
            pidsSeen->append(pid);
        found << (pid == self ? QStringLiteral("this program (process %1)").arg(pid)
                              : processText(pid));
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
    const auto refuse = [&](const LockRead &lock) {
        if (holder)
            *holder = holderText(lock);
        if (holderPid)
            *holderPid = lock.pid;
        return false;
    };
    // Written aside and linked into place, so no other program ever reads a half-written file.
    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        temp = temporaryName();
        fd = ::open(temp.constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST && errno != ELOOP && errno != EISDIR)
            return true; // no lock folder we may write
    }
    if (fd < 0)
        return refuse(heldUnnamed(QStringLiteral("files planted at the temporary names")));
    // Our flock on it, for as long as we hold the port, tells a program on Qt's serial module
    // that the lock is live however old it is (without one, it takes a lock older than half a
    // minute for stale).
    const bool written = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && writeAll(fd, lockContent()) &&
                         ::fchmod(fd, 0644) == 0;
    if (!written) {
        ::close(fd);
        ::unlink(temp.constData());
        return true;
    }
    // A stale lock (or one of ours left from an earlier open) is replaced: a few passes, for
    // races lost to others replacing it too.
    bool taken = false;
    LockRead other;
    for (int pass = 0; pass < 5 && !taken; ++pass) {
        if (::link(temp.constData(), target.constData()) == 0) {
            taken = true;
            break;
        }
        if (errno != EEXIST) {
            ::close(fd);
            ::unlink(temp.constData());
            return true; // a file system without hard links: go on without a lock file
        }
        other = readLock(path, device);
        if (other.fd >= 0) {
            const StaleLock stale = staleOf(path, other);
            const Removal removal = removeJudged(target, other.fd);
            if (removal == Removal::Locked)
                other = heldUnnamed(QStringLiteral("a lock file its holder keeps locked"));
            else if (removal == Removal::Refused)
                other = heldUnnamed(staleText(stale)); // names no live holder: no pid
        }
        if (other.state == LockState::Held)
            break;
    }
    ::unlink(temp.constData());
    if (!taken) {
        ::close(fd);
        if (other.state != LockState::Held)
            other = heldUnnamed(QStringLiteral("a lock file replaced again at every try"));
        return refuse(other);
    }
    path_ = path;
    fd_ = fd;
    return true;
}

void PortLockFile::release()
{
    if (fd_ < 0)
        return;
    // Only the file we linked, under our flock: ours may have been removed by hand and the
    // name taken since.
    const QByteArray path = QFile::encodeName(path_);
    if (stillAt(path, fd_))
        ::unlink(path.constData());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

} // namespace serial
