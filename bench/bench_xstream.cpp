// SPDX-License-Identifier: GPL-3.0-or-later
// What a stream costs the whole program on a real X server. Starts Xvfb on a free display under a
// private D-Bus session, and runs the window as a child process connected to COM1, a pty that this
// process feeds at 25,600 bytes a second, hex view with the character duplicate, counting on:
// a feed with a newline every 80 bytes and one with none, with Qt's accessibility bridge off and
// forced on (then a stand-in screen reader here queries the text back on every text event), and
// the port open with no traffic. Prints the child's CPU over all its threads in CPU-seconds per
// second and the widgets it painted, and beside each run of a feed `cat` reading the same pty for
// as long, and the ratio of the two; the two feeds again with Qt's shared-memory backing store.
// With --against, runs another build of this benchmark (built
// from another tree) case by case in turn with this one, so both meet the same machine. Then the
// repaints that change the whole log or window, a page of the log scrolled and the window
// resized, with the images sent through the socket (as the program starts) and in memory shared
// with the server (Qt's own way), in turn: time and CPU of the window and of the server a frame.
//
//     bench_xstream [--seconds N] [--runs N] [--cases 1,2,..] [--frames N]
//                   [--against OTHER_BENCH_XSTREAM]
//     bench_xstream --shot FILE --bytes N [--feed nl80|plain]   (a screenshot after N bytes)
#include "bench/benchsupport.h"
#include "bench/screenreader.h"
#include "serial/CPDrv.h"
#include "ui/Unit1.h"
#include "ui/commandline.h"
#include "ui/generatedform.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One 10 ms slice at this rate is 256 bytes. The slice buffer in feed() is sized from this
// constant too, so changing the rate changes both the load and the largest single write.
constexpr int streamRate = 25600; // bytes a second
// Time between the 300 ms settling after the connect and the start of the counters, with the feed
// already running, so the work of starting up stays out of the figures.
constexpr int warmUpMs = 2000;

// Counts the paint events of every widget, by class and name, and the window's repaints (each
// one a flush to the server).
class PaintCounter : public QObject
{
public:
    // window is only compared by address, not owned, and has to be the widget whose repaints are
    // to be counted as frames.
    explicit PaintCounter(QWidget *window) : window_(window) {}
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // The filter is installed on the application and so meets events for other objects as
        // well; the comparison keeps frames to this one window.
        if (e->type() == QEvent::UpdateRequest && o == window_)
            ++frames;
        // The key joins class and object name, so unnamed widgets of one class share a single
        // count.
        if (e->type() == QEvent::Paint && o->isWidgetType())
            ++counts[QStringLiteral("%1 %2").arg(QString::fromLatin1(o->metaObject()->className()),
                                                 o->objectName())];
        // Returning false passes the event on to its receiver; true would swallow the paint and
        // change what is being measured.
        return false;
    }
    QHash<QString, qint64> counts;
    qint64 frames = 0;

private:
    QWidget *window_;
};

// ---------------------------------------------------------------------------------------------
// The child: the window, connected to COM1.

int child(int argc, char **argv, int seconds, qint64 shotBytes, const QString &shotFile)
{
    auto backingStore = std::make_unique<BackingStoreChoice>(); // as main() starts the window
    QApplication app(argc, argv);
    backingStore.reset();
    TForm1 form;
    form.show();
    if (!waitExposed(form)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    Ui::TForm1 &ui = *form.ui;
    ui.rbCOMinHex->setChecked(true);
    ui.cbInHexSym->setChecked(true);
    ui.cbCountOn->setChecked(true);
    ui.btCOMon->click();
    if (!form.CPDrv->IsOpen()) {
        std::fprintf(stderr, "could not connect to COM1 (%s)\n",
                     qPrintable(form.CPDrv->lastErrorDetail()));
        return 1;
    }
    runLoopFor(300);
    std::printf("connected\n");
    std::fflush(stdout);

    if (!shotFile.isEmpty()) {
        QElapsedTimer waited;
        waited.start();
        while (RxTotal < shotBytes && waited.elapsed() < 60000)
            runLoopFor(20);
        runLoopFor(1000); // the lamps go out, the last paint reaches the server
        const QRect r(form.mapToGlobal(QPoint()), form.size());
        const bool saved = QGuiApplication::primaryScreen()
                               ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
                               .save(shotFile);
        std::printf("shot %s after %lld bytes\n", saved ? "saved" : "failed", (long long)RxTotal);
        return saved && RxTotal == shotBytes ? 0 : 1;
    }

    runLoopFor(warmUpMs);
    PaintCounter paints(&form);
    app.installEventFilter(&paints);
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const qint64 rx0 = RxTotal;
    runLoopFor(seconds * 1000);
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    const double sec = double(wall.nsecsElapsed()) / 1e9;
    app.removeEventFilter(&paints);
    std::printf("cpu %.6f per s, %.1f B/s received, accessibility %s\n", cpu / sec,
                double(RxTotal - rx0) / sec, QAccessible::isActive() ? "active" : "inactive");
    std::vector<std::pair<qint64, QString>> byCount;
    for (auto it = paints.counts.cbegin(); it != paints.counts.cend(); ++it)
        byCount.emplace_back(it.value(), it.key());
    std::sort(byCount.rbegin(), byCount.rend());
    QStringList shown;
    for (const auto &[n, name] : byCount)
        shown << QStringLiteral("%1 %2/s").arg(name).arg(double(n) / sec, 0, 'f', 1);
    std::printf("paints %.1f frames/s: %s; the count drawn %s\n", double(paints.frames) / sec,
                shown.isEmpty() ? "none" : qPrintable(shown.join(QStringLiteral(", "))),
                ui.lbCount->paintedFromGlyphs() ? "from glyphs" : "as QLabel draws it");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The child of the full repaints: a log of many lines, scrolled a page at a time, and the window
// resized, each frame painted at once and waited for until the server has taken it.

// A round trip to the server, answered after everything sent before it is done: a one-pixel
// grab.
void roundTrip(QWidget &window)
{
    QGuiApplication::primaryScreen()->grabWindow(window.winId(), 0, 0, 1, 1);
}

int childRepaint(int argc, char **argv, int frames)
{
    auto backingStore = std::make_unique<BackingStoreChoice>();
    QApplication app(argc, argv);
    backingStore.reset();
    TForm1 form;
    form.show();
    if (!waitExposed(form)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    Ui::TForm1 &ui = *form.ui;
    QByteArray text;
    for (int line = 0; line < 3000; ++line) {
        QByteArray row = QByteArray::number(line).rightJustified(6, '0') + ' ';
        for (int i = 0; row.size() < 120; ++i)
            row += char(0x21 + (line + i) % 94);
        text += row + "\r\n";
    }
    ui.mmCOMin->setText(text);
    runLoopFor(500);
    roundTrip(form);

    QScrollBar *bar = ui.mmCOMin->verticalScrollBar();
    QElapsedTimer wall;
    wall.start();
    double cpu0 = cpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < frames; ++i) {
        bar->setValue((i % 40 + 1) * bar->pageStep());
        ui.mmCOMin->viewport()->repaint();
        roundTrip(form);
    }
    std::printf("scroll %.4f ms a frame, %.4f ms CPU\n", double(wall.nsecsElapsed()) / 1e6 / frames,
                (cpuSeconds(RUSAGE_SELF) - cpu0) * 1e3 / frames);

    // Both sizes above the least the window takes.
    const QSize base = form.size() + QSize(16, 12);
    int resized = 0;
    wall.restart();
    cpu0 = cpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < frames; ++i) {
        const QSize target = base + (i % 2 ? QSize() : QSize(48, 36));
        form.resize(target);
        resized += runUntil([&] { return form.size() == target; }, 2000) ? 1 : 0;
        form.repaint();
        roundTrip(form);
    }
    std::printf("resize %.4f ms a frame, %.4f ms CPU (%d of %d resized)\n",
                double(wall.nsecsElapsed()) / 1e6 / frames,
                (cpuSeconds(RUSAGE_SELF) - cpu0) * 1e3 / frames, resized, frames);
    return resized == frames ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// The feeder: the pty's master, written at streamRate in 10 ms slices from a thread of its own.

class Feeder
{
public:
    bool open()
    {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
            return false;
        // The slave stays open here, so the master never sees a hang-up between children.
        slave_ = slave;
        makeRaw();
        // A reader gone never holds the feed's end.
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        slavePath_ = QString::fromLocal8Bit(name);
        return true;
    }
    ~Feeder()
    {
        stop();
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
    }
    void makeRaw()
    {
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    QString slavePath() const { return slavePath_; }
    qint64 sent() const { return sent_; }
    int lastError() const { return error_; }

    // newlineEvery 0: printable bytes only. limit 0: no end.
    void start(int newlineEvery, qint64 limit)
    {
        // The previous thread is joined first, since assigning over a joinable std::thread
        // terminates the program. The flush then drops bytes the last child left unread, so they
        // do not count for the next one.
        stop();
        tcflush(slave_, TCIOFLUSH);
        // Set before the thread exists; otherwise feed() could see false and leave its loop at
        // once.
        run_ = true;
        thread_ = std::thread([this, newlineEvery, limit] { feed(newlineEvery, limit); });
    }
    // Works without a running thread too, which start() and the destructor rely on. After it
    // returns, sent() and lastError() no longer change.
    void stop()
    {
        run_ = false;
        if (thread_.joinable())
            thread_.join();
    }

private:
    void feed(int newlineEvery, qint64 limit)
    {
        using clock = std::chrono::steady_clock;
        const auto t0 = clock::now();
        qint64 sent = 0;
        sent_ = 0;
        error_ = 0;
        // Holds 100 ms of traffic, 2560 bytes, ten times a normal slice, to leave room for
        // catching up after a late wake-up.
        char slice[streamRate / 10];
        while (run_ && (limit == 0 || sent < limit)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const double elapsed = std::chrono::duration<double>(clock::now() - t0).count();
            // What is due follows from the total time since t0, so late sleeps do not lower the
            // average rate. With 2560 bytes sent and 0.1115 s elapsed, 2854 should be out, so 294
            // are due now.
            qint64 due = qint64(elapsed * streamRate) - sent;
            if (limit)
                due = std::min(due, limit - sent);
            // After a long stall the backlog goes out in several passes of at most one buffer,
            // which also keeps the fill loop within the array.
            due = std::min<qint64>(due, sizeof slice);
            for (qint64 i = 0; i < due; ++i) {
                // The pattern depends on the position in the whole stream, so slice borders leave
                // no mark. With newlineEvery 80, bytes 79 and 159 are newlines; otherwise byte 0
                // is a space, byte 94 is '~' and byte 95 a space again.
                const qint64 n = sent + i;
                slice[i] = newlineEvery && n % newlineEvery == newlineEvery - 1
                               ? '\n'
                               : char(0x20 + n % 95);
            }
            qint64 off = 0;
            // A write may take only part of the slice, so off advances by what was accepted. A
            // full buffer or an interrupted call is retried after 1 ms; other errors end the feed
            // and are kept for lastError().
            while (off < due && run_) {
                const ssize_t w = ::write(master_, slice + off, size_t(due - off));
                if (w > 0)
                    off += w;
                else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    error_ = errno;
                    return;
                } else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Adds off rather than due, because stop() can end the inner loop with part of the
            // slice unwritten.
            sent += off;
            sent_ = sent;
        }
    }

    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
    // These three are atomic because the feeding thread and the thread that owns the Feeder both
    // use them while the feed runs.
    std::atomic<bool> run_{false};
    std::atomic<qint64> sent_{0};
    std::atomic<int> error_{0};
    std::thread thread_;
};

// CPU-seconds per second of `cat` reading the pty slave for ms while the feeder writes.
double catReading(const QString &slavePath, Feeder &feeder, int newlineEvery, int ms)
{
    const QByteArray path = slavePath.toLocal8Bit();
    // As a shell leaves a tty: reads wait for a byte (the window's port read without waiting).
    feeder.makeRaw();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, path.constData(), O_RDONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char cat[] = "cat";
    char *argv[] = {cat, nullptr};
    pid_t pid = -1;
    QElapsedTimer wall;
    wall.start();
    const int failed = posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    feeder.start(newlineEvery, 0);
    runLoopFor(ms);
    feeder.stop();
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid)
        return -1;
    const double sec = double(wall.nsecsElapsed()) / 1e9;
    return (double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6) /
           sec;
}

// CPU-seconds that a process has used, from /proc (in the kernel's clock ticks).
double processCpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

struct Case
{
    const char *name;
    int newlineEvery; // -1: no feed
    bool a11y;
    bool sharedMemory = false; // Qt's own backing store, in memory shared with the server
};

struct ChildResult
{
    // True after a normal exit with code 0, unless the output mentions "cpu" in a form that could
    // not be parsed.
    bool ok = false;
    double cpu = 0;
    // The rest of the CPU line after the figure, or the child's whole trimmed output when there is
    // no such line, as for a screenshot.
    QString rate;
    QString paints;
};

// Runs one child to its end, feeding it from its "connected" line on.
ChildResult runChild(const QString &program, const QStringList &args, bool a11y, Feeder &feeder,
                     int newlineEvery, qint64 limit, bool sharedMemory = false)
{
    QProcess p;
    QProcessEnvironment env = childEnvironment(a11y);
    if (sharedMemory)
        env.insert(QStringLiteral("COMTERM_XCB_MITSHM"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QByteArray out;
    bool feeding = false;
    QObject::connect(&p, &QProcess::readyReadStandardOutput, &p, [&] {
        out += p.readAllStandardOutput();
        if (!feeding && out.contains("connected\n") && newlineEvery >= 0) {
            feeding = true;
            feeder.start(newlineEvery, limit);
        }
    });
    runToTheEnd(p, program, args);
    feeder.stop();
    out += p.readAllStandardOutput();
    ChildResult r;
    const QString text = QString::fromLocal8Bit(out);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("cpu ([0-9.]+) per s, (.*)\n")).match(text);
    const QRegularExpressionMatch pm =
        QRegularExpression(QStringLiteral("paints (.*)\n")).match(text);
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (m.hasMatch()) {
        r.cpu = m.captured(1).toDouble();
        r.rate = m.captured(2);
    } else {
        r.ok = r.ok && !text.contains(QLatin1String("cpu"));
        r.rate = text.trimmed();
    }
    r.paints = pm.captured(1);
    return r;
}

// Starts Xvfb on a display number it picks itself; returns the display name, or empty.
QString startXvfb(QProcess &xvfb)
{
    // With -displayfd 1 the server chooses a free number and writes it to its stdout once it
    // accepts connections, so there is no number to guess and no fixed delay.
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
    QByteArray number;
    QElapsedTimer t;
    t.start();
    // The newline marks the number as complete: "1" may arrive before "2\n". The loop also ends
    // after 10 s or when the server has exited.
    while (!number.contains('\n') && t.elapsed() < 10000 && xvfb.state() != QProcess::NotRunning) {
        xvfb.waitForReadyRead(100);
        number += xvfb.readAllStandardOutput();
    }
    return number.contains('\n') ? QStringLiteral(":") + QString::fromLatin1(number.trimmed())
                                 : QString();
}

// --cases 1,3 runs the first and the third case only (to watch one under a profiler).
bool picked(const QString &only, size_t c)
{
    // An empty list picks all cases. Numbers count from 1 while c counts from 0, and entries are
    // compared as text, so the list takes no spaces.
    return only.isEmpty() ||
           only.split(QLatin1Char(',')).contains(QString::number(qulonglong(c + 1)));
}

int session(const QStringList &programs, int seconds, int runs, int frames, const QString &only,
            const QString &shotFile, qint64 shotBytes, int shotNewline)
{
    QTemporaryDir config;
    Feeder feeder;
    if (!useTemporaryConfig(config) || !feeder.open() ||
        !linkCom1(config.path(), feeder.slavePath())) {
        std::printf("no pseudo-terminal or temporary folder\n");
        return 1;
    }
    // The children's own runtime folder, so Qt does not warn of a missing one.
    const QString runtime = config.path() + QStringLiteral("/runtime");
    if (QDir().mkpath(runtime) &&
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner))
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    QProcess xvfb;
    const QString display = startXvfb(xvfb);
    if (display.isEmpty()) {
        std::printf("Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", display.toLocal8Bit());

    if (!shotFile.isEmpty()) {
        const ChildResult r =
            runChild(programs.first(),
                     {QStringLiteral("--child-shot"), shotFile, QString::number(shotBytes)}, false,
                     feeder, shotNewline, shotBytes);
        std::printf("%s; fed %lld bytes%s\n", qPrintable(r.rate),
                    static_cast<long long>(feeder.sent()),
                    feeder.lastError()
                        ? qPrintable(QStringLiteral(", then: ") +
                                     QString::fromLocal8Bit(std::strerror(feeder.lastError())))
                        : "");
        xvfb.terminate();
        xvfb.waitForFinished(3000);
        return r.ok ? 0 : 1;
    }

    ScreenReaderStandIn reader;
    reader.setReadsTextBack(true);
    const bool a11yBus = reader.start(QStringLiteral("bench-xstream"));
    if (!a11yBus)
        std::printf(
            "no AT-SPI bus to listen on (at-spi2-core): the accessible cases are skipped\n");

    const Case cases[] = {
        {"newline every 80 bytes, accessibility off", 80, false},
        {"no newline, accessibility off", 0, false},
        {"newline every 80 bytes, accessibility on", 80, true},
        {"no newline, accessibility on", 0, true},
        {"idle, port open, accessibility off", -1, false},
        {"newline every 80 bytes, off, Qt's shared memory", 80, false, true},
        {"no newline, off, Qt's shared memory", 0, false, true},
    };
    bool ok = true;
    // Per case: each build's figures, then cat's; per build, its ratio to cat in each run.
    const qsizetype columns = programs.size() + 1;
    std::vector<std::vector<double>> figures(std::size(cases) * size_t(columns));
    std::vector<std::vector<double>> ratios(std::size(cases) * size_t(programs.size()));
    for (size_t c = 0; c < std::size(cases); ++c) {
        if ((cases[c].a11y && !a11yBus) || !picked(only, c))
            continue;
        std::printf("\n%s:\n", cases[c].name);
        for (int run = 0; run < runs; ++run) {
            std::vector<double> runCpu;
            for (int b = 0; b < programs.size(); ++b) {
                const ChildResult r = runChild(
                    programs[b], {QStringLiteral("--child"), QString::number(seconds)},
                    cases[c].a11y, feeder, cases[c].newlineEvery, 0, cases[c].sharedMemory);
                ok = ok && r.ok;
                figures[c * size_t(columns) + size_t(b)].push_back(r.cpu);
                runCpu.push_back(r.cpu);
                std::printf("  %s: %.4f CPU-s/s (%s)", b == 0 ? "this build" : "other build", r.cpu,
                            qPrintable(r.rate));
                if (cases[c].a11y)
                    std::printf(", the reader heard %lld events and read back %lld "
                                "characters\n    heard: %s",
                                static_cast<long long>(reader.takeEvents()),
                                static_cast<long long>(reader.takeCharsRead()),
                                qPrintable(reader.takeKinds()));
                std::printf("\n    paints: %s\n", qPrintable(r.paints));
            }
            if (cases[c].newlineEvery < 0)
                continue;
            // The same feed read by cat for as long as a child's warm-up and run.
            const double cat = catReading(feeder.slavePath(), feeder, cases[c].newlineEvery,
                                          warmUpMs + seconds * 1000);
            figures[c * size_t(columns) + size_t(programs.size())].push_back(cat);
            std::printf("  cat: %.4f CPU-s/s;", cat);
            for (int b = 0; b < programs.size(); ++b) {
                const double ratio = cat > 0 ? runCpu[size_t(b)] / cat : 0;
                ratios[c * size_t(programs.size()) + size_t(b)].push_back(ratio);
                std::printf(" %s %.2fx cat", b == 0 ? "this" : "other", ratio);
            }
            std::printf("\n");
        }
    }
    std::printf("\nmedians, CPU-s per s%s (and the largest ratio to cat in a run):\n",
                runs > 1 ? QString::asprintf(" of %d runs", runs).toLatin1().constData() : "");
    for (size_t c = 0; c < std::size(cases); ++c) {
        if ((cases[c].a11y && !a11yBus) || !picked(only, c))
            continue;
        std::printf("  %-44s", cases[c].name);
        for (int b = 0; b < programs.size(); ++b) {
            const std::vector<double> &r = ratios[c * size_t(programs.size()) + size_t(b)];
            std::printf("  %s %.4f", b == 0 ? "this" : "other",
                        median(figures[c * size_t(columns) + size_t(b)]));
            if (!r.empty())
                std::printf(" (%.2fx)", *std::max_element(r.begin(), r.end()));
        }
        if (cases[c].newlineEvery >= 0)
            std::printf("  cat %.4f",
                        median(figures[c * size_t(columns) + size_t(programs.size())]));
        std::printf("\n");
    }
    // Accessibility on against off, each run's pair in turn.
    for (size_t off = 0; off < 2; ++off) {
        const size_t on = off + 2;
        if (!a11yBus || !picked(only, off) || !picked(only, on))
            continue;
        for (int b = 0; b < programs.size(); ++b) {
            const std::vector<double> &a = figures[on * size_t(columns) + size_t(b)];
            const std::vector<double> &z = figures[off * size_t(columns) + size_t(b)];
            QStringList each;
            for (size_t i = 0; i < std::min(a.size(), z.size()); ++i)
                each << QString::asprintf("%.2f", z[i] > 0 ? a[i] / z[i] : 0);
            std::printf("  accessibility on / off, %s, %s: %s\n",
                        off == 0 ? "newline every 80" : "no newline", b == 0 ? "this" : "other",
                        qPrintable(each.join(QStringLiteral(", "))));
        }
    }

    if (frames > 0 && picked(only, std::size(cases))) {
        std::printf("\nfull repaints, %d frames each (the log scrolled a page; the window "
                    "resized), ms a frame:\n",
                    frames);
        for (int run = 0; run < runs; ++run) {
            for (const bool shared : {false, true}) {
                QProcess p;
                QProcessEnvironment env = childEnvironment(false);
                env.remove(QStringLiteral("QT_XCB_NO_MITSHM"));
                if (shared)
                    env.insert(QStringLiteral("COMTERM_XCB_MITSHM"), QStringLiteral("1"));
                else
                    env.remove(QStringLiteral("COMTERM_XCB_MITSHM"));
                p.setProcessEnvironment(env);
                p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                const double server0 = processCpuSeconds(xvfb.processId());
                runToTheEnd(p, programs.first(),
                            {QStringLiteral("--child-repaint"), QString::number(frames)});
                const double server = processCpuSeconds(xvfb.processId()) - server0;
                ok = ok && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
                const QString out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
                std::printf(
                    "  %-28s %s; the server %.3f ms CPU a frame\n",
                    shared ? "shared memory (Qt's own):" : "through the socket:",
                    qPrintable(QString(out).replace(QLatin1Char('\n'), QStringLiteral("; "))),
                    server * 1e3 / (2 * frames));
            }
        }
    }
    xvfb.terminate();
    xvfb.waitForFinished(3000);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 30;
    int runs = 1;
    int frames = 200;
    QString against;
    QString only;
    QString shotFile;
    qint64 shotBytes = 0;
    int shotNewline = 80;
    bool insideSession = false;
    // The runs of a stream, and of a screenshot, in a process of their own.
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv, std::max(1, std::atoi(argv[2])), 0, {});
    if (argc > 3 && std::strcmp(argv[1], "--child-shot") == 0)
        return child(argc, argv, 1, std::atoll(argv[3]), QString::fromLocal8Bit(argv[2]));
    if (argc > 2 && std::strcmp(argv[1], "--child-repaint") == 0)
        return childRepaint(argc, argv, std::max(1, std::atoi(argv[2])));
    const BenchOption feedOption{"--feed", true, [&shotNewline](const char *value) {
                                     shotNewline = std::strcmp(value, "plain") == 0 ? 0 : 80;
                                     return true;
                                 }};
    if (!readBenchOptions(argc, argv,
                          {benchFlag("--inside", insideSession), benchNumber("--seconds", seconds),
                           benchNumber("--runs", runs), benchNumber("--frames", frames),
                           benchText("--against", against), benchText("--cases", only),
                           benchText("--shot", shotFile), benchNumber("--bytes", shotBytes),
                           feedOption},
                          "[--seconds N] [--runs N] [--cases 1,2,..] [--frames N] "
                          "[--against OTHER_BENCH_XSTREAM]\n"
                          "       bench_xstream --shot FILE --bytes N [--feed nl80|plain]"))
        return 2;
    if (!shotFile.isEmpty() && shotBytes <= 0) {
        std::fprintf(stderr, "--shot wants --bytes N\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString self = QCoreApplication::applicationFilePath();
    QStringList programs{self};
    if (!against.isEmpty())
        programs << QFileInfo(against).absoluteFilePath();
    if (insideSession)
        return session(programs, seconds, runs, frames, only, shotFile, shotBytes, shotNewline);

    for (const char *tool : {"Xvfb", "dbus-run-session", "dbus-send"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::printf("skipped: %s is missing (make bench installs it)\n", tool);
            return 0;
        }
    }
    if (shotFile.isEmpty())
        std::printf("The window on a real X server (Xvfb) receiving %d B/s, hex view with the "
                    "character duplicate, counting on: CPU of the whole process (all threads) per "
                    "second, %d s a run after %d ms of warm-up\n",
                    streamRate, seconds, warmUpMs);
    QStringList args{QStringLiteral("--"),       self,
                     QStringLiteral("--inside"), QStringLiteral("--seconds"),
                     QString::number(seconds),   QStringLiteral("--runs"),
                     QString::number(runs),      QStringLiteral("--frames"),
                     QString::number(frames)};
    if (!against.isEmpty())
        args << QStringLiteral("--against") << programs.last();
    if (!only.isEmpty())
        args << QStringLiteral("--cases") << only;
    if (!shotFile.isEmpty())
        args << QStringLiteral("--shot") << QFileInfo(shotFile).absoluteFilePath()
             << QStringLiteral("--bytes") << QString::number(shotBytes) << QStringLiteral("--feed")
             << QString::fromLatin1(shotNewline ? "nl80" : "plain");
    QProcess bus;
    bus.setProcessChannelMode(QProcess::ForwardedChannels);
    bus.start(QStringLiteral("dbus-run-session"), args);
    bus.waitForFinished(-1);
    return bus.exitStatus() == QProcess::NormalExit ? bus.exitCode() : 1;
}
