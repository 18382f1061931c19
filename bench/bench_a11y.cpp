// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader costs the program. Runs the receive benchmark's stream (256000 baud,
// hex view with the character duplicate) twice on a virtual X display under a private D-Bus
// session with the AT-SPI bus: once as a desktop without a screen reader runs it, once with
// Qt's accessibility bridge forced on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) and a stand-in for
// the screen reader listening to the events a reader registers for, and prints the CPU of each,
// their ratio and the events heard. Then clears a log of 76 million characters both ways and prints
// the peak memory the clearing takes. Prints figures only.
//
//     bench_a11y [--seconds N]    (default 20 s per stream)
#include "bench/benchsupport.h"
#include "bench/screenreader.h"
#include "console/logview/logview.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

namespace {

constexpr qsizetype clearedChars = 76'000'000;

// The peak resident memory since the last reset, in bytes (the kernel's VmHWM).
qint64 peakRssBytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Makes the peak start again from the present size.
bool resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

void runEventsFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// In the child: fills a shown log with clearedChars characters, then clears it and prints the
// resident memory before and the peak during the clearing.
int clearChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    console::LogView view;
    view.resize(433, 169);
    view.show();
    QDeadlineTimer shown(5000);
    while (!(view.windowHandle() && view.windowHandle()->isExposed()) && !shown.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    runEventsFor(500); // the bridge, when there is one, has come up
    const QByteArray chunk(1'000'000, 'A');
    for (qsizetype n = 0; n < clearedChars; n += chunk.size()) {
        view.appendText(chunk);
        QCoreApplication::processEvents();
    }
    runEventsFor(500);
    const qint64 before = rssBytes();
    const bool peakReset = resetPeakRss();
    view.clear();
    runEventsFor(300);
    const qint64 peak = peakRssBytes();
    std::printf("accessibility: %s\n", QAccessible::isActive() ? "active" : "inactive");
    std::printf("clear: RSS before %.1f MB, peak while clearing %.1f MB, %+.1f MB%s\n",
                double(before) / 1e6, double(peak) / 1e6, double(peak - before) / 1e6,
                peakReset ? "" : " (the peak could not be reset: it covers the whole run)");
    return 0;
}

struct ChildRun
{
    QString output;
    bool ok = false;
};

ChildRun runChild(const QString &program, const QStringList &args, bool a11y)
{
    QProcess p;
    p.setProcessEnvironment(childEnvironment(a11y));
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    runToTheEnd(p, program, args);
    return {QString::fromLocal8Bit(p.readAllStandardOutput()),
            p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0};
}

std::optional<double> figure(const QString &text, const QString &pattern)
{
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toDouble();
}

QString lineWith(const QString &text, const QString &start)
{
    for (const QString &line : text.split(QLatin1Char('\n')))
        if (line.startsWith(start))
            return line;
    return QStringLiteral("(no line \"%1\")").arg(start);
}

// Inside the private session: both streams, then both clearings.
int inside(const QString &self, const QString &seconds)
{
    ScreenReaderStandIn reader;
    if (!reader.start(QStringLiteral("bench-a11y"))) {
        std::printf("skipped: no AT-SPI bus to listen on (at-spi2-core)\n");
        return 0;
    }

    const QString receive = QFileInfo(self).dir().filePath(QStringLiteral("bench_receive"));
    const QString cpuPattern = QStringLiteral("GUI thread ([0-9.]+) ms/s");
    const QString allPattern =
        QStringLiteral("whole process \\(device thread included\\) ([0-9.]+)");
    double gui[2] = {}, all[2] = {};
    bool ok = true;
    for (int on = 0; on < 2; ++on) {
        const ChildRun run = runChild(
            receive, {QStringLiteral("--seconds"), seconds, QStringLiteral("--no-compare")}, on);
        std::printf("\nstream, screen reader's bridge %s:\n  %s\n  %s\n  %s\n  events the "
                    "screen reader heard: %lld\n",
                    on ? "forced on" : "off", qPrintable(lineWith(run.output, "accessibility:")),
                    qPrintable(lineWith(run.output, "bytes sent")),
                    qPrintable(lineWith(run.output, "CPU per second")),
                    static_cast<long long>(reader.takeEvents()));
        const auto g = figure(run.output, cpuPattern), a = figure(run.output, allPattern);
        ok = ok && run.ok && g && a;
        gui[on] = g.value_or(0);
        all[on] = a.value_or(0);
    }
    if (ok && gui[0] > 0 && all[0] > 0)
        std::printf("\nCPU with the bridge on / off: GUI thread %.2f, whole process %.2f "
                    "(%.1f against %.1f ms/s; %.1f against %.1f ms/s)\n",
                    gui[1] / gui[0], all[1] / all[0], gui[1], gui[0], all[1], all[0]);
    else
        std::printf("\na stream run failed; no ratio\n");

    for (int on = 0; on < 2; ++on) {
        const ChildRun run = runChild(self, {QStringLiteral("--clear-child")}, on);
        reader.takeEvents();
        std::printf("\nclearing %lld characters, bridge %s:\n  %s\n  %s\n",
                    static_cast<long long>(clearedChars), on ? "forced on" : "off",
                    qPrintable(lineWith(run.output, "accessibility:")),
                    qPrintable(lineWith(run.output, "clear:")));
        ok = ok && run.ok;
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QString seconds = QStringLiteral("20");
    bool insideSession = false;
    if (argc > 1 && std::strcmp(argv[1], "--clear-child") == 0)
        return clearChild(argc, argv);
    const BenchOption secondsOption{"--seconds", true, [&seconds](const char *value) {
                                        seconds = QString::fromLocal8Bit(value);
                                        return std::atof(value) > 0;
                                    }};
    if (!readBenchOptions(argc, argv, {benchFlag("--inside", insideSession), secondsOption},
                          "[--seconds N]"))
        return 2;
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (insideSession)
        return inside(self, seconds);

    std::printf("A screen reader's cost: the stream of bench_receive for %s s with Qt's "
                "accessibility bridge off and forced on, on a virtual X display under a private "
                "D-Bus session\n",
                qPrintable(seconds));
    for (const char *tool : {"xvfb-run", "dbus-run-session", "dbus-send"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("skipped: %s is missing (make bench installs it)\n", tool);
            return 0;
        }
    }
    QProcess session;
    session.setProcessChannelMode(QProcess::ForwardedChannels);
    session.start(QStringLiteral("xvfb-run"),
                  {QStringLiteral("-a"), QStringLiteral("-s"),
                   QStringLiteral("-screen 0 1280x1024x24"), QStringLiteral("dbus-run-session"),
                   QStringLiteral("--"), self, QStringLiteral("--inside"),
                   QStringLiteral("--seconds"), seconds});
    session.waitForFinished(-1);
    return session.exitStatus() == QProcess::NormalExit ? session.exitCode() : 1;
}
