// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up benchmark: the time from the process's start (as the kernel records it) to the
// window's first paint, for a number of fresh processes. Prints figures only.
//
//     bench_startup [--runs N]    (default 15)
#include "bench/benchsupport.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {

// Milliseconds since this process started: /proc/self/stat field 22 counts clock ticks since
// boot, the same clock as CLOCK_BOOTTIME. Resolution is one tick (usually 10 ms).
double msSinceProcessStart()
{
    QFile f(QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The command name (field 2) may hold spaces; fields are counted after its closing ')'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20)
        return -1;
    const double startTicks = fields[19].toDouble();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return nowMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !done_) {
            done_ = true;
            // Report after this paint has completed.
            QTimer::singleShot(0, [] {
                std::printf("%.1f\n", msSinceProcessStart());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool done_ = false;
};

int child(int argc, char **argv)
{
    QApplication app(argc, argv);
    TForm1 form;
    FirstPaint probe;
    form.installEventFilter(&probe);
    form.show();
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv);

    int runs = 15;
    if (!readBenchOptions(argc, argv, {benchNumber("--runs", runs, false)}, "[--runs N]"))
        return 2;
    runs = std::max(1, runs);

    QCoreApplication app(argc, argv);
    // The children inherit it: a window that starts reads the ports and adapter folders.
    const QTemporaryDir config;
    if (!useTemporaryConfig(config)) {
        std::printf("no temporary folder for the port mapping\n");
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        if (!p.waitForFinished(10000)) {
            p.kill();
            std::printf("run %d did not finish\n", i);
            continue;
        }
        bool ok = false;
        const double ms = p.readAllStandardOutput().trimmed().toDouble(&ok);
        if (ok && ms >= 0)
            times.push_back(ms);
    }
    if (times.empty()) {
        std::printf("no run reported a first paint\n");
        return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("Start to first painted window (platform %s), %zu fresh processes:\n",
                qPrintable(qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("default"))),
                times.size());
    std::printf("  median %.0f ms, min %.0f ms, max %.0f ms (target < 300 ms; clock-tick "
                "resolution)\n",
                times[times.size() / 2], times.front(), times.back());
    return 0;
}
