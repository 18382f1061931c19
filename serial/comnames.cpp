/*
 * Resolves a port name to a device path: comNumber parses it, then deviceForPortName looks the
 * number up under portsFolder afresh on each call, so a changed link counts from the next lookup.
 */
#include "comnames.h"

#include <QDir>
#include <QFileInfo>

QByteArray portNameForIndex(int index)
{
    return QByteArrayLiteral("\\\\.\\COM") + QByteArray::number(index + 1);
}

int comNumber(QByteArrayView name)
{
    const QByteArrayView prefix("\\\\.\\");
    if (name.startsWith(prefix))
        name = name.sliced(prefix.size());
    // One to four digits may follow COM, so n stays within 9999 and cannot overflow.
    if (name.size() < 4 || name.size() > 7 || qstrnicmp(name.data(), "COM", 3) != 0)
        return 0;
    const QByteArrayView digits = name.sliced(3);
    // Refuses COM0 and COM01, which leaves 0 free to mean no match.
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

QString portsFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base + QStringLiteral("/comterm/ports"));
}

QString deviceForPortName(QByteArrayView name)
{
    if (name.startsWith('/'))
        return QString::fromLocal8Bit(name);
    const int n = comNumber(name);
    if (n == 0)
        return QString();
    const QFileInfo entry(portsFolder() + QStringLiteral("/COM") + QString::number(n));
    // Comes before exists(), which follows the link: a dangling link still yields its target
    // instead of falling through to ttyS.
    if (entry.isSymLink())
        return entry.symLinkTarget();
    if (entry.exists())
        return entry.absoluteFilePath();
    return QStringLiteral("/dev/ttyS") + QString::number(n - 1);
}
