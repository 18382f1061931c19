// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/comassign.h"

#include "serial/comnames.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace serial {

ComAssignment assignComNumbers(const QList<ComEntry> &entries, const QList<AdapterLink> &adapters)
{
    ComAssignment result;
    QList<ComEntry> known = entries;
    const auto numbered = [&known](const AdapterLink &a) {
        // Two by-id names of one device (aliases) share its number, as does a device the user
        // linked by its kernel name.
        return std::any_of(known.cbegin(), known.cend(), [&a](const ComEntry &e) {
            return QDir::cleanPath(e.target) == a.link ||
                   (!a.device.isEmpty() && e.device == a.device);
        });
    };
    const auto taken = [&known](int n) {
        return std::any_of(known.cbegin(), known.cend(),
                           [n](const ComEntry &e) { return e.com == n; });
    };
    int next = firstAdapterCom;
    for (const AdapterLink &a : adapters) {
        if (numbered(a))
            continue;
        while (next <= lastCom && taken(next))
            ++next;
        if (next > lastCom) {
            result.unnumbered << a.link;
            continue;
        }
        const ComEntry e{next, a.link, a.device};
        known << e;
        result.added << e;
    }
    return result;
}

namespace {

QList<AdapterLink> readAdapters()
{
    QList<AdapterLink> adapters;
    // System takes in the links to character devices and those of unplugged adapters.
    const QFileInfoList links =
        QDir(adapterFolder())
            .entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &fi : links)
        adapters << AdapterLink{QDir::cleanPath(fi.absoluteFilePath()), fi.canonicalFilePath()};
    return adapters;
}

// The entries of COM1 to COM16, and which of them this run keeps.
QList<ComEntry> readEntries(QList<int> *forThisRun)
{
    QList<ComEntry> entries;
    for (int n = 1; n <= lastCom; ++n) {
        bool kept = false;
        if (const QString target = portsEntry(n, &kept); !target.isEmpty())
            entries << ComEntry{n, target, QFileInfo(target).canonicalFilePath()};
        if (kept)
            *forThisRun << n;
    }
    return entries;
}

// Writes COMn -> target; the errno of the failure, or 0.
int writeEntry(int n, const QString &target)
{
    const QString folder = portsFolder();
    if (folder.isEmpty())
        return ENOENT; // no home folder to keep it in
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/COM") + QString::number(n));
    return ::symlink(QFile::encodeName(target).constData(), path.constData()) == 0 ? 0 : errno;
}

void keepWithWarning(const ComEntry &e, int err)
{
    keepForThisRun(e.com, e.target);
    static QSet<QString> warned;
    const QString folder = portsFolder();
    if (warned.contains(folder))
        return;
    warned.insert(folder);
    if (folder.isEmpty())
        qWarning("comterm: no home folder (HOME is not set and the password database has none) "
                 "to keep the ports folder in; adapters keep their COM numbers for this run only");
    else
        qWarning("comterm: cannot write the ports folder %s (%s); adapters keep their COM "
                 "numbers for this run only",
                 qPrintable(folder), strerror(err));
}

} // namespace

ComMap updateComNumbers()
{
    const QList<AdapterLink> adapters = readAdapters();
    QList<ComEntry> entries;
    QList<int> forThisRun;
    ComAssignment assigned;
    // Another instance may write an entry between our reading and our writing; the next pass
    // sees it and picks another number. Every pass that retries has found a new entry, and
    // there are 16 at most.
    for (int pass = 0; pass <= lastCom; ++pass) {
        forThisRun.clear();
        entries = readEntries(&forThisRun);
        assigned = assignComNumbers(entries, adapters);
        bool raced = false;
        for (const ComEntry &e : std::as_const(assigned.added)) {
            const int err = writeEntry(e.com, e.target);
            if (err == EEXIST) {
                raced = true;
                break;
            }
            if (err != 0) {
                keepWithWarning(e, err);
                forThisRun << e.com;
            }
        }
        if (!raced)
            break;
    }
    entries << assigned.added;

    ComMap map;
    const QString byId = adapterFolder();
    for (int n = 1; n <= lastCom; ++n) {
        ComItem item;
        item.com = n;
        const auto entry = std::find_if(entries.cbegin(), entries.cend(),
                                        [n](const ComEntry &e) { return e.com == n; });
        if (entry != entries.cend()) {
            item.target = entry->target;
            item.device = entry->device;
        } else {
            item.target = deviceForPortName(QByteArrayLiteral("COM") + QByteArray::number(n));
            item.device = QFileInfo(item.target).canonicalFilePath();
        }
        item.forThisRun = forThisRun.contains(n);
        const QFileInfo target(item.target);
        if (target.absolutePath() == byId) {
            item.adapter = target.fileName();
        } else if (!item.device.isEmpty()) {
            for (const AdapterLink &a : adapters)
                if (a.device == item.device)
                    item.adapter = QFileInfo(a.link).fileName();
        }
        map.items << item;
    }
    for (const QString &link : std::as_const(assigned.unnumbered))
        map.unnumbered << QFileInfo(link).fileName();
    return map;
}

QString comItemDescription(const ComMap &map, int index)
{
    if (index < 0 || index >= map.items.size())
        return QString();
    const ComItem &item = map.items.at(index);
    const bool present = !item.device.isEmpty();
    QStringList lines;
    if (!item.adapter.isEmpty()) {
        lines << (present ? item.device : item.target) << QStringLiteral("Адаптер ") + item.adapter
              << (present ? QStringLiteral("Подключён") : QStringLiteral("Не подключён"));
    } else {
        lines << (present && item.device != item.target
                      ? item.target + QStringLiteral(" → ") + item.device
                      : item.target)
              << (present ? QStringLiteral("Устройство есть") : QStringLiteral("Устройства нет"));
    }
    if (item.forThisRun)
        lines << QStringLiteral("Номер действует до выхода из программы: "
                                "в папку портов нельзя записать");
    if (item.com == lastCom && !map.unnumbered.isEmpty())
        lines << QStringLiteral("Номера COM3–COM16 заняты, без номера остались: ") +
                     map.unnumbered.join(QStringLiteral(", "));
    return lines.join(QLatin1Char('\n'));
}

} // namespace serial
