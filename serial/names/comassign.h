// SPDX-License-Identifier: GPL-3.0-or-later
// COM numbers for USB adapters: an adapter that udev names gets, the first time it is seen, the
// lowest free number from COM3 up, kept as a link in the ports folder to its by-id name, or to its
// by-path name (its USB port) when that name is all that tells it from an identical adapter.
#pragma once

#include "serial/names/usbcause.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace serial {

// COM1 and COM2 stay for the machine's own ports unless the user links them.
constexpr int firstAdapterCom = 3;

// An entry COMn of the ports folder: its target and the device that target leads to now (empty
// when it leads nowhere).
struct ComEntry
{
    int com = 0;
    QString target;
    QString device;
};

// The folder of udev's links by USB port: $COMTERM_SERIAL_BY_PATH when set and not empty, else
// /dev/serial/by-path.
QString usbPortFolder();

// Where sysfs is mounted: $COMTERM_SYSFS when set and not empty, else /sys.
QString sysfsFolder();

// An adapter plugged in now: its links (absolute paths) and the device they lead to.
struct AdapterLink
{
    QString byId; // empty when udev gave its by-id name to an identical adapter
    QString device;
    QString byPath = {};   // empty when udev made none
    bool noSerial = false; // the USB device reports no serial number
};

// Whether the USB device behind a serial device reports a serial number, from sysfs.
enum class SerialNumber { unknown, present, absent };
SerialNumber usbSerialNumber(const QString &device);

struct ComAssignment
{
    QList<ComEntry> added;  // new entries, in the order of the adapters given
    QStringList unnumbered; // the links they would have had, of adapters left without a number
};

// Which adapters have no entry yet (no entry leads to one of their links, nor to their device)
// and which free numbers from COM3 to COM16 they get, lowest first, in the order given. A new
// entry leads to the adapter's by-id link, or to its by-path link when it has no serial number
// (identical adapters share the by-id name) or no by-id link. Existing entries are never changed.
ComAssignment assignComNumbers(const QList<ComEntry> &entries, const QList<AdapterLink> &adapters);

// One item of the COM list as it maps now.
struct ComItem
{
    int com = 0;
    QString target;          // what COMn maps to
    QString device;          // where that leads now; empty when it is absent
    QString adapter;         // the adapter's by-id name, for an adapter
    QString usbPort;         // the by-path name, when COMn stands for a USB port
    bool sharedName = false; // a by-id entry of an adapter without serial number
    bool forThisRun = false; // the number lasts only until the program ends
    TtyFacts facts;          // what the device is (maker, driver, USB port), for a present one
    // ModemManager's pid when it runs and may probe the present device, else 0.
    qint64 modemManager = 0;
    // For an absent adapter that is still plugged in: why it has no tty.
    std::optional<MissingTty> missing;
};

struct ComMap
{
    QList<ComItem> items;   // COM1 to COM16
    QStringList unnumbered; // names (by-id or by-path) of the adapters left without a number
    // USB adapters plugged in without a tty that no item was seen leading to, told on the
    // items of absent adapters and on the number the next adapter gets.
    QList<MissingTty> untied;
    int nextFree = 0; // that number; 0 when every one is taken
};

// Numbers the adapters seen for the first time and writes their links into the ports folder (a
// folder that cannot be written keeps them for this run, said once on standard error), then
// returns what every COM item maps to. Reads three small folders and a few sysfs files per
// adapter: cheap enough for every opening of the COM list.
ComMap updateComNumbers();

} // namespace serial
