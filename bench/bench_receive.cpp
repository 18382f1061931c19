// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end receive benchmark: a virtual device on its own thread streams a counting sequence
// at 25,600 bytes a second (256000 baud) into the running window, hex view with the character
// duplicate, through COM1 and the real port component. Prints what arrived against what was
// sent (checked byte by byte from the log's text), CPU per second of traffic, gaps between
// deliveries, the time to handle and paint a chunk, and memory; then runs the same stream into
// a QPlainTextEdit-based log for comparison. Prints figures only.
//
//     bench_receive [--seconds N] [--no-compare]    (default 60 s, with the comparison)
#include "bench/benchsupport.h"
#include "codec/cp1251.h"
#include "codec/render.h"
#include "console/logview/logview.h"
#include "serial/CPDrv.h"
#include "tools/virtualdevice.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int rate = 25600; // bytes a second: 256000 baud, 10 bits a byte
// The comparison stops after this long, or after a chunk that took longer than slowChunkMs.
constexpr double otherBudgetSec = 20.0;
constexpr double slowChunkMs = 1000.0;

// What each delivery cost: its handling (append and paint) and when it started.
struct Deliveries
{
    std::vector<double> handleMs;
    std::vector<qint64> logSize; // the log's size after the chunk
    qint64 bytes = 0;
    double maxGapMs = 0;
    qint64 lastStartNs = -1;

    void record(qint64 startNs, qint64 endNs, int n, qint64 size)
    {
        if (lastStartNs >= 0)
            maxGapMs = std::max(maxGapMs, double(startNs - lastStartNs) / 1e6);
        lastStartNs = startNs;
        handleMs.push_back(double(endNs - startNs) / 1e6);
        logSize.push_back(size);
        bytes += n;
    }
};

struct Stats
{
    double median = 0, p99 = 0, max = 0;
    size_t n = 0;
};

Stats statsOf(std::vector<double> v)
{
    Stats s;
    s.n = v.size();
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.max = v.back();
    return s;
}

Stats statsOf(const std::vector<double> &v, size_t from, size_t to)
{
    to = std::min(to, v.size());
    from = std::min(from, to);
    return statsOf(std::vector<double>(v.begin() + qsizetype(from), v.begin() + qsizetype(to)));
}

// Checks that the hex view with the character duplicate ("4F(O) ", "20(.) ") shows exactly the
// counting sequence 00 01 .. FF 00 ..; returns the bytes it shows, or -1 with why set.
qint64 decodeCountingLog(QByteArrayView text, std::string &why)
{
    constexpr qsizetype piece = 6; // every byte renders as six characters in this view
    if (text.size() % piece != 0) {
        why = "the log's length is not a whole number of renderings";
        return -1;
    }
    auto hexValue = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    const qint64 n = text.size() / piece;
    for (qint64 i = 0; i < n; ++i) {
        const char *p = text.data() + i * piece;
        const int hi = hexValue(p[0]), lo = hexValue(p[1]);
        const auto expected = static_cast<unsigned char>(i % 256);
        const char dup = expected <= 0x20 ? '.' : char(expected);
        if (hi < 0 || lo < 0 || hi * 16 + lo != expected || p[2] != '(' || p[3] != dup ||
            p[4] != ')' || p[5] != ' ') {
            char buf[96];
            std::snprintf(buf, sizeof buf, "byte %lld shows \"%.6s\", expected %02X", i, p,
                          expected);
            why = buf;
            return -1;
        }
    }
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 60;
    bool compare = true;
    bool noCompare = false;
    if (!readBenchOptions(
            argc, argv,
            {benchNumber("--seconds", seconds, false), benchFlag("--no-compare", noCompare)},
            "[--seconds N] [--no-compare]"))
        return 2;
    compare = !noCompare;
    if (seconds <= 0) {
        std::fprintf(stderr, "--seconds wants a positive number\n");
        return 2;
    }

    QTemporaryDir config;
    if (!useTemporaryConfig(config))
        return 1;
    QApplication app(argc, argv);

    VirtualDevice device(VirtualDevice::Stream, rate);
    QString why;
    if (!device.open(&why) || !linkCom1(config.path(), device.slavePath())) {
        std::fprintf(stderr, "no virtual device: %s\n", qPrintable(why));
        return 1;
    }

    std::printf("Receiving a counting sequence at %d bytes/s (256000 baud) for %.0f s into the "
                "window, hex view with the character duplicate\n",
                rate, seconds);

    // ---------------- the window with LogView ----------------
    auto form = std::make_unique<TForm1>();
    form->show();
    if (!waitExposed(*form)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    Ui::TForm1 &ui = *form->ui;
    const int baudItem = ui.cbBOD->findText(QStringLiteral("256000"), Qt::MatchStartsWith);
    if (baudItem >= 0)
        ui.cbBOD->setCurrentIndex(baudItem);
    ui.rbCOMinHex->setChecked(true);
    ui.cbInHexSym->setChecked(true);

    // Each delivery is timed around the form's own handler plus a real paint of the log.
    QElapsedTimer clock;
    clock.start();
    Deliveries ours;
    QObject::disconnect(form->CPDrv, &TCommPortDriver::OnReceiveData, form.get(),
                        &TForm1::CPDrvReceiveData);
    QObject::connect(
        form->CPDrv, &TCommPortDriver::OnReceiveData, form.get(),
        [&](QObject *sender, const char *data, int size) {
            const qint64 start = clock.nsecsElapsed();
            form->CPDrvReceiveData(sender, data, size);
            ui.mmCOMin->viewport()->repaint();
            ours.record(start, clock.nsecsElapsed(), size, ui.mmCOMin->size());
        },
        Qt::DirectConnection);

    ui.btCOMon->click();
    if (!form->CPDrv->IsOpen()) {
        std::fprintf(stderr, "could not connect to COM1 (%s)\n",
                     qPrintable(form->CPDrv->lastErrorDetail()));
        return 1;
    }
    runLoopFor(200);
    const qint64 rssBefore = rssBytes();
    const double guiCpuBefore = cpuSeconds(RUSAGE_THREAD);
    const double allCpuBefore = cpuSeconds(RUSAGE_SELF);
    // The port flushes its queues at open, so the stream starts only now.
    if (!device.startOnThread()) {
        std::fprintf(stderr, "the device did not start\n");
        return 1;
    }
    const qint64 streamStart = clock.nsecsElapsed();
    runLoopFor(int(seconds * 1000));
    device.stopThread();
    const double trafficSec = double(clock.nsecsElapsed() - streamStart) / 1e9;
    const qint64 sent = device.bytesSent();
    // The last bytes still wait in the pty for the next polls.
    runUntil([&] { return ours.bytes >= sent; }, 3000);
    runLoopFor(150);
    const double guiCpu = cpuSeconds(RUSAGE_THREAD) - guiCpuBefore;
    const double allCpu = cpuSeconds(RUSAGE_SELF) - allCpuBefore;
    const qint64 rssGrowth = rssBytes() - rssBefore;

    std::string bad;
    const qint64 shown = decodeCountingLog(ui.mmCOMin->textView(), bad);
    const qint64 chars = ui.mmCOMin->size();
    const qint64 memory = ui.mmCOMin->memoryUsage();

    const Stats all = statsOf(ours.handleMs);
    const size_t tenth = std::max<size_t>(1, ours.handleMs.size() / 10);
    const Stats first = statsOf(ours.handleMs, 0, tenth);
    const Stats last = statsOf(ours.handleMs, ours.handleMs.size() - tenth, ours.handleMs.size());

    std::printf("\nbytes sent %lld, delivered %lld, shown %lld: %s\n", sent, ours.bytes,
                shown < 0 ? 0 : shown,
                shown == sent && ours.bytes == sent ? "equal, the exact counting sequence"
                : shown < 0                         ? bad.c_str()
                                                    : "NOT EQUAL");
    std::printf("log: %lld characters on one line, %zu deliveries (%.0f bytes each on average)\n",
                chars, ours.handleMs.size(),
                ours.handleMs.empty() ? 0.0 : double(ours.bytes) / double(ours.handleMs.size()));
    std::printf("CPU per second of traffic: GUI thread %.1f ms/s, whole process (device thread "
                "included) %.1f ms/s\n",
                guiCpu / trafficSec * 1000, allCpu / trafficSec * 1000);
    std::printf("longest gap between two deliveries: %.1f ms (poll every 50 ms)\n", ours.maxGapMs);
    std::printf("chunk handling (append + paint): median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                all.median, all.p99, all.max);
    std::printf("  first tenth of the run: median %.3f ms; last tenth: median %.3f ms "
                "(last / first %.2f)\n",
                first.median, last.median, first.median > 0 ? last.median / first.median : 0.0);
    std::printf("memory: memoryUsage() %lld bytes = %.2f bytes per received byte, %.3f per "
                "character; RSS growth %lld bytes = %.2f per received byte\n",
                memory, shown > 0 ? double(memory) / double(shown) : 0.0,
                chars > 0 ? double(memory) / double(chars) : 0.0, rssGrowth,
                shown > 0 ? double(rssGrowth) / double(shown) : 0.0);

    // A screen reader's bridge is active only on a desktop platform with the AT-SPI bus;
    // bench_a11y runs this benchmark both ways and reads this line.
    std::printf("accessibility: %s\n", QAccessible::isActive() ? "active" : "inactive");

    form->close();
    form.reset();
    if (!compare)
        return shown == sent && ours.bytes == sent ? 0 : 1;

    // ---------------- the same stream into QPlainTextEdit ----------------
    const double otherBudget = std::min(otherBudgetSec, seconds);
    VirtualDevice otherDevice(VirtualDevice::Stream, rate);
    if (!otherDevice.open(&why)) {
        std::fprintf(stderr, "no second virtual device: %s\n", qPrintable(why));
        return 1;
    }
    QPlainTextEdit other;
    other.setLineWrapMode(QPlainTextEdit::NoWrap);
    other.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    other.resize(433, 169);
    other.show();
    waitExposed(other);
    TCommPortDriver port;
    port.setPortName(otherDevice.slavePath().toLocal8Bit());
    port.setBaudRate(br256000);
    Deliveries theirs;
    bool tooSlow = false;
    QObject::connect(
        &port, &TCommPortDriver::OnReceiveData, &other,
        [&](QObject *, const char *data, int size) {
            const qint64 start = clock.nsecsElapsed();
            std::string text;
            codec::appendRenderedHex(text, std::string_view(data, size_t(size)), true);
            QTextCursor end(other.document());
            end.movePosition(QTextCursor::End);
            end.insertText(codec::decode(QByteArrayView(text.data(), qsizetype(text.size()))));
            other.viewport()->repaint();
            theirs.record(start, clock.nsecsElapsed(), size,
                          other.document()->characterCount() - 1);
            tooSlow = tooSlow || theirs.handleMs.back() > slowChunkMs;
        },
        Qt::DirectConnection);
    if (!port.OpenPort() || !otherDevice.startOnThread()) {
        std::fprintf(stderr, "the comparison could not start (%s)\n",
                     qPrintable(port.lastErrorDetail()));
        return 1;
    }
    const qint64 otherStart = clock.nsecsElapsed();
    runUntil([&] { return tooSlow; }, int(otherBudget * 1000));
    const double otherSec = double(clock.nsecsElapsed() - otherStart) / 1e9;
    otherDevice.stopThread();
    port.ClosePort();

    const Stats theirAll = statsOf(theirs.handleMs);
    const size_t k = theirs.handleMs.size();
    const size_t theirTenth = std::max<size_t>(1, k / 10);
    const Stats theirLast = statsOf(theirs.handleMs, k - std::min(k, theirTenth), k);
    // LogView over the same deliveries from the start, and at the size QPlainTextEdit reached.
    const Stats oursSameSpan = statsOf(ours.handleMs, 0, k);
    const qint64 reached = theirs.logSize.empty() ? 0 : theirs.logSize.back();
    size_t at = size_t(std::lower_bound(ours.logSize.begin(), ours.logSize.end(), reached) -
                       ours.logSize.begin());
    const Stats oursAtReached = statsOf(ours.handleMs, at >= 5 ? at - 5 : 0, at + 5);

    std::printf("\nQPlainTextEdit (insert at the end with a cursor, no wrapping), same stream, "
                "%.1f s%s:\n",
                otherSec, tooSlow ? ", stopped after a chunk took over 1 s" : "");
    std::printf("  %zu deliveries, %lld bytes, log reached %lld characters\n", k, theirs.bytes,
                reached);
    std::printf("  chunk handling: median %.3f ms, max %.3f ms; last tenth median %.3f ms\n",
                theirAll.median, theirAll.max, theirLast.median);
    std::printf("  longest gap between two deliveries: %.1f ms\n", theirs.maxGapMs);
    std::printf("LogView over the same first %zu deliveries: median %.3f ms, max %.3f ms\n", k,
                oursSameSpan.median, oursSameSpan.max);
    if (oursAtReached.n > 0 && oursAtReached.median > 0) {
        std::printf("ratio QPlainTextEdit / LogView: median over the span %.0fx; at %lld "
                    "characters %.0fx (%.3f ms against %.3f ms)\n",
                    oursSameSpan.median > 0 ? theirAll.median / oursSameSpan.median : 0.0, reached,
                    theirLast.median / oursAtReached.median, theirLast.median,
                    oursAtReached.median);
    }
    return shown == sent && ours.bytes == sent ? 0 : 1;
}
