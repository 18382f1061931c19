// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/names/comassign.h"

#include "serial/names/comdevice.h"
#include "serial/porttypes.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace serial {

namespace {

// The link a new entry of the adapter leads to. Adapters without a serial number share their
// by-id name with every identical one (udev keeps one link for all of them), so only the USB
// port tells them apart.
QString numberingLink(const AdapterLink &a)
{
    return (a.byId.isEmpty() || a.noSerial) && !a.byPath.isEmpty() ? a.byPath : a.byId;
}

// Whether an entry stands for the adapter. Two by-id names of one device (aliases) share its
// number, as does a device the user linked by its kernel name, and an adapter without serial
// number that was numbered by its by-id name keeps that entry. The number of a USB port is the
// number of an adapter numbered by port; one with a serial number that is plugged into that
// port still gets a number of its own, which follows it to other ports.
bool hasEntry(const QList<ComEntry> &entries, const AdapterLink &a)
{
    const bool byPort = !a.byPath.isEmpty() && numberingLink(a) == a.byPath;
    return std::any_of(entries.cbegin(), entries.cend(), [&a, byPort](const ComEntry &e) {
        const QString target = QDir::cleanPath(e.target);
        if (!a.byPath.isEmpty() && target == a.byPath)
            return byPort;
        return (!a.byId.isEmpty() && target == a.byId) ||
               (!a.device.isEmpty() && e.device == a.device);
    });
}

} // namespace

QString usbPortFolder()
{
    const QString dir = qEnvironmentVariable("COMTERM_SERIAL_BY_PATH");
    return dir.isEmpty() ? QStringLiteral("/dev/serial/by-path") : QDir::cleanPath(dir);
}

QString sysfsFolder()
{
    const QString dir = qEnvironmentVariable("COMTERM_SYSFS");
    return dir.isEmpty() ? QStringLiteral("/sys") : QDir::cleanPath(dir);
}

SerialNumber usbSerialNumber(const QString &device)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(device).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return SerialNumber::unknown;
    const QString root = QFileInfo(sysfsFolder()).canonicalFilePath();
    if (root.isEmpty())
        return SerialNumber::unknown;
    const QString inside = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    QString dir =
        QFileInfo(root +
                  QStringLiteral("/dev/char/%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev)))
            .canonicalFilePath();
    // Up from the tty to the USB device it belongs to: the first folder with a vendor id (its
    // interface has none). A tty that is no USB device's tells nothing.
    for (; dir.startsWith(inside); dir = dir.section(QLatin1Char('/'), 0, -2)) {
        if (::access(QFile::encodeName(dir + QStringLiteral("/idVendor")).constData(), F_OK) != 0)
            continue;
        const QByteArray serial = QFile::encodeName(dir + QStringLiteral("/serial"));
        const int fd = ::open(serial.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT ? SerialNumber::absent : SerialNumber::unknown;
        char text[256];
        const ssize_t n = ::read(fd, text, sizeof text);
        ::close(fd);
        if (n < 0)
            return SerialNumber::unknown;
        // udev drops blanks at either end, so a serial number of blanks names nothing either.
        return QByteArray(text, n).trimmed().isEmpty() ? SerialNumber::absent
                                                       : SerialNumber::present;
    }
    return SerialNumber::unknown;
}

ComAssignment assignComNumbers(const QList<ComEntry> &entries, const QList<AdapterLink> &adapters)
{
    ComAssignment result;
    QList<ComEntry> known = entries;
    const auto taken = [&known](int n) {
        return std::any_of(known.cbegin(), known.cend(),
                           [n](const ComEntry &e) { return e.com == n; });
    };
    int next = firstAdapterCom;
    for (const AdapterLink &a : adapters) {
        if (hasEntry(known, a))
            continue;
        while (next <= lastCom && taken(next))
            ++next;
        if (next > lastCom) {
            result.unnumbered << numberingLink(a);
            continue;
        }
        const ComEntry e{next, numberingLink(a), a.device};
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

// A link of udev's and the device it leads to.
struct DeviceLink
{
    QString link;
    QString device;
};

// The links of a folder that lead to a character device, by name. A dangling link or one to
// anything else is no adapter to number; a name that is no UTF-8 could not be written into
// the ports folder and read back, so it is left out, and said once.
QList<DeviceLink> readLinks(const QString &folder)
{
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
    QList<DeviceLink> links;
    for (const QString &name : std::as_const(names)) {
        const QString link = QDir::cleanPath(folder + QLatin1Char('/') + name);
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(link).constData(), &st) == 0 && S_ISCHR(st.st_mode))
            links << DeviceLink{link, QFileInfo(link).canonicalFilePath()};
    }
    return links;
}

// The adapters plugged in now. udev keeps one by-id link for identical adapters, so one of them
// may be seen by its USB port only. Whether they have a serial number is left to be asked.
QList<AdapterLink> readAdapters()
{
    const QList<DeviceLink> byId = readLinks(adapterFolder());
    const QList<DeviceLink> byPath = readLinks(usbPortFolder());
    const auto sameDevice = [](const QString &device) {
        return [device](const DeviceLink &l) { return l.device == device; };
    };
    QList<AdapterLink> adapters;
    for (const DeviceLink &l : byId) {
        AdapterLink a{l.link, l.device};
        if (const auto port = std::find_if(byPath.cbegin(), byPath.cend(), sameDevice(l.device));
            port != byPath.cend())
            a.byPath = port->link;
        adapters << a;
    }
    for (const DeviceLink &l : byPath)
        if (std::none_of(byId.cbegin(), byId.cend(), sameDevice(l.device)))
            adapters << AdapterLink{QString(), l.device, l.link};
    return adapters;
}

// Asks sysfs whether the adapters that have both names have a serial number, unless an entry
// by the by-id name settles it (sysfs is the costly part of a pass), then puts them in the
// order of the names their numbers would be written with, so that identical boards seen at
// once go in port order.
void prepareForNumbering(QList<AdapterLink> &adapters, const QList<ComEntry> &entries)
{
    for (AdapterLink &a : adapters)
        if (!a.byId.isEmpty() && !a.byPath.isEmpty() &&
            std::none_of(entries.cbegin(), entries.cend(),
                         [&a](const ComEntry &e) { return QDir::cleanPath(e.target) == a.byId; }))
            a.noSerial = usbSerialNumber(a.device) == SerialNumber::absent;
    std::stable_sort(
        adapters.begin(), adapters.end(), [](const AdapterLink &a, const AdapterLink &b) {
            return QFileInfo(numberingLink(a)).fileName() < QFileInfo(numberingLink(b)).fileName();
        });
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

// What each item's device is and what the system did to it. ModemManager and the USB devices
// without a tty are looked for once a pass, and only where they could matter.
void describeDevices(ComMap &map, const QList<ComEntry> &entries)
{
    qint64 modemManager = -1;
    QStringList tied; // the sysfs folders of adapters an item was seen leading to
    for (ComItem &item : map.items) {
        if (portKind(item.target) == PortKind::Remote)
            continue;
        if (!item.device.isEmpty()) {
            item.facts = ttyFacts(item.target, item.device);
            if (!item.facts.usb.folder.isEmpty() && !item.facts.modemManagerOff) {
                if (modemManager < 0)
                    modemManager = modemManagerPid();
                item.modemManager = modemManager;
            }
        } else if (MissingTty missing; missingTtyOf(item.target, &missing)) {
            tied << missing.usb.folder;
            item.missing = std::move(missing);
        }
    }
    for (int n = firstAdapterCom; n <= lastCom && map.nextFree == 0; ++n)
        if (std::none_of(entries.cbegin(), entries.cend(),
                         [n](const ComEntry &e) { return e.com == n; }))
            map.nextFree = n;
    for (const MissingTty &m : missingTtys())
        if (!tied.contains(m.usb.folder))
            map.untied << m;
}

} // namespace

ComMap updateComNumbers()
{
    QList<AdapterLink> adapters = readAdapters();
    QList<ComEntry> entries;
    QList<int> forThisRun;
    ComAssignment assigned;
    // Another instance may write an entry between our reading and our writing; the next pass
    // sees it and picks another number. Every pass that retries has found a new entry, and
    // there are lastCom at most.
    for (int pass = 0; pass <= lastCom; ++pass) {
        forThisRun.clear();
        entries = readEntries(&forThisRun);
        // A later pass finds more entries, never fewer: what the first asked still holds.
        if (pass == 0)
            prepareForNumbering(adapters, entries);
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
    const QString byPath = usbPortFolder();
    // A board seen by its port only shows that udev gave one by-id name to identical boards;
    // only then does a by-id entry need saying that it may lead to either.
    const bool twins = std::any_of(adapters.cbegin(), adapters.cend(),
                                   [](const AdapterLink &a) { return a.byId.isEmpty(); });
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
        const auto here =
            std::find_if(adapters.cbegin(), adapters.cend(), [&item](const AdapterLink &a) {
                return !item.device.isEmpty() && a.device == item.device;
            });
        if (target.absolutePath() == byId) {
            item.adapter = target.fileName();
            item.sharedName = twins && here != adapters.cend() && !here->byPath.isEmpty() &&
                              usbSerialNumber(here->device) == SerialNumber::absent;
        } else if (here != adapters.cend() && !here->byId.isEmpty()) {
            item.adapter = QFileInfo(here->byId).fileName();
        }
        if (target.absolutePath() == byPath)
            item.usbPort = target.fileName();
        map.items << item;
    }
    describeDevices(map, entries);
    for (const QString &link : std::as_const(assigned.unnumbered))
        map.unnumbered << QFileInfo(link).fileName();
    return map;
}

} // namespace serial
