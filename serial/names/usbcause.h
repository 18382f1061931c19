// SPDX-License-Identifier: GPL-3.0-or-later
// What a serial device is and why a USB adapter has no tty or is not ours alone, read from the
// system's own records (sysfs, /proc, udev's database); serial/view/adaptertext tells it.
#pragma once

#include <QList>
#include <QString>

namespace serial {

// A USB device as sysfs shows it.
struct UsbDeviceFacts
{
    QString folder;    // its folder in sysfs; empty for none
    QString port;      // "1-1.2": the USB port it is plugged into, as the kernel names it
    QString vendorId;  // "1a86"
    QString productId; // "7523"
    QString maker, product, serial;
    int bus = 0, address = 0; // its node /dev/bus/usb/BBB/DDD
    uint major = 0, minor = 0;
    QString vendorProduct() const;
    QString usbfsNode() const; // "/dev/bus/usb/001/005"
};

// What a serial device is.
struct TtyFacts
{
    bool inSysfs = false;
    QString driver;               // the kernel module that drives it: ch341, cp210x, 8250, ...
    UsbDeviceFacts usb;           // the USB device it belongs to; folder empty for none
    qint64 pluggedSecs = -1;      // how long ago udev set it up; -1 when unknown
    bool modemManagerOff = false; // udev marks it (or its USB device) ID_MM_DEVICE_IGNORE
};

// Reads what sysfs and udev's database tell of device (a path that leads to a character
// device). A USB adapter's device is remembered for the rest of the run, so that when its tty
// goes, missingTtyOf can still tell what became of it. canonical, when known, is the device
// the path leads to.
TtyFacts ttyFacts(const QString &device, const QString &canonical = {});

// A USB device that looks like no other than a serial adapter (every interface of the vendor's
// own class or of CDC) but that the kernel made no tty of.
struct MissingTty
{
    enum class Why {
        ClaimedThroughUsbfs, // a program holds an interface through /dev/bus/usb
        NoDriver,            // no driver took its interfaces
    };
    Why why = Why::NoDriver;
    UsbDeviceFacts usb;
    bool acm = false;     // its interface is CDC ACM, which the cdc_acm module takes
    QString serialDriver; // the kernel's serial driver for it, by its aliases; empty for none
    // Who holds it through usbfs, as /proc shows them; when none can be seen, the running
    // programs known to take adapters so.
    QList<qint64> claimers;
    QList<qint64> knownTakers;
};

// The USB devices plugged in now that look like serial adapters without a tty.
QList<MissingTty> missingTtys();

// What became of the USB adapter path last led to (path as given to ttyFacts, or the device it
// led to), when it is still plugged in and has no tty; why is then filled in. False otherwise.
bool missingTtyOf(const QString &path, MissingTty *why);

// Whether a process of that name (as /proc shows it) is one of those known to take USB
// adapters through usbfs: the braille service, and virtual machines that pass a device through.
bool knownAdapterTaker(const QString &processName);

// Whether ModemManager runs, and with which pid (0 when it does not). Looking through every
// process costs milliseconds, so a search that found none holds 3 s unless fresh is true.
qint64 modemManagerPid(bool fresh = false);

} // namespace serial
