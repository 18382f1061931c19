// SPDX-License-Identifier: GPL-3.0-or-later
// Watching for a COM name's device to come and go: the folders its ports entry and the links on
// the way to the device live in, udev's by-id and by-path folders among them, through inotify.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;

namespace serial {

// The folders on the way from a port name to its device: the ports folder, udev's by-id and
// by-path folders, and the folder of every link from the entry to the device (a folder that does
// not exist stands for its nearest existing ancestor, where it will appear), but no folder of
// pseudo-terminals (/dev/pts). Absolute, each once.
QStringList foldersOnTheWay(const QByteArray &portName);

// Whether the device a port name stands for is there now (its links lead to something).
bool devicePresent(const QByteArray &portName);

// Tells when something on the way to a port name's device may have changed. The kernel tells
// it (inotify through QFileSystemWatcher), so a watch wakes nothing while nothing changes; a
// burst of changes (udev making a device's node and its links) is told once, when it settles.
class PortWatch : public QObject
{
    Q_OBJECT
public:
    explicit PortWatch(QObject *parent = nullptr);
    ~PortWatch() override;

    // Starts watching for portName's device ("\\.\COMn" or a device path), ending a watch before.
    void watch(const QByteArray &portName);
    void stop();
    bool watching() const { return !portName_.isEmpty(); }
    QStringList folders() const;
    // How long a burst must have been quiet before it is told (100 ms unless set).
    void setSettleMs(int ms);

signals:
    // One of the folders changed; whether the device is back is for the receiver to see.
    void changed();

private:
    void folderChanged();
    // The folders follow the links: a new link on the way adds its folder.
    void rewatch();

    QByteArray portName_;
    QFileSystemWatcher *watcher_;
    QTimer *settle_;
};

} // namespace serial
