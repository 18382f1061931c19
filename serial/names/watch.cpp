// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/names/watch.h"

#include "serial/names/comassign.h"
#include "serial/names/comdevice.h"
#include "serial/porttypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>
#include <QTimer>
#include <sys/vfs.h>

namespace serial {

namespace {

// Links on the way are followed this far; a longer chain (or a loop) leads nowhere.
constexpr int linkLimit = 16;

// The folder itself, or where it would appear: inotify can only watch what exists.
QString existingFolder(QString folder)
{
    folder = QDir::cleanPath(folder);
    while (!folder.isEmpty() && folder != QLatin1String("/") && !QFileInfo(folder).isDir())
        folder = QFileInfo(folder).path();
    return folder.isEmpty() ? QStringLiteral("/") : folder;
}

// Pseudo-terminals come and go with every terminal window; a number that comes back is no sign
// of the same device, which a virtual port shows by its link instead.
bool onDevpts(const QString &folder)
{
    constexpr long devptsMagic = 0x1cd1;
    struct statfs fs
    {
    };
    return ::statfs(QFile::encodeName(folder).constData(), &fs) == 0 &&
           long(fs.f_type) == devptsMagic;
}

} // namespace

QStringList foldersOnTheWay(const QByteArray &portName)
{
    QStringList wanted{portsFolder(), adapterFolder(), usbPortFolder()};
    // The entry itself is the first link; a name without one leads straight to its device.
    QString step;
    if (const int n = comNumber(portName); n > 0 && !portsFolder().isEmpty())
        step = portsFolder() + QStringLiteral("/COM") + QString::number(n);
    else
        step = deviceForPortName(portName);
    for (int i = 0; i < linkLimit && !step.isEmpty() && portKind(step) != PortKind::Remote; ++i) {
        const QFileInfo info(step);
        wanted << info.absolutePath();
        if (!info.isSymLink())
            break;
        step = info.symLinkTarget();
    }
    // A device with no entry (COM1 as /dev/ttyS0) appears in its own folder.
    if (const QString device = deviceForPortName(portName);
        !device.isEmpty() && portKind(device) != PortKind::Remote)
        wanted << QFileInfo(device).absolutePath();

    QStringList folders;
    QSet<QString> seen;
    for (const QString &w : std::as_const(wanted)) {
        if (w.isEmpty())
            continue;
        const QString f = existingFolder(w);
        if (!seen.contains(f) && !onDevpts(f)) {
            seen.insert(f);
            folders << f;
        }
    }
    return folders;
}

bool devicePresent(const QByteArray &portName)
{
    const QString device = deviceForPortName(portName);
    // exists() follows the links: a dangling one is no device.
    return !device.isEmpty() && portKind(device) != PortKind::Remote && QFileInfo::exists(device);
}

PortWatch::PortWatch(QObject *parent)
    : QObject(parent), watcher_(new QFileSystemWatcher(this)), settle_(new QTimer(this))
{
    settle_->setSingleShot(true);
    settle_->setInterval(100);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &PortWatch::folderChanged);
    connect(settle_, &QTimer::timeout, this, [this] {
        rewatch();
        emit changed();
    });
}

PortWatch::~PortWatch() = default;

void PortWatch::setSettleMs(int ms)
{
    settle_->setInterval(ms);
}

void PortWatch::watch(const QByteArray &portName)
{
    stop();
    portName_ = portName;
    rewatch();
}

void PortWatch::stop()
{
    settle_->stop();
    portName_.clear();
    if (const QStringList dirs = watcher_->directories(); !dirs.isEmpty())
        watcher_->removePaths(dirs);
}

QStringList PortWatch::folders() const
{
    return watcher_->directories();
}

void PortWatch::folderChanged()
{
    // Started once per burst, not pushed back by each change: a folder that never settles (a
    // busy /dev) still gets its look every settle interval, no more often.
    if (watching() && !settle_->isActive())
        settle_->start();
}

void PortWatch::rewatch()
{
    if (!watching())
        return;
    const QStringList now = foldersOnTheWay(portName_);
    const QStringList before = watcher_->directories();
    QStringList gone;
    for (const QString &f : before)
        if (!now.contains(f))
            gone << f;
    QStringList added;
    for (const QString &f : now)
        if (!before.contains(f))
            added << f;
    if (!gone.isEmpty())
        watcher_->removePaths(gone);
    if (!added.isEmpty())
        watcher_->addPaths(added);
}

} // namespace serial
