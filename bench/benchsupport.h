// SPDX-License-Identifier: GPL-3.0-or-later
// Measurements and command-line reading shared by the benchmarks.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// Resident memory of this process, in bytes, as the kernel counts it.
inline qint64 rssBytes()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return qint64(resident) * sysconf(_SC_PAGESIZE);
}

// CPU time, user and system, that getrusage gives for who (RUSAGE_SELF, RUSAGE_THREAD), in
// seconds.
inline double cpuSeconds(int who)
{
    rusage ru{};
    getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for ms, sleeping while nothing happens.
inline void runLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop, sleeping while nothing happens (a busy loop would spoil the CPU
// figures), until done() holds or ms pass; whether done() holds.
template <class Done> bool runUntil(Done done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

// The middle value, or the mean of the two middle ones; 0 for none.
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Handles events until the window is on screen; false after 5 s.
inline bool waitExposed(QWidget &w)
{
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (w.windowHandle() && w.windowHandle()->isExposed())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return false;
}

// Makes COM1 of the ports folder under configHome lead to device.
inline bool linkCom1(const QString &configHome, const QString &device)
{
    const QString folder = configHome + QStringLiteral("/comterm/ports");
    if (!QDir().mkpath(folder))
        return false;
    return QFile::link(device, folder + QStringLiteral("/COM1"));
}

// Points the ports folder, the adapters' by-id and by-path folders and the lock folder into
// config, so the window sees only the benchmark's port mapping, never a real serial device, and
// writes no link or lock file outside it; false if the folders could not be made.
inline bool useTemporaryConfig(const QTemporaryDir &config)
{
    if (!config.isValid())
        return false;
    const QString byId = config.path() + QStringLiteral("/by-id");
    const QString byPath = config.path() + QStringLiteral("/by-path");
    const QString locks = config.path() + QStringLiteral("/lock");
    if (!QDir().mkpath(byId) || !QDir().mkpath(byPath) || !QDir().mkpath(locks))
        return false;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("COMTERM_SERIAL_BY_ID", byId.toLocal8Bit());
    qputenv("COMTERM_SERIAL_BY_PATH", byPath.toLocal8Bit());
    qputenv("COMTERM_LOCK_DIR", locks.toLocal8Bit());
    return true;
}

// One option of a benchmark's command line: "--name VALUE", or a flag "--name" when it wants no
// value. take gets the value (null for a flag) and refuses it by returning false.
struct BenchOption
{
    const char *name;
    bool wantsValue;
    std::function<bool(const char *value)> take;
};

// Reads argv[1..] by options. An unknown option, a missing value or a refused one prints
// "usage: <program> <usage>" and gives false.
inline bool readBenchOptions(int argc, char **argv, std::initializer_list<BenchOption> options,
                             const char *usage)
{
    for (int i = 1; i < argc; ++i) {
        const BenchOption *option = nullptr;
        for (const BenchOption &o : options)
            if (std::strcmp(argv[i], o.name) == 0)
                option = &o;
        const bool taken = option && (!option->wantsValue || i + 1 < argc) &&
                           option->take(option->wantsValue ? argv[++i] : nullptr);
        if (!taken) {
            std::fprintf(stderr, "usage: %s %s\n", argv[0], usage);
            return false;
        }
    }
    return true;
}

// A flag that sets on.
inline BenchOption benchFlag(const char *name, bool &on)
{
    return {name, false, [&on](const char *) { return on = true; }};
}

// A text, as the locale encodes it.
inline BenchOption benchText(const char *name, QString &text)
{
    return {name, true, [&text](const char *value) {
                text = QString::fromLocal8Bit(value);
                return true;
            }};
}

// A number, above zero where positive is asked for.
template <class Number>
BenchOption benchNumber(const char *name, Number &value, bool positive = true)
{
    return {name, true, [&value, positive](const char *text) {
                const Number n = Number(std::atof(text));
                if (positive && !(n > 0))
                    return false;
                value = n;
                return true;
            }};
}
