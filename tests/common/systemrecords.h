// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the system's records of devices and processes: sysfs, /proc and udev's
// database in temporary folders, filled the way the kernel and udev fill them.
#pragma once

#include "tests/common/ptypair.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class SystemRecords
{
public:
    bool isValid() const
    {
        return sysfs.isValid() && proc.isValid() && udev.isValid() && modules.isValid();
    }

    // USB device <port> (e.g. "1-1") on bus 1 with address address behind root hub usb1, its
    // node's device number 189:<address - 1>.
    struct Usb
    {
        QString port;
        QByteArray vendor, product, maker, name, serial;
        int address = 2;
    };
    bool addUsbDevice(const Usb &usb);
    // Interface number n of the device, of class cls (subclass sub), bound to driver ("" for
    // none; "usbfs" for a claim through /dev/bus/usb).
    bool addInterface(const QString &port, int n, const char *cls, const char *sub,
                      const QString &driver);
    bool setInterfaceDriver(const QString &port, int n, const QString &driver);
    // The tty of device (a character device: a pty's slave) as a usb-serial port of interface
    // n, its port driver portDriver of module module.
    bool addUsbSerialTty(const QString &port, int n, const QString &device,
                         const QString &portDriver, const QString &module);
    // The tty goes, as when its driver lets it go.
    bool removeTty(const QString &device);

    // A process: its name, and the paths its descriptors lead to.
    bool addProcess(qint64 pid, const QByteArray &name, const QStringList &fds = {});
    // Its stat line: flags and start, in seconds since the epoch.
    bool setProcessStat(qint64 pid, qulonglong flags, double startedAt);
    // The kernel's module records: ch341 and cp210x on usbserial, cdc_acm, and a fingerprint
    // reader's driver, with their aliases for a few ids.
    bool addModuleRecords();
    // A udev database record ("c189:1"), its lines as udev writes them.
    bool addUdevRecord(const QString &name, const QByteArray &lines);

    // The device number folder name "188:0" of a character device.
    static QString deviceNumber(const QString &device);
    static bool writeFile(const QString &path, const QByteArray &content);

    ScopedFolderVariable sysfs{"COMTERM_SYSFS"};
    ScopedFolderVariable proc{"COMTERM_PROC"};
    ScopedFolderVariable udev{"COMTERM_UDEV_DATA"};
    ScopedFolderVariable modules{"COMTERM_MODULES"}; // empty unless addModuleRecords()

    static constexpr qint64 bootTime = 1700000000;

private:
    QString hub() const;
    QString deviceFolder(const QString &port) const { return hub() + QLatin1Char('/') + port; }
    bool linkDriver(const QString &folder, const QString &bus, const QString &driver,
                    const QString &module);
};
