// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/names/comdevice.h"

#include "serial/porttypes.h"
#include "serial/remote/url.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serial {

namespace {

// What a COM name starts with: Windows' device namespace, which the component's names carry.
constexpr char deviceNamespace[] = "\\\\.\\";

// Per ports folder, so that a change of XDG_CONFIG_HOME does not carry numbers across.
QHash<QString, QMap<int, QString>> &keptEntries()
{
    static QHash<QString, QMap<int, QString>> kept;
    return kept;
}

QString entryPath(int n)
{
    const QString folder = portsFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/COM") + QString::number(n);
}

} // namespace

QByteArray portNameForIndex(int index)
{
    return deviceNamespace + QByteArrayLiteral("COM") + QByteArray::number(index + 1);
}

int comNumber(QByteArrayView name)
{
    const QByteArrayView prefix(deviceNamespace);
    if (name.startsWith(prefix))
        name = name.sliced(prefix.size());
    if (name.size() < 4 || name.size() > 7 || qstrnicmp(name.data(), "COM", 3) != 0)
        return 0;
    const QByteArrayView digits = name.sliced(3);
    if (digits.front() == '0')
        return 0;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        return QDir::cleanPath(home);
    // Not Qt's homePath(): without HOME it gives "/", and a root run would make /.config.
    const passwd *user = ::getpwuid(::getuid());
    const QString fromDatabase = user && user->pw_dir ? QFile::decodeName(user->pw_dir) : QString();
    return QDir::isAbsolutePath(fromDatabase) ? QDir::cleanPath(fromDatabase) : QString();
}

QString portsFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        const QString home = homeFolder();
        if (home.isEmpty())
            return {};
        base = home + QStringLiteral("/.config");
    }
    return QDir::cleanPath(base + QStringLiteral("/comterm/ports"));
}

QString adapterFolder()
{
    const QString dir = qEnvironmentVariable("COMTERM_SERIAL_BY_ID");
    return dir.isEmpty() ? QStringLiteral("/dev/serial/by-id") : QDir::cleanPath(dir);
}

QString portsEntry(int n, bool *forThisRun)
{
    if (forThisRun)
        *forThisRun = false;
    // Without a home folder there is only what this run keeps.
    if (const QString path = entryPath(n); !path.isEmpty()) {
        const QFileInfo entry(path);
        if (entry.isSymLink()) {
            // A URL is no path: taken as written, but for a socket's relative path, which is
            // relative to the folder as a device link's is.
            char raw[4096];
            const ssize_t len =
                ::readlink(QFile::encodeName(entry.filePath()).constData(), raw, sizeof raw);
            if (const QString target = QFile::decodeName(QByteArray(raw, len > 0 ? len : 0));
                portKind(target) == PortKind::Remote)
                return socketPathInFolder(target, entry.absolutePath());
            return entry.symLinkTarget();
        }
        if (entry.exists())
            return entry.absoluteFilePath();
    }
    const QString kept = keptEntries().value(portsFolder()).value(n);
    if (forThisRun)
        *forThisRun = !kept.isEmpty();
    return kept;
}

void keepForThisRun(int n, const QString &target)
{
    keptEntries()[portsFolder()].insert(n, target);
}

QString deviceForPortName(QByteArrayView name)
{
    if (name.startsWith('/') || portKind(QString::fromLocal8Bit(name)) == PortKind::Remote)
        return QString::fromLocal8Bit(name);
    const int n = comNumber(name);
    if (n == 0)
        return QString();
    const QString entry = portsEntry(n);
    return entry.isEmpty() ? QStringLiteral("/dev/ttyS") + QString::number(n - 1) : entry;
}

} // namespace serial
