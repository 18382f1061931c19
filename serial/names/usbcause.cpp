// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/names/usbcause.h"

#include "serial/names/comassign.h"
#include "serial/system/records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace serial {

namespace {

// One line of a sysfs attribute, without its line break; empty when there is none.
QString attribute(const QString &folder, const char *name)
{
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(name));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    char text[256];
    ssize_t n = -1;
    do
        n = ::read(fd, text, sizeof text);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    return n > 0 ? QString::fromUtf8(text, n).trimmed() : QString();
}

bool exists(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), F_OK) == 0;
}

// The folder sysfs is at, resolved once for each folder asked: it is asked for every device.
QString sysfsRoot()
{
    static QString folder, root;
    if (const QString now = sysfsFolder(); now != folder || root.isEmpty()) {
        folder = now;
        root = QFileInfo(folder).canonicalFilePath();
        if (root.endsWith(QLatin1Char('/')))
            root.chop(1);
    }
    return root;
}

// The file name a link in sysfs leads to ("ch341" of .../drivers/ch341), empty for none.
QString linkName(const QString &link)
{
    const QString target = QFileInfo(link).symLinkTarget();
    return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

// The module behind the driver bound to a device folder: what the operator knows it by (the
// usb-serial port's driver is "ch341-uart", its module "ch341"); the driver's name when it has
// no module folder.
QString moduleOf(const QString &folder)
{
    const QString driver = folder + QStringLiteral("/driver");
    const QString name = linkName(driver);
    if (name.isEmpty())
        return {};
    const QString module = linkName(driver + QStringLiteral("/module"));
    return module.isEmpty() ? name : module;
}

UsbDeviceFacts usbDeviceAt(const QString &folder)
{
    UsbDeviceFacts usb;
    usb.folder = folder;
    usb.port = QFileInfo(folder).fileName();
    usb.vendorId = attribute(folder, "idVendor");
    usb.productId = attribute(folder, "idProduct");
    usb.maker = attribute(folder, "manufacturer");
    usb.product = attribute(folder, "product");
    usb.serial = attribute(folder, "serial");
    usb.bus = attribute(folder, "busnum").toInt();
    usb.address = attribute(folder, "devnum").toInt();
    const QString dev = attribute(folder, "dev");
    usb.major = dev.section(QLatin1Char(':'), 0, 0).toUInt();
    usb.minor = dev.section(QLatin1Char(':'), 1, 1).toUInt();
    return usb;
}

qint64 monotonicUsec()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool ignoredByModemManager(const UdevRecord &record)
{
    return record.property(QStringLiteral("ID_MM_DEVICE_IGNORE")) == QLatin1String("1") ||
           record.property(QStringLiteral("ID_MM_PORT_IGNORE")) == QLatin1String("1");
}

// The USB device a path last led to, by the path and by the device: kept for the run, so a tty
// that went can still be followed to the adapter it was. A few entries per adapter ever seen.
QHash<QString, UsbDeviceFacts> &remembered()
{
    static QHash<QString, UsbDeviceFacts> seen;
    return seen;
}

// The interfaces of a USB device and what holds them.
struct Interfaces
{
    int count = 0;
    int usbfs = 0;          // claimed through usbfs
    int unbound = 0;        // taken by no driver
    int drivers = 0;        // taken by a kernel driver
    bool serialLike = true; // every one of the vendor's own class, or of CDC
    bool acm = false;
    QString modalias; // of the first interface no kernel driver holds
};

Interfaces interfacesOf(const QString &folder)
{
    Interfaces in;
    const QString name = QFileInfo(folder).fileName();
    const QStringList entries =
        QDir(folder).entryList({name + QStringLiteral(":*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const QString inner = folder + QLatin1Char('/') + entry;
        const QString cls = attribute(inner, "bInterfaceClass").toLower();
        const QString driver = linkName(inner + QStringLiteral("/driver"));
        ++in.count;
        if (driver == QLatin1String("usbfs"))
            ++in.usbfs;
        else if (driver.isEmpty())
            ++in.unbound;
        else
            ++in.drivers;
        if (in.modalias.isEmpty() && (driver.isEmpty() || driver == QLatin1String("usbfs")))
            in.modalias = attribute(inner, "modalias");
        if (cls == QLatin1String("02") &&
            attribute(inner, "bInterfaceSubClass") == QLatin1String("02"))
            in.acm = true;
        if (cls != QLatin1String("ff") && cls != QLatin1String("02") && cls != QLatin1String("0a"))
            in.serialLike = false;
    }
    return in;
}

QList<qint64> runningKnownTakers()
{
    QList<qint64> found;
    const QStringList entries =
        QDir(procFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric && knownAdapterTaker(processName(pid)))
            found << pid;
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The cause for a USB device, when it is one: no tty made and nothing but usbfs holds it. The
// interfaces are read first: most devices are driven, and their other attributes are not read.
bool causeAt(const QString &folder, MissingTty *why)
{
    const Interfaces in = interfacesOf(folder);
    if (in.count == 0 || in.drivers > 0 || !in.serialLike || (in.usbfs == 0 && in.unbound == 0))
        return false;
    // The kernel's own aliases tell a serial adapter held through usbfs from, say, a
    // fingerprint reader its daemon holds so; without them every such device is told.
    bool aliasesKnown = false;
    const QStringList drivers = serialDriversFor(in.modalias, &aliasesKnown);
    if (in.usbfs > 0 && aliasesKnown && drivers.isEmpty() && !in.acm)
        return false;
    const UsbDeviceFacts usb = usbDeviceAt(folder);
    why->usb = usb;
    why->acm = in.acm;
    why->serialDriver = drivers.value(0);
    why->why = in.usbfs > 0 ? MissingTty::Why::ClaimedThroughUsbfs : MissingTty::Why::NoDriver;
    why->claimers.clear();
    why->knownTakers.clear();
    if (why->why == MissingTty::Why::ClaimedThroughUsbfs && usb.bus > 0 && usb.address > 0) {
        why->claimers = processesHolding(usb.usbfsNode().toLatin1());
        if (why->claimers.isEmpty())
            why->knownTakers = runningKnownTakers();
    }
    return true;
}

} // namespace

bool knownAdapterTaker(const QString &name)
{
    // Their names as proc shows them, 15 characters at most.
    return name == QLatin1String("brltty") || name.startsWith(QLatin1String("qemu-system")) ||
           name == QLatin1String("VirtualBoxVM") || name == QLatin1String("VBoxHeadless");
}

QString UsbDeviceFacts::vendorProduct() const
{
    return vendorId + QLatin1Char(':') + productId;
}

QString UsbDeviceFacts::usbfsNode() const
{
    return QStringLiteral("/dev/bus/usb/%1/%2")
        .arg(bus, 3, 10, QLatin1Char('0'))
        .arg(address, 3, 10, QLatin1Char('0'));
}

TtyFacts ttyFacts(const QString &device, const QString &canonical)
{
    TtyFacts facts;
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(device).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return facts;
    const QString root = sysfsRoot();
    if (root.isEmpty())
        return facts;
    const QString charLink =
        root + QStringLiteral("/dev/char/%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    // Most devices sysfs knows nothing of (a pty) fail here at one call, not a resolved path.
    if (!exists(charLink))
        return facts;
    const QString tty = QFileInfo(charLink).canonicalFilePath();
    if (!tty.startsWith(root + QLatin1Char('/')))
        return facts;
    facts.inSysfs = true;
    // Up from the tty to the USB device it belongs to: the first folder with a vendor id. The
    // driver is the nearest one bound on the way (the tty's own folder has none; its device
    // link leads to one of the folders above it).
    QString dir = tty;
    for (; dir.startsWith(root + QLatin1Char('/')); dir = dir.section(QLatin1Char('/'), 0, -2)) {
        if (facts.driver.isEmpty())
            facts.driver = moduleOf(dir);
        if (exists(dir + QStringLiteral("/idVendor"))) {
            facts.usb = usbDeviceAt(dir);
            break;
        }
    }
    const UdevRecord ttyRecord = udevRecord('c', major(st.st_rdev), minor(st.st_rdev));
    UdevRecord usbRecord;
    if (!facts.usb.folder.isEmpty() && facts.usb.major > 0)
        usbRecord = udevRecord('c', facts.usb.major, facts.usb.minor);
    facts.modemManagerOff = ignoredByModemManager(ttyRecord) || ignoredByModemManager(usbRecord);
    const qint64 since =
        usbRecord.initializedUsec > 0 ? usbRecord.initializedUsec : ttyRecord.initializedUsec;
    if (since > 0 && monotonicUsec() >= since)
        facts.pluggedSecs = (monotonicUsec() - since) / 1000000;
    if (!facts.usb.folder.isEmpty()) {
        remembered().insert(QDir::cleanPath(device), facts.usb);
        remembered().insert(canonical.isEmpty() ? QFileInfo(device).canonicalFilePath() : canonical,
                            facts.usb);
    }
    return facts;
}

QList<MissingTty> missingTtys()
{
    QList<MissingTty> found;
    const QString root = sysfsRoot();
    if (root.isEmpty())
        return found;
    const QString bus = root + QStringLiteral("/bus/usb/devices");
    QStringList devices = QDir(bus).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Interfaces ("1-1:1.0") and root hubs ("usb1") are no devices to tell of.
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [](const QString &d) {
                                     return d.contains(QLatin1Char(':')) ||
                                            d.startsWith(QLatin1String("usb"));
                                 }),
                  devices.end());
    devices.sort();
    for (const QString &name : std::as_const(devices)) {
        const QString folder = QFileInfo(bus + QLatin1Char('/') + name).canonicalFilePath();
        MissingTty m;
        if (!folder.isEmpty() && causeAt(folder, &m))
            found << m;
    }
    return found;
}

bool missingTtyOf(const QString &path, MissingTty *why)
{
    const auto it = remembered().constFind(QDir::cleanPath(path));
    if (it == remembered().cend())
        return false;
    const UsbDeviceFacts then = *it;
    if (!exists(then.folder + QStringLiteral("/idVendor")))
        return false; // unplugged
    const UsbDeviceFacts now = usbDeviceAt(then.folder);
    // Another device in the same port is not the adapter that was there.
    if (now.vendorId != then.vendorId || now.productId != then.productId ||
        now.serial != then.serial)
        return false;
    return causeAt(then.folder, why);
}

qint64 modemManagerPid(bool fresh)
{
    // A look at every process's name costs milliseconds on a busy machine, and the list may
    // open many times a minute: the pid found is checked alone, and a search that found none
    // holds a few seconds. The proc folder is part of the key, for tests that move it.
    static QString folder;
    static qint64 pid = 0;
    static qint64 searchedAt = -1;
    constexpr qint64 holdUsec = 3 * 1000000;
    const QString name = QStringLiteral("ModemManager");
    const qint64 now = monotonicUsec();
    if (folder == procFolder()) {
        if (pid > 0 && processName(pid) == name)
            return pid;
        if (pid == 0 && !fresh && searchedAt >= 0 && now - searchedAt < holdUsec)
            return 0;
    }
    folder = procFolder();
    const QList<qint64> pids = processesNamed(name);
    pid = pids.isEmpty() ? 0 : pids.constFirst();
    searchedAt = now;
    return pid;
}

} // namespace serial
