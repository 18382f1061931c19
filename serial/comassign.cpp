// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/comassign.h"

#include "serial/comnames.h"
#include "serial/remoteurl.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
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

// "usb-Maker\xe9-if00": the bytes of a name that is no UTF-8, readable in a message.
QByteArray escapedName(const QByteArray &name)
{
    QByteArray out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        out += u >= 0x20 && u < 0x7f ? QByteArray(1, c)
                                     : "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
    }
    return out;
}

// The adapters' links that lead to a character device, by name. A dangling link or one to
// anything else is no adapter to number; a name that is no UTF-8 could not be written into
// the ports folder and read back, so it is left out, and said once.
QList<AdapterLink> readAdapters()
{
    const QString folder = adapterFolder();
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return {};
    static QSet<QByteArray> warned;
    QStringList names;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        if (QFile::encodeName(QFile::decodeName(name)) != name) {
            const QByteArray path = QFile::encodeName(folder) + '/' + name;
            if (!warned.contains(path)) {
                warned.insert(path);
                qWarning("comterm: the adapter link %s is not named in UTF-8: it gets no COM "
                         "number (name the device by a link of your own in the ports folder)",
                         escapedName(path).constData());
            }
            continue;
        }
        names << QFile::decodeName(name);
    }
    ::closedir(dir);
    names.sort();
    QList<AdapterLink> adapters;
    for (const QString &name : std::as_const(names)) {
        const QString link = QDir::cleanPath(folder + QLatin1Char('/') + name);
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(link).constData(), &st) == 0 && S_ISCHR(st.st_mode))
            adapters << AdapterLink{link, QFileInfo(link).canonicalFilePath()};
    }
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
    if (looksLikeUrl(item.target)) {
        lines << item.target << remotePortDescription(item.target);
    } else if (!item.adapter.isEmpty()) {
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
    if (item.com == lastCom && !map.unnumbered.isEmpty()) {
        // A few names and the count: a tooltip has no room for a long list.
        constexpr qsizetype named = 3;
        QString left = map.unnumbered.mid(0, named).join(QStringLiteral(", "));
        if (map.unnumbered.size() > named)
            left += QStringLiteral(" и ещё %1").arg(map.unnumbered.size() - named);
        lines << QStringLiteral("Номера COM3–COM16 заняты, без номера остались (%1): %2")
                     .arg(map.unnumbered.size())
                     .arg(left);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace serial
