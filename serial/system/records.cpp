// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/system/records.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace serial {

namespace {

// A small record file whole, at most max bytes; empty when it cannot be read.
QByteArray readSmall(const QString &path, qsizetype max = 4096)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray out;
    char buf[4096];
    while (out.size() < max) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    ::close(fd);
    return out.left(max);
}

QString folderFrom(const char *variable, const char *fallback)
{
    const QString dir = qEnvironmentVariable(variable);
    return dir.isEmpty() ? QString::fromLatin1(fallback) : QDir::cleanPath(dir);
}

// The numeric entries of the proc folder: the processes.
QList<qint64> processIds()
{
    QList<qint64> pids;
    DIR *dir = ::opendir(QFile::encodeName(procFolder()).constData());
    if (!dir)
        return pids;
    while (const dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        const long long pid = std::strtoll(e->d_name, &end, 10);
        if (pid > 0 && end && *end == '\0')
            pids << pid;
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// The boot time, in seconds since the epoch, from the btime line of proc's stat; 0 when unknown.
qint64 bootTime()
{
    const QByteArray stat = readSmall(procFolder() + QStringLiteral("/stat"), 1 << 20);
    for (const QByteArray &line : stat.split('\n'))
        if (line.startsWith("btime "))
            return line.mid(6).trimmed().toLongLong();
    return 0;
}

constexpr qulonglong kernelThreadFlag = 0x00200000; // PF_KTHREAD

} // namespace

QString procFolder()
{
    return folderFrom("COMTERM_PROC", "/proc");
}

QString udevDataFolder()
{
    return folderFrom("COMTERM_UDEV_DATA", "/run/udev/data");
}

ProcessFacts processFacts(qint64 pid)
{
    ProcessFacts facts;
    const QByteArray stat = readSmall(procFolder() + QStringLiteral("/%1/stat").arg(pid));
    // The name in parentheses may hold blanks and parentheses itself: the fields follow the last.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return facts;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // Counted from the state, the third field of the line: flags are the ninth, the start the
    // 22nd, in clock ticks after boot.
    if (fields.size() < 20)
        return facts;
    bool flagsOk = false, startOk = false;
    const qulonglong flags = fields.at(6).toULongLong(&flagsOk);
    const qulonglong ticks = fields.at(19).toULongLong(&startOk);
    const qint64 boot = bootTime();
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!flagsOk || !startOk || boot <= 0 || perSecond <= 0)
        return facts;
    facts.known = true;
    facts.kernelThread = flags & kernelThreadFlag;
    facts.startedAt = double(boot) + double(ticks) / double(perSecond);
    return facts;
}

QString processName(qint64 pid)
{
    return QString::fromLocal8Bit(
        readSmall(procFolder() + QStringLiteral("/%1/comm").arg(pid), 64).trimmed());
}

QList<qint64> processesNamed(const QString &name)
{
    QList<qint64> found;
    for (const qint64 pid : processIds())
        if (processName(pid) == name)
            found << pid;
    return found;
}

bool processHolds(qint64 pid, const QByteArray &path, int ownFd)
{
    const QByteArray fdDir = QFile::encodeName(procFolder() + QStringLiteral("/%1/fd").arg(pid));
    DIR *dir = ::opendir(fdDir.constData());
    if (!dir)
        return false; // another user's, or gone
    const bool self = pid == ::getpid();
    bool holds = false;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.' || (self && std::atoi(e->d_name) == ownFd))
            continue;
        char target[4096];
        const QByteArray link = fdDir + '/' + e->d_name;
        const ssize_t n = ::readlink(link.constData(), target, sizeof target);
        if (n > 0 && QByteArrayView(target, n) == path) {
            holds = true;
            break;
        }
    }
    ::closedir(dir);
    return holds;
}

QList<qint64> processesHolding(const QByteArray &path, int ownFd)
{
    QList<qint64> found;
    for (const qint64 pid : processIds())
        if (processHolds(pid, path, ownFd))
            found << pid;
    return found;
}

QString modulesFolder()
{
    const QString dir = qEnvironmentVariable("COMTERM_MODULES");
    if (!dir.isEmpty())
        return QDir::cleanPath(dir);
    utsname u{};
    return ::uname(&u) == 0 ? QStringLiteral("/lib/modules/") + QString::fromLocal8Bit(u.release)
                            : QString();
}

namespace {

// "ch341" of "kernel/drivers/usb/serial/ch341.ko.xz", as aliases name modules ('-' is '_').
QByteArray moduleName(const QByteArray &path)
{
    QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    name.truncate(name.indexOf(".ko") < 0 ? name.size() : name.indexOf(".ko"));
    return name.replace('-', '_');
}

struct SerialAliases
{
    QString folder;
    bool known = false;
    QList<QPair<QByteArray, QString>> patterns; // the alias's pattern, its module
};

// Read once for each modules folder: the files are a megabyte or two, and asked only for a
// USB device without a tty.
const SerialAliases &serialAliases()
{
    static SerialAliases aliases;
    const QString folder = modulesFolder();
    if (aliases.known && aliases.folder == folder)
        return aliases;
    aliases = SerialAliases{folder, false, {}};
    const QByteArray dep = readSmall(folder + QStringLiteral("/modules.dep"), 1 << 24);
    const QByteArray alias = readSmall(folder + QStringLiteral("/modules.alias"), 1 << 24);
    if (dep.isEmpty() || alias.isEmpty())
        return aliases;
    QSet<QByteArray> serial{QByteArrayLiteral("cdc_acm")};
    for (const QByteArray &line : dep.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        for (const QByteArray &needed : line.mid(colon + 1).simplified().split(' '))
            if (moduleName(needed) == "usbserial")
                serial.insert(moduleName(line.left(colon)));
    }
    for (const QByteArray &line : alias.split('\n')) {
        if (!line.startsWith("alias usb:"))
            continue;
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 3 && serial.contains(f.at(2)))
            aliases.patterns.append({f.at(1), QString::fromLatin1(f.at(2))});
    }
    aliases.known = true;
    return aliases;
}

} // namespace

QStringList serialDriversFor(const QString &modalias, bool *known)
{
    const SerialAliases &aliases = serialAliases();
    *known = aliases.known;
    QStringList drivers;
    const QByteArray text = modalias.toLatin1();
    for (const auto &[pattern, module] : aliases.patterns)
        if (!drivers.contains(module) && ::fnmatch(pattern.constData(), text.constData(), 0) == 0)
            drivers << module;
    return drivers;
}

QString UdevRecord::property(const QString &name) const
{
    for (const auto &[key, value] : properties)
        if (key == name)
            return value;
    return {};
}

UdevRecord udevRecord(char kind, uint major, uint minor)
{
    UdevRecord record;
    const QByteArray text = readSmall(
        udevDataFolder() + QStringLiteral("/%1%2:%3").arg(QLatin1Char(kind)).arg(major).arg(minor),
        1 << 16);
    if (text.isEmpty())
        return record;
    record.found = true;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("E:")) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 2)
                record.properties.append(
                    {QString::fromUtf8(line.mid(2, eq - 2)), QString::fromUtf8(line.mid(eq + 1))});
        } else if (line.startsWith("I:")) {
            bool ok = false;
            const qint64 usec = line.mid(2).trimmed().toLongLong(&ok);
            if (ok && usec > 0)
                record.initializedUsec = usec;
        }
    }
    return record;
}

} // namespace serial
