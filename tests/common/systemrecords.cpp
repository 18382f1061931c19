// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/systemrecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

QString SystemRecords::hub() const
{
    return sysfs.path() + QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1");
}

bool SystemRecords::writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

QString SystemRecords::deviceNumber(const QString &device)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return {};
    return QStringLiteral("%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
}

bool SystemRecords::addUsbDevice(const Usb &usb)
{
    const QString folder = deviceFolder(usb.port);
    const auto attr = [&folder](const char *name, const QByteArray &value) {
        return value.isEmpty() ||
               writeFile(folder + QLatin1Char('/') + QLatin1String(name), value + '\n');
    };
    const QString links = sysfs.path() + QStringLiteral("/bus/usb/devices");
    return QDir().mkpath(folder) && QDir().mkpath(links) &&
           writeFile(hub() + QStringLiteral("/idVendor"), "1d6b\n") &&
           attr("idVendor", usb.vendor) && attr("idProduct", usb.product) &&
           attr("manufacturer", usb.maker) && attr("product", usb.name) &&
           attr("serial", usb.serial) && attr("busnum", "1") &&
           attr("devnum", QByteArray::number(usb.address)) &&
           attr("dev", "189:" + QByteArray::number(usb.address - 1)) &&
           QFile::link(folder, links + QLatin1Char('/') + usb.port) &&
           (QFile::exists(links + QStringLiteral("/usb1")) ||
            QFile::link(hub(), links + QStringLiteral("/usb1")));
}

bool SystemRecords::linkDriver(const QString &folder, const QString &bus, const QString &driver,
                               const QString &module)
{
    QFile::remove(folder + QStringLiteral("/driver"));
    if (driver.isEmpty())
        return true;
    const QString drivers = sysfs.path() + QStringLiteral("/bus/%1/drivers/%2").arg(bus, driver);
    if (!QDir().mkpath(drivers))
        return false;
    if (!module.isEmpty() && !QFile::exists(drivers + QStringLiteral("/module"))) {
        const QString modules = sysfs.path() + QStringLiteral("/module/") + module;
        if (!QDir().mkpath(modules) || !QFile::link(modules, drivers + QStringLiteral("/module")))
            return false;
    }
    return QFile::link(drivers, folder + QStringLiteral("/driver"));
}

bool SystemRecords::addInterface(const QString &port, int n, const char *cls, const char *sub,
                                 const QString &driver)
{
    const QString folder = deviceFolder(port) + QStringLiteral("/%1:1.%2").arg(port).arg(n);
    const auto id = [&](const char *name) {
        QFile f(deviceFolder(port) + QLatin1Char('/') + QLatin1String(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toUpper() : QByteArray();
    };
    // As the kernel writes it: ids and classes in upper-case hex.
    const QByteArray modalias = "usb:v" + id("idVendor") + "p" + id("idProduct") +
                                "d0264dc00dsc00dp00ic" + QByteArray(cls).toUpper() + "isc" +
                                QByteArray(sub).toUpper() + "ip00in" +
                                QByteArray::number(n).rightJustified(2, '0') + '\n';
    return QDir().mkpath(folder) && writeFile(folder + QStringLiteral("/modalias"), modalias) &&
           writeFile(folder + QStringLiteral("/bInterfaceClass"), QByteArray(cls) + '\n') &&
           writeFile(folder + QStringLiteral("/bInterfaceSubClass"), QByteArray(sub) + '\n') &&
           linkDriver(folder, QStringLiteral("usb"), driver, driver == "usbfs" ? "" : driver);
}

bool SystemRecords::setInterfaceDriver(const QString &port, int n, const QString &driver)
{
    const QString folder = deviceFolder(port) + QStringLiteral("/%1:1.%2").arg(port).arg(n);
    return linkDriver(folder, QStringLiteral("usb"), driver, driver == "usbfs" ? "" : driver);
}

bool SystemRecords::addUsbSerialTty(const QString &port, int n, const QString &device,
                                    const QString &portDriver, const QString &module)
{
    const QString number = deviceNumber(device);
    const QString name = QStringLiteral("ttyUSB%1").arg(number.section(QLatin1Char(':'), 1));
    const QString serialPort =
        deviceFolder(port) + QStringLiteral("/%1:1.%2/%3").arg(port).arg(n).arg(name);
    const QString tty = serialPort + QStringLiteral("/tty/") + name;
    const QString chars = sysfs.path() + QStringLiteral("/dev/char");
    return !number.isEmpty() && QDir().mkpath(tty) && QDir().mkpath(chars) &&
           QFile::link(serialPort, tty + QStringLiteral("/device")) &&
           linkDriver(serialPort, QStringLiteral("usb-serial"), portDriver, module) &&
           QFile::link(tty, chars + QLatin1Char('/') + number);
}

bool SystemRecords::removeTty(const QString &device)
{
    const QString link = sysfs.path() + QStringLiteral("/dev/char/") + deviceNumber(device);
    const QString tty = QFileInfo(link).canonicalFilePath();
    return !tty.isEmpty() && QDir(QFileInfo(tty).path()).removeRecursively() && QFile::remove(link);
}

bool SystemRecords::addProcess(qint64 pid, const QByteArray &name, const QStringList &fds)
{
    const QString folder = proc.path() + QLatin1Char('/') + QString::number(pid);
    if (!writeFile(folder + QStringLiteral("/comm"), name + '\n') ||
        !QDir().mkpath(folder + QStringLiteral("/fd")))
        return false;
    for (int i = 0; i < fds.size(); ++i)
        if (!QFile::link(fds.at(i), folder + QStringLiteral("/fd/%1").arg(i + 3)))
            return false;
    return writeFile(proc.path() + QStringLiteral("/stat"),
                     "cpu  1 2 3 4\nbtime " + QByteArray::number(bootTime) + "\nprocesses 9\n");
}

bool SystemRecords::setProcessStat(qint64 pid, qulonglong flags, double startedAt)
{
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    const auto ticks = qulonglong((startedAt - double(bootTime)) * double(perSecond));
    // The name in parentheses holds a blank and a parenthesis, as a process may name itself.
    const QByteArray line = QByteArray::number(pid) + " (odd) name) S 1 1 1 0 -1 " +
                            QByteArray::number(flags) + " 0 0 0 0 0 0 0 0 20 0 1 0 " +
                            QByteArray::number(ticks) + " 1000 10 18446744073709551615\n";
    return writeFile(proc.path() + QStringLiteral("/%1/stat").arg(pid), line);
}

bool SystemRecords::addModuleRecords()
{
    return writeFile(
               modules.path() + QStringLiteral("/modules.dep"),
               "kernel/drivers/usb/serial/usbserial.ko.xz: kernel/drivers/usb/core/usbcore.ko\n"
               "kernel/drivers/usb/serial/ch341.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz "
               "kernel/drivers/usb/core/usbcore.ko\n"
               "kernel/drivers/usb/serial/cp210x.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz\n"
               "kernel/drivers/usb/class/cdc-acm.ko.xz: kernel/drivers/usb/core/usbcore.ko\n"
               "kernel/drivers/misc/fpreader.ko.xz: kernel/drivers/usb/core/usbcore.ko\n") &&
           writeFile(modules.path() + QStringLiteral("/modules.alias"),
                     "# Aliases extracted from modules themselves.\n"
                     "alias usb:v*p*d*dc*dsc*dp*ic*isc*ip*in* usbcore\n"
                     "alias usb:v1A86p7523d*dc*dsc*dp*ic*isc*ip*in* ch341\n"
                     "alias usb:v10C4pEA60d*dc*dsc*dp*ic*isc*ip*in* cp210x\n"
                     "alias usb:v*p*d*dc*dsc*dp*ic02isc02ip00in* cdc_acm\n"
                     "alias usb:v*p*d*dc*dsc*dp*ic02isc02ip01in* cdc_acm\n"
                     "alias usb:v06CBp00BDd*dc*dsc*dp*ic*isc*ip*in* fpreader\n"
                     "alias pci:v00008086d*sv*sd*bc*sc*i* ch341\n");
}

bool SystemRecords::addUdevRecord(const QString &name, const QByteArray &lines)
{
    return writeFile(udev.path() + QLatin1Char('/') + name, lines);
}
