// SPDX-License-Identifier: GPL-3.0-or-later
// Measurements shared by the benchmarks.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>
#include <QtGlobal>
#include <cstdio>
#include <unistd.h>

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

// Points the ports folder, the adapters' by-id folder and the lock folder into config, so the
// window sees only the benchmark's port mapping, never a real serial device, and writes no link
// or lock file outside it; false if the folders could not be made.
inline bool useTemporaryConfig(const QTemporaryDir &config)
{
    if (!config.isValid())
        return false;
    const QString byId = config.path() + QStringLiteral("/by-id");
    const QString locks = config.path() + QStringLiteral("/lock");
    if (!QDir().mkpath(byId) || !QDir().mkpath(locks))
        return false;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("COMTERM_SERIAL_BY_ID", byId.toLocal8Bit());
    qputenv("COMTERM_LOCK_DIR", locks.toLocal8Bit());
    return true;
}
