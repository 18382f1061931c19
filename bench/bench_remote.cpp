// SPDX-License-Identifier: GPL-3.0-or-later
// A port on another machine against a local one, in one run: a virtual device streams a
// counting sequence at 25,600 bytes a second into the window (hex view with the character
// duplicate), once through COM1 on its pseudo-terminal and once through COM1 linked to a
// private ser2net (RFC 2217, 127.0.0.1) in front of the same kind of device, then through the
// same over TLS (rfc2217+tls, ser2net's ssl accepter, a pinned certificate). Prints bytes
// sent and shown, GUI-thread and whole-process CPU per second of traffic for each, then the
// median over 100 exchanges of click to byte on the wire and of a device's byte to the log, and
// how long the window goes without a paint while a connect waits for a silent server. Then, for
// each flood a hostile server sends once connected (IAC NOP, option requests, megabyte
// subnegotiations, one endless subnegotiation), the event loop's longest gap and the GUI
// thread's CPU per second, for this build and, side by side, for another build's benchmark
// (--against), run alternately in the same run. Last, how often an idle open port wakes the GUI
// thread, both kinds, over 5 s with a device that says nothing, and while each kind, lost, is
// waited for.
//
//     bench_remote [--seconds N] [--flood-seconds N] [--floods-only] [--idle-only]
//                  [--against BENCH_REMOTE]  (default 20 s per kind, 3 s per flood)
#include "bench/benchsupport.h"
#include "console/portwait.h"
#include "serial/CPDrv.h"
#include "tests/common/hostileserver.h"
#include "tests/common/netservers.h"
#include "tests/common/tlsfiles.h"
#include "tools/virtualdevice.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int rate = 25600;
constexpr int exchangeCount = 100;
using Clock = std::chrono::steady_clock;

// Handles events without sleeping until done() holds or ms pass; whether done() holds. Only for
// the latency exchanges, never inside a CPU measurement: it returns the moment done() holds,
// where runUntil wakes on timer ticks that Qt lines up with the port's 50 ms poll, which would
// put the next device byte just after a poll and make the byte-to-log median a whole period.
template <class Done> bool pollUntil(Done done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

bool linkCom1To(const QString &configHome, const QString &target)
{
    const QString entry = configHome + QStringLiteral("/comterm/ports/COM1");
    QFile::remove(entry);
    return linkCom1(configHome, target);
}

struct StreamFigures
{
    qint64 sent = 0, delivered = 0, shown = 0;
    double guiMsPerSec = 0, allMsPerSec = 0;
};

// A fresh window on screen whose COM1 leads to target (a device, or a URL); null if not.
std::unique_ptr<TForm1> windowOn(const QString &configHome, const QString &target)
{
    if (!linkCom1To(configHome, target))
        return nullptr;
    auto form = std::make_unique<TForm1>();
    form->show();
    return waitExposed(*form) ? std::move(form) : nullptr;
}

// One stream into a fresh window whose COM1 leads to target.
bool stream(const QString &configHome, VirtualDevice &device, const QString &target, double seconds,
            StreamFigures &f)
{
    const std::unique_ptr<TForm1> form = windowOn(configHome, target);
    if (!form)
        return false;
    Ui::TForm1 &ui = *form->ui;
    ui.rbCOMinHex->setChecked(true);
    ui.cbInHexSym->setChecked(true);
    QObject::connect(form->CPDrv, &TCommPortDriver::OnReceiveData, form.get(),
                     [&f](QObject *, const char *, int size) { f.delivered += size; });
    ui.btCOMon->click();
    if (!form->CPDrv->IsOpen()) {
        std::fprintf(stderr, "could not connect (%s)\n",
                     qPrintable(form->CPDrv->lastErrorDetail()));
        return false;
    }
    runLoopFor(200);
    const double gui0 = cpuSeconds(RUSAGE_THREAD), all0 = cpuSeconds(RUSAGE_SELF);
    const qint64 sent0 = device.bytesSent();
    QElapsedTimer t;
    t.start();
    if (!device.startOnThread())
        return false;
    runLoopFor(int(seconds * 1000));
    device.stopThread();
    const double traffic = double(t.nsecsElapsed()) / 1e9;
    f.sent = device.bytesSent() - sent0;
    runUntil([&] { return f.delivered >= f.sent; }, 3000);
    runLoopFor(150);
    f.guiMsPerSec = (cpuSeconds(RUSAGE_THREAD) - gui0) / traffic * 1000;
    f.allMsPerSec = (cpuSeconds(RUSAGE_SELF) - all0) / traffic * 1000;
    f.shown = ui.mmCOMin->size() / 6; // "4F(O) ": six characters a byte
    form->close();
    return true;
}

// A raw pty pair whose master a thread watches: it stamps each byte's arrival.
struct TimedDevice
{
    int master = -1, slave = -1;
    QString slavePath;
    std::atomic<bool> stop{false};
    std::atomic<qint64> arrivedNs{0};
    std::thread reader;

    bool open()
    {
        char name[64];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return false;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        slavePath = QString::fromLocal8Bit(name);
        reader = std::thread([this] {
            char buf[256];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 5) > 0 && ::read(master, buf, sizeof buf) > 0)
                    arrivedNs = Clock::now().time_since_epoch().count();
            }
        });
        return true;
    }
    ~TimedDevice()
    {
        stop = true;
        if (reader.joinable())
            reader.join();
        ::close(master);
        ::close(slave);
    }
};

// Medians in ms of click to wire and device byte to log over exchangeCount exchanges.
bool latencies(const QString &configHome, TimedDevice &device, const QString &target,
               double &clickToWire, double &byteToLog)
{
    const std::unique_ptr<TForm1> form = windowOn(configHome, target);
    if (!form)
        return false;
    Ui::TForm1 &ui = *form->ui;
    qint64 loggedNs = 0;
    // After the form's own handler: the byte is in the log by then.
    QObject::connect(
        form->CPDrv, &TCommPortDriver::OnReceiveData, form.get(),
        [&](QObject *, const char *, int) { loggedNs = Clock::now().time_since_epoch().count(); });
    ui.btCOMon->click();
    if (!form->CPDrv->IsOpen())
        return false;
    runLoopFor(200);
    ui.edCOMout->setText(QStringLiteral("U"));
    std::vector<double> wire, log;
    for (int i = 0; i < exchangeCount; ++i) {
        device.arrivedNs = 0;
        const qint64 click = Clock::now().time_since_epoch().count();
        ui.btOutCOM->click();
        if (!pollUntil([&] { return device.arrivedNs.load() != 0; }, 2000))
            return false;
        wire.push_back(double(device.arrivedNs - click) / 1e6);
        // A byte from the device at a random moment of the poll's period.
        runLoopFor(10 + std::rand() % 50);
        loggedNs = 0;
        const qint64 sent = Clock::now().time_since_epoch().count();
        if (::write(device.master, "A", 1) != 1 || !pollUntil([&] { return loggedNs != 0; }, 2000))
            return false;
        log.push_back(double(loggedNs - sent) / 1e6);
    }
    clickToWire = median(wire);
    byteToLog = median(log);
    form->close();
    return true;
}

// Stamps the log's paints: how long the window goes without one.
class PaintGaps : public QObject
{
public:
    explicit PaintGaps(QWidget *w) { w->installEventFilter(this); }
    double longestMs = 0;
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            const qint64 now = Clock::now().time_since_epoch().count();
            if (last_ != 0)
                longestMs = std::max(longestMs, double(now - last_) / 1e6);
            last_ = now;
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    qint64 last_ = 0;
};

// A connect to a server that accepts and never answers runs to the time limit: how long the
// window goes without a paint meanwhile, the log asked to repaint every 16 ms as an animation
// would. Returns the connect's time in ms.
double connectPaintGap(const QString &configHome, double &longestMs, int &paints)
{
    const SilentServer silent;
    const std::unique_ptr<TForm1> form =
        windowOn(configHome, QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.port()));
    if (!form)
        return -1;
    QWidget *log = form->ui->mmCOMin->viewport();
    PaintGaps gaps(log);
    QTimer animation;
    QObject::connect(&animation, &QTimer::timeout, log, [log] { log->update(); });
    animation.start(16);
    runLoopFor(100);
    // The error box at the end would stop the clock: it is closed as soon as it shows.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    closer.start(5);
    QElapsedTimer t;
    t.start();
    gaps.longestMs = 0;
    gaps.paints = 0;
    form->ui->btCOMon->click();
    const double ms = double(t.elapsed());
    longestMs = gaps.longestMs;
    paints = gaps.paints;
    form->close();
    return ms;
}

struct FloodFigures
{
    double longestMs = -1, cpuPerSecond = -1;
};

// A port connected to a server that floods for seconds: the event loop's longest time without
// turning (a 5 ms timer stamps it) and the GUI thread's CPU per second meanwhile (the server's
// thread is not counted). False if the connect failed.
bool floodFigures(HostileServer::Mode mode, double seconds, FloodFigures &f)
{
    HostileServer server(mode, HostileServer::Start::Connected, int(seconds * 1000) + 1000);
    TCommPortDriver port;
    port.setPortName(server.url().toLatin1());
    if (!port.OpenPort()) {
        std::fprintf(stderr, "could not connect (%s)\n", qPrintable(port.lastErrorDetail()));
        return false;
    }
    if (!runUntil([&] { return server.flooding(); }, 3000))
        return false;
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer stamp;
    QObject::connect(&stamp, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.nsecsElapsed() - last);
        last = clock.nsecsElapsed();
    });
    const double cpu0 = cpuSeconds(RUSAGE_THREAD);
    clock.start();
    stamp.start(5);
    runLoopFor(int(seconds * 1000));
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    longest = std::max(longest, clock.nsecsElapsed() - last);
    f.cpuPerSecond = (cpuSeconds(RUSAGE_THREAD) - cpu0) / elapsed;
    f.longestMs = double(longest) / 1e6;
    port.ClosePort();
    return true;
}

// The same figures from another build's benchmark, run as a program of its own.
bool floodFiguresOf(const QString &program, HostileServer::Mode mode, double seconds,
                    FloodFigures &f)
{
    QProcess other;
    other.start(program, {QStringLiteral("--flood-figures"), QString::number(int(mode)),
                          QStringLiteral("--flood-seconds"), QString::number(seconds)});
    if (!other.waitForFinished(int(seconds * 1000) + 60000) || other.exitCode() != 0)
        return false;
    return std::sscanf(other.readAllStandardOutput().constData(), "%lf %lf", &f.longestMs,
                       &f.cpuPerSecond) == 2;
}

void floods(double seconds, const QString &against)
{
    using Mode = HostileServer::Mode;
    const std::pair<const char *, Mode> modes[] = {
        {"IAC NOP", Mode::NopFlood},
        {"option requests", Mode::OptionFlood},
        {"megabyte subnegotiations", Mode::HugeSubnegotiations},
        {"endless subnegotiation", Mode::EndlessSubnegotiation}};
    std::printf("a server flooding a connected port for %.0f s: the event loop's longest gap and "
                "the GUI thread's CPU-s per second (targets: under 100 ms, at most 0.2)\n",
                seconds);
    if (!against.isEmpty())
        std::printf("%-26s %-30s %s\n", "", "this build", qPrintable(against));
    const auto cell = [](const FloodFigures &f) {
        char text[64];
        if (f.longestMs < 0)
            std::snprintf(text, sizeof text, "failed");
        else
            std::snprintf(text, sizeof text, "%8.1f ms, %5.3f CPU-s/s", f.longestMs,
                          f.cpuPerSecond);
        return std::string(text);
    };
    for (const auto &[name, mode] : modes) {
        FloodFigures mine, other;
        if (!floodFigures(mode, seconds, mine))
            mine = {};
        if (!against.isEmpty() && !floodFiguresOf(against, mode, seconds, other))
            other = {};
        std::printf("%-26s %-30s %s\n", name, cell(mine).c_str(),
                    against.isEmpty() ? "" : cell(other).c_str());
    }
}

// The GUI thread's voluntary context switches so far: each is a sleep of the event loop that
// something ended.
long long wakeUps()
{
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(int(std::strlen("voluntary_ctxt_switches:"))).trimmed().toLongLong();
    return -1;
}

// The GUI thread's wake-ups per second over seconds of the event loop, after a second to
// settle; -1 where they cannot be read.
double wakeUpsOver(double seconds)
{
    runLoopFor(1000);
    const long long before = wakeUps();
    QElapsedTimer clock;
    clock.start();
    runLoopFor(int(seconds * 1000));
    const double perSecond = double(wakeUps() - before) / (double(clock.nsecsElapsed()) / 1e9);
    return before < 0 ? -1 : perSecond;
}

// Wake-ups per second of the GUI thread while a port on target stays open and silent for
// seconds, after a second to settle; -1 if the open failed.
double idleWakeUps(const QString &target, double seconds)
{
    TCommPortDriver port;
    port.setPortName(target.toLocal8Bit());
    if (!port.OpenPort()) {
        std::fprintf(stderr, "could not connect (%s)\n", qPrintable(port.lastErrorDetail()));
        return -1;
    }
    const double perSecond = wakeUpsOver(seconds);
    port.ClosePort();
    return perSecond;
}

// Wake-ups per second of the GUI thread while a port lost on target (lose() takes it away) is
// waited for, over seconds after a second to settle: a local one by its folders' changes, a
// remote one by its backoff; -1 if the open failed or the loss was not seen.
double waitingWakeUps(const QString &target, double seconds, const std::function<void()> &lose)
{
    TCommPortDriver port;
    port.setPortName(target.toLocal8Bit());
    if (!port.OpenPort()) {
        std::fprintf(stderr, "could not connect (%s)\n", qPrintable(port.lastErrorDetail()));
        return -1;
    }
    bool lost = false;
    QObject::connect(&port, &TCommPortDriver::OnDeviceLost, [&lost] { lost = true; });
    lose();
    if (!runUntil([&lost] { return lost; }, 15000)) {
        std::fprintf(stderr, "the loss of %s was not seen\n", qPrintable(target));
        return -1;
    }
    using Try = console::PortWait::Try;
    console::PortWait wait(port, [&port] { return port.ReopenPort() ? Try::Opened : Try::Failed; });
    wait.start();
    const double perSecond = wakeUpsOver(seconds);
    wait.stop();
    return perSecond;
}

bool idle()
{
    constexpr double seconds = 5;
    int master = -1, slave = -1, remoteMaster = -1, remoteSlave = -1;
    char path[256], remotePath[256];
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0 ||
        openpty(&remoteMaster, &remoteSlave, remotePath, nullptr, nullptr) != 0)
        return false;
    ::close(slave);
    ::close(remoteSlave);
    Ser2net server;
    if (!server.start(Ser2net::Rfc2217, QString::fromLocal8Bit(remotePath))) {
        std::fprintf(stderr, "no ser2net: %s\n", qPrintable(server.error()));
        return false;
    }
    const double local = idleWakeUps(QString::fromLocal8Bit(path), seconds);
    const double remote = idleWakeUps(server.url(), seconds);
    ::close(master);
    ::close(remoteMaster);
    std::printf("an idle open port for %.0f s, the GUI thread's wake-ups per second: local %.1f, "
                "remote %.1f (the receive poll alone would be 20)\n",
                seconds, local, remote);

    // The same ports lost: the pty's master closed, the server killed.
    int lostMaster = -1, lostSlave = -1;
    char lostPath[256];
    if (openpty(&lostMaster, &lostSlave, lostPath, nullptr, nullptr) != 0)
        return false;
    ::close(lostSlave);
    const double waitingLocal = waitingWakeUps(QString::fromLocal8Bit(lostPath), seconds,
                                               [lostMaster] { ::close(lostMaster); });
    const double waitingRemote =
        waitingWakeUps(server.url(), seconds, [&server] { server.kill(); });
    std::printf("a lost port waited for %.0f s, the GUI thread's wake-ups per second: local %.1f, "
                "remote %.1f (the quick return ending 3 s after the loss included, and the remote "
                "port's tries 1 s and 3 s after it)\n",
                seconds, waitingLocal, waitingRemote);
    return local >= 0 && remote >= 0 && waitingLocal >= 0 && waitingRemote >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 20, floodSeconds = 3;
    bool floodsOnly = false, idleOnly = false;
    QString against;
    int floodFiguresOnly = -1;
    if (!readBenchOptions(argc, argv,
                          {benchNumber("--seconds", seconds),
                           benchNumber("--flood-seconds", floodSeconds),
                           benchFlag("--floods-only", floodsOnly),
                           benchFlag("--idle-only", idleOnly), benchText("--against", against),
                           benchNumber("--flood-figures", floodFiguresOnly, false)},
                          "[--seconds N] [--flood-seconds N] [--floods-only] [--idle-only] "
                          "[--against BENCH_REMOTE]"))
        return 2;
    QTemporaryDir config;
    if (!useTemporaryConfig(config))
        return 1;
    QApplication app(argc, argv);
    if (floodFiguresOnly >= 0) {
        // One row's figures for another build's run: "gap-ms cpu-per-second".
        FloodFigures f;
        if (!floodFigures(HostileServer::Mode(floodFiguresOnly), floodSeconds, f))
            return 1;
        std::printf("%.3f %.4f\n", f.longestMs, f.cpuPerSecond);
        return 0;
    }
    if (floodsOnly) {
        floods(floodSeconds, against);
        return 0;
    }
    if (idleOnly)
        return idle() ? 0 : 1;

    std::printf("A counting sequence at %d bytes/s for %.0f s into the window (hex view with the "
                "duplicate), from a local pty and through ser2net (RFC 2217, 127.0.0.1)\n",
                rate, seconds);
    StreamFigures local, remote, tls;
    {
        VirtualDevice device(VirtualDevice::Stream, rate);
        if (!device.open() || !stream(config.path(), device, device.slavePath(), seconds, local))
            return 1;
    }
    {
        VirtualDevice device(VirtualDevice::Stream, rate);
        Ser2net server;
        if (!device.open() || !server.start(Ser2net::Rfc2217, device.slavePath())) {
            std::fprintf(stderr, "no ser2net: %s\n", qPrintable(server.error()));
            return 1;
        }
        if (!stream(config.path(), device, server.url(), seconds, remote))
            return 1;
    }
    {
        TlsFiles files;
        VirtualDevice device(VirtualDevice::Stream, rate);
        Ser2net server;
        if (!files.make(QStringLiteral("server"), QStringLiteral("lab-pi"),
                        {QStringLiteral("IP:127.0.0.1")}, -1, 365) ||
            !device.open() ||
            !server.start(Ser2net::Rfc2217, device.slavePath(), 0,
                          QStringLiteral("key=%1,cert=%2")
                              .arg(files.path(QStringLiteral("server.key")),
                                   files.path(QStringLiteral("server.crt"))))) {
            std::fprintf(stderr, "no ser2net with TLS: %s\n", qPrintable(server.error()));
            return 1;
        }
        const QString url =
            server.url() + QStringLiteral("#sha256=") + files.fingerprint(QStringLiteral("server"));
        if (!stream(config.path(), device, url, seconds, tls))
            return 1;
    }
    const auto row = [](const char *kind, const StreamFigures &f) {
        std::printf("%-8s sent %lld, delivered %lld, shown %lld (%s); CPU per second: GUI thread "
                    "%.1f ms, whole process %.1f ms\n",
                    kind, f.sent, f.delivered, f.shown,
                    f.sent == f.delivered && f.sent == f.shown ? "exact" : "NOT EQUAL",
                    f.guiMsPerSec, f.allMsPerSec);
    };
    row("local", local);
    row("remote", remote);
    row("tls", tls);
    std::printf("remote / local: GUI thread %.2fx, whole process %.2fx (target: within 1.3x)\n",
                local.guiMsPerSec > 0 ? remote.guiMsPerSec / local.guiMsPerSec : 0,
                local.allMsPerSec > 0 ? remote.allMsPerSec / local.allMsPerSec : 0);
    std::printf("tls / remote: GUI thread %.2fx, whole process %.2fx (target: within 1.2x)\n",
                remote.guiMsPerSec > 0 ? tls.guiMsPerSec / remote.guiMsPerSec : 0,
                remote.allMsPerSec > 0 ? tls.allMsPerSec / remote.allMsPerSec : 0);

    double localWire = 0, localLog = 0, remoteWire = 0, remoteLog = 0;
    {
        TimedDevice device;
        if (!device.open() ||
            !latencies(config.path(), device, device.slavePath, localWire, localLog))
            return 1;
    }
    {
        TimedDevice device;
        Ser2net server;
        if (!device.open() || !server.start(Ser2net::Rfc2217, device.slavePath) ||
            !latencies(config.path(), device, server.url(), remoteWire, remoteLog))
            return 1;
    }
    std::printf("median over %d exchanges: click to byte on the wire local %.2f ms, remote %.2f "
                "ms; device byte to log local %.1f ms, remote %.1f ms (poll every 50 ms)\n",
                exchangeCount, localWire, remoteWire, localLog, remoteLog);

    double longestMs = 0;
    int paints = 0;
    const double connectMs = connectPaintGap(config.path(), longestMs, paints);
    std::printf("a connect to a server that never answers: %.0f ms (the time limit is 3000 ms, "
                "the error box included), %d paints meanwhile, longest without one %.1f ms "
                "(target: under 100 ms)\n",
                connectMs, paints, longestMs);
    floods(floodSeconds, against);
    const bool idleMeasured = idle();
    return local.sent == local.shown && remote.sent == remote.shown && tls.sent == tls.shown &&
                   idleMeasured
               ? 0
               : 1;
}
