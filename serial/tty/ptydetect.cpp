// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/tty/ptydetect.h"

#include <QFile>
#include <QList>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace serial {

// The device number is what identifies the driver; a path under /dev/pts would miss links,
// other devpts mounts and nodes made elsewhere, and TIOCGPTN answers only on a master.
static QList<unsigned> ptyMajors()
{
    QList<unsigned> majors;
    QFile devices(QStringLiteral("/proc/devices"));
    if (devices.open(QIODevice::ReadOnly)) {
        bool character = false;
        for (const QByteArray &raw : devices.readAll().split('\n')) {
            const QByteArray line = raw.trimmed();
            if (line.endsWith(':')) {
                character = line.startsWith("Character");
                continue;
            }
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (!character || fields.size() != 2)
                continue;
            const QByteArray &driver = fields[1];
            if (driver == "pts" || driver == "ptm" || driver == "ttyp" || driver == "pty") {
                bool ok = false;
                const unsigned major = fields[0].toUInt(&ok);
                if (ok)
                    majors << major;
            }
        }
    }
    if (majors.isEmpty()) {
        for (unsigned m = 128; m <= 143; ++m)
            majors << m;
        majors << 2 << 3;
    }
    return majors;
}

bool isPtyMultiplexerDevice(dev_t rdev)
{
    return major(rdev) == 5 && minor(rdev) == 2;
}

bool isPseudoTerminalDevice(dev_t rdev)
{
    static const QList<unsigned> majors = ptyMajors();
    if (isPtyMultiplexerDevice(rdev))
        return true;
    return majors.contains(major(rdev));
}

bool isPseudoTerminal(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    return isPseudoTerminalDevice(st.st_rdev);
}

bool isPtyMultiplexer(const QString &path)
{
    // By its device number, whatever a devtmpfs or a container names it (stat follows links).
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode) &&
           isPtyMultiplexerDevice(st.st_rdev);
}

} // namespace serial
