// SPDX-License-Identifier: GPL-3.0-or-later
// The system's own records of processes and devices that the tty and names parts read: /proc,
// udev's database and the kernel's modules, each behind a folder a test can point elsewhere.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace serial {

// Where proc is mounted: $COMTERM_PROC when set and not empty, else /proc.
QString procFolder();

// udev's database of devices: $COMTERM_UDEV_DATA when set and not empty, else /run/udev/data.
QString udevDataFolder();

// What /proc/PID/stat tells of a process.
struct ProcessFacts
{
    bool known = false;        // the stat file could be read and parsed
    bool kernelThread = false; // PF_KTHREAD: a thread of the kernel's own
    double startedAt = 0;      // when it started, in seconds since the epoch
};
ProcessFacts processFacts(qint64 pid);

// The process's name (comm), empty when it cannot be read.
QString processName(qint64 pid);

// The processes whose name is name exactly, lowest pid first.
QList<qint64> processesNamed(const QString &name);

// The processes that hold a descriptor on path (the path a /proc/PID/fd link reads, compared as
// it is), leaving out descriptor ownFd of this process; of another user's processes a user who
// is not root sees none.
QList<qint64> processesHolding(const QByteArray &path, int ownFd = -1);
// Whether process pid holds a descriptor on path, as processesHolding tells; false when its
// descriptors cannot be seen.
bool processHolds(qint64 pid, const QByteArray &path, int ownFd = -1);

// The kernel's modules folder: $COMTERM_MODULES when set and not empty, else
// /lib/modules/<the running kernel's release>.
QString modulesFolder();

// The kernel's serial drivers (usb-serial drivers, those that depend on usbserial, and cdc_acm)
// whose aliases in modules.alias match a USB interface's modalias, by module name. *known is
// false when the modules' records cannot be read.
QStringList serialDriversFor(const QString &modalias, bool *known);

// A record of udev's database (its E: lines) for the device with that major and minor number, of
// kind 'c' or 'b'; empty when udev has none.
struct UdevRecord
{
    bool found = false;
    QList<QPair<QString, QString>> properties;
    qint64 initializedUsec = -1; // CLOCK_MONOTONIC, when udev first set the device up (I: line)
    QString property(const QString &name) const;
};
UdevRecord udevRecord(char kind, uint major, uint minor);

} // namespace serial
