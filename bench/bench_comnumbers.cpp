// SPDX-License-Identifier: GPL-3.0-or-later
// What numbering the adapters costs each time the COM list opens: a ports folder of 16 entries
// and a by-id folder of 15 adapters, in temporary folders. Also the lock-file round of a
// connect. Prints figures only.
//
//     bench_comnumbers [--runs N]    (default 2000)
#include "bench/benchsupport.h"
#include "serial/comassign.h"
#include "serial/portlock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <pty.h>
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

} // namespace

int main(int argc, char **argv)
{
    int runs = 2000;
    if (!readBenchOptions(argc, argv, {benchNumber("--runs", runs, false)}, "[--runs N]"))
        return 2;
    runs = std::max(1, runs);

    QTemporaryDir home, byId, locks;
    if (!home.isValid() || !byId.isValid() || !locks.isValid()) {
        std::fprintf(stderr, "no temporary folders\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    qputenv("COMTERM_SERIAL_BY_ID", QFile::encodeName(byId.path()));
    qputenv("COMTERM_LOCK_DIR", QFile::encodeName(locks.path()));
    // Adapters are links to character devices: pseudo-terminals stand in for them.
    std::vector<int> ptys;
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
        QFile::link(lastPty, byId.filePath(QStringLiteral("usb-Maker_Model_%1-if00-port0").arg(i)));
    }

    QElapsedTimer first;
    first.start();
    const serial::ComMap map = serial::updateComNumbers();
    std::printf("first sight of 15 adapters (14 links written): %.1f us, %lld left without a "
                "number\n",
                double(first.nsecsElapsed()) / 1000.0, qlonglong(map.unnumbered.size()));

    print("list opened (numbers checked, 16 tooltips)", measure(runs, [] {
              const serial::ComMap m = serial::updateComNumbers();
              for (int i = 0; i < m.items.size(); ++i)
                  serial::comItemDescription(m, i);
          }));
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
