// SPDX-License-Identifier: GPL-3.0-or-later
// What numbering the adapters costs each time the COM list opens: a ports folder of 16 entries
// and a by-id folder of 15 adapters, in temporary folders; then the same 15 as identical boards
// without serial number, which udev gives one by-id link and a by-path link each (sysfs, a tree
// of its own here, is read when a board is first seen). Also the lock-file round of a connect.
// Prints figures only.
//
//     bench_comnumbers [--runs N]    (default 2000)
#include "bench/benchsupport.h"
#include "serial/names/comassign.h"
#include "serial/tty/lockfile.h"
#include "serial/view/comitem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

struct Figures
{
    double median = 0, p99 = 0, worst = 0;
};

Figures measure(int runs, const std::function<void()> &work)
{
    std::vector<double> us;
    us.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        us.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)], us.back()};
}

void print(const char *what, const Figures &f)
{
    std::printf("%-44s median %8.1f us   p99 %8.1f us   worst %8.1f us\n", what, f.median, f.p99,
                f.worst);
}

// Makes sysfs in root show the tty as the only interface of USB device 1-port, which reports
// no serial number.
bool addSerialLessTty(const QString &root, const QString &tty, int port)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(tty).constData(), &st) != 0)
        return false;
    const QString usb =
        root + QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1/1-%1").arg(port);
    const QString folder = usb + QStringLiteral("/1-%1:1.0/ttyUSB%1/tty/ttyUSB%1").arg(port);
    QFile vendor(usb + QStringLiteral("/idVendor"));
    return QDir().mkpath(folder) && QDir().mkpath(root + QStringLiteral("/dev/char")) &&
           vendor.open(QIODevice::WriteOnly) && vendor.write("1a86\n") == 5 &&
           QFile::link(
               folder,
               root +
                   QStringLiteral("/dev/char/%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev)));
}

void printFirstSight(const char *what)
{
    QElapsedTimer t;
    t.start();
    const serial::ComMap map = serial::updateComNumbers();
    std::printf("first sight of %s (14 links written): %.1f us, %lld left without a number\n", what,
                double(t.nsecsElapsed()) / 1000.0, qlonglong(map.unnumbered.size()));
}

void printListOpened(const char *what, int runs)
{
    print(what, measure(runs, [] {
              const serial::ComMap m = serial::updateComNumbers();
              for (int i = 0; i < m.items.size(); ++i)
                  serial::comItemDescription(m, i);
          }));
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 2000;
    if (!readBenchOptions(argc, argv, {benchNumber("--runs", runs, false)}, "[--runs N]"))
        return 2;
    runs = std::max(1, runs);

    QTemporaryDir home, byId, byPath, locks;
    if (!home.isValid() || !byId.isValid() || !byPath.isValid() || !locks.isValid()) {
        std::fprintf(stderr, "no temporary folders\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    qputenv("COMTERM_SERIAL_BY_ID", QFile::encodeName(byId.path()));
    qputenv("COMTERM_SERIAL_BY_PATH", QFile::encodeName(byPath.path()));
    qputenv("COMTERM_LOCK_DIR", QFile::encodeName(locks.path()));
    // Adapters are links to character devices: pseudo-terminals stand in for them.
    std::vector<int> ptys;
    QStringList ttys;
    QString lastPty;
    for (int i = 1; i <= 15; ++i) {
        int master = -1, slave = -1;
        char name[256];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::fprintf(stderr, "no pseudo-terminal\n");
            return 1;
        }
        ptys.insert(ptys.end(), {master, slave});
        lastPty = QFile::decodeName(name);
        ttys << lastPty;
        QFile::link(lastPty, byId.filePath(QStringLiteral("usb-Maker_Model_%1-if00-port0").arg(i)));
    }

    printFirstSight("15 adapters");
    printListOpened("list opened (numbers checked, 16 tooltips)", runs);

    // The same devices as identical boards in 15 USB ports, in a fresh ports folder.
    QTemporaryDir home2, byId2, sysfs;
    if (!home2.isValid() || !byId2.isValid() || !sysfs.isValid()) {
        std::fprintf(stderr, "no temporary folders\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home2.path()));
    qputenv("COMTERM_SERIAL_BY_ID", QFile::encodeName(byId2.path()));
    qputenv("COMTERM_SYSFS", QFile::encodeName(sysfs.path()));
    for (int i = 1; i <= 15; ++i) {
        const QString tty = ttys.at(i - 1);
        if (!addSerialLessTty(sysfs.path(), tty, i) ||
            !QFile::link(tty, byPath.filePath(
                                  QStringLiteral("pci-0000:00:14.0-usb-0:%1:1.0-port0").arg(i)))) {
            std::fprintf(stderr, "cannot make the by-path folder or the sysfs tree\n");
            return 1;
        }
    }
    // udev keeps one by-id link for all of them.
    QFile::link(lastPty, byId2.filePath(QStringLiteral("usb-1a86_USB2.0-Serial-if00-port0")));
    printFirstSight("15 identical boards by port");
    printListOpened("list opened, 15 identical boards by port", runs);
    // One of the stand-in adapters: a lock is named after the device a path leads to.
    const QString device = lastPty;
    print("lock file checked, taken and released", measure(runs, [&device] {
              serial::lockFileHolder(device);
              serial::PortLockFile lock;
              QString holder;
              lock.take(device, &holder);
          }));
    return 0;
}
