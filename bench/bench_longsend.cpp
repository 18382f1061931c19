// SPDX-License-Identifier: GPL-3.0-or-later
// A long line into a device that drains slowly: how long the window goes without a paint or a
// receive poll while the send waits byte by byte. The device (a pty master on its own thread)
// first lets the pty fill, then reads at a fixed rate and answers a few bytes every 100 ms;
// the log is asked to repaint every 16 ms, as an animation would. The same send runs again
// without the wait hook, as the window sent before, for comparison. Prints figures only.
//
//     bench_longsend [--bytes N] [--rate BYTES_PER_S]    (default 20000 at 8000)
#include "bench/benchsupport.h"
#include "console/logview/logview.h"
#include "serial/CPDrv.h"
#include "tools/virtualdevice_pty.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Records when the window handled a paint and a receive poll.
class Watch : public QObject
{
public:
    Watch(QWidget *window, QObject *pollTimer) : window_(window), pollTimer_(pollTimer)
    {
        clock_.start();
        qApp->installEventFilter(this);
    }
    ~Watch() override { qApp->removeEventFilter(this); }
    qint64 now() const { return clock_.nsecsElapsed(); }
    std::vector<qint64> paints, polls;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == window_)
            paints.push_back(now());
        else if (event->type() == QEvent::Timer && watched == pollTimer_)
            polls.push_back(now());
        return false;
    }

private:
    QWidget *window_;
    QObject *pollTimer_;
    QElapsedTimer clock_;
};

// The longest stretch of [from, to] without one of the times.
double longestGapMs(std::vector<qint64> times, qint64 from, qint64 to)
{
    times.push_back(from);
    times.push_back(to);
    std::sort(times.begin(), times.end());
    qint64 gap = 0;
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i] >= from && times[i - 1] <= to)
            gap = std::max(gap, std::min(times[i], to) - std::max(times[i - 1], from));
    return double(gap) / 1e6;
}

qsizetype count(const std::vector<qint64> &times, qint64 from, qint64 to)
{
    return std::count_if(times.begin(), times.end(),
                         [&](qint64 t) { return t >= from && t <= to; });
}

// Writes from the slave side until the pty holds no more (it moves bytes on a little later,
// so it is full only once a few tries found no room).
qsizetype fillPty(int slave)
{
    static const char block[256] = {};
    qsizetype filled = 0;
    for (int quiet = 0; quiet < 3;) {
        const ssize_t n = ::write(slave, block, sizeof block);
        if (n > 0) {
            filled += n;
            quiet = 0;
        } else {
            ++quiet;
            std::this_thread::sleep_for(20ms);
        }
    }
    return filled;
}

struct Run
{
    double sendMs = 0, paintGapMs = 0, pollGapMs = 0, eitherGapMs = 0;
    qsizetype paints = 0, polls = 0, drained = 0;
};

Run runOnce(TForm1 &form, int master, int slave, qsizetype bytes, int rate)
{
    const qsizetype filled = fillPty(slave);
    std::atomic<bool> stop{false};
    std::atomic<qsizetype> drained{0};
    std::thread device([&] {
        // Reads rate bytes a second in 10 ms steps; answers every 100 ms.
        std::vector<char> buf(size_t(std::max(1, rate / 100)));
        int step = 0;
        while (!stop && drained < filled + bytes) {
            const ssize_t n = ::read(master, buf.data(), buf.size());
            if (n > 0)
                drained += n;
            if (++step % 10 == 0)
                (void)::write(master, "pong", 4);
            std::this_thread::sleep_for(10ms);
        }
    });

    QTimer animation;
    QObject::connect(&animation, &QTimer::timeout, &form,
                     [&] { form.ui->mmCOMin->viewport()->update(); });
    animation.start(16);
    Watch watch(&form, form.CPDrv->findChild<QTimer *>());
    form.ui->edCOMout->setText(QString(bytes, QLatin1Char('L')));
    const qint64 from = watch.now();
    form.btOutCOMClick();
    const qint64 to = watch.now();
    animation.stop();
    // The pty still holds the line's last bytes: the device reads them all, so the next run
    // starts empty and the count below says whether every byte went.
    for (int i = 0; i < 3000 && drained < filled + bytes; ++i)
        std::this_thread::sleep_for(10ms);
    stop = true;
    device.join();

    Run r;
    r.sendMs = double(to - from) / 1e6;
    r.paintGapMs = longestGapMs(watch.paints, from, to);
    r.pollGapMs = longestGapMs(watch.polls, from, to);
    std::vector<qint64> either = watch.paints;
    either.insert(either.end(), watch.polls.begin(), watch.polls.end());
    r.eitherGapMs = longestGapMs(either, from, to);
    r.paints = count(watch.paints, from, to);
    r.polls = count(watch.polls, from, to);
    r.drained = drained - filled;
    return r;
}

void print(const char *what, const Run &r)
{
    std::printf("%-28s send %7.0f ms | longest without a paint %6.1f ms, without a poll %6.1f ms, "
                "without either %6.1f ms | %lld paints, %lld polls\n",
                what, r.sendMs, r.paintGapMs, r.pollGapMs, r.eitherGapMs,
                static_cast<long long>(r.paints), static_cast<long long>(r.polls));
}

} // namespace

int main(int argc, char **argv)
{
    qsizetype bytes = 20000;
    int rate = 8000;
    if (!readBenchOptions(
            argc, argv, {benchNumber("--bytes", bytes, false), benchNumber("--rate", rate, false)},
            "[--bytes N] [--rate BYTES_PER_S]"))
        return 2;
    if (bytes <= 0 || rate < 100) {
        std::fprintf(stderr, "--bytes wants a positive number, --rate at least 100\n");
        return 2;
    }

    QTemporaryDir config;
    if (!useTemporaryConfig(config))
        return 1;
    QApplication app(argc, argv);

    int master = -1, slave = -1;
    QString slavePath, why;
    if (!openRawPty(master, slave, slavePath, &why) || !linkCom1(config.path(), slavePath)) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", qPrintable(why));
        return 1;
    }
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);

    TForm1 form;
    form.show();
    if (!waitExposed(form)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    form.btCOMonClick();
    if (!form.CPDrv->IsOpen()) {
        std::fprintf(stderr, "could not connect to COM1 (%s)\n",
                     qPrintable(form.CPDrv->lastErrorDetail()));
        return 1;
    }

    std::printf("A %lld-byte line behind a full pty, drained at %d bytes/s\n",
                static_cast<long long>(bytes), rate);
    const Run hooked = runOnce(form, master, slave, bytes, rate);
    print("window (wait hook)", hooked);
    form.CPDrv->setWaitHook({}); // the window as it sent before
    const Run blocking = runOnce(form, master, slave, bytes, rate);
    print("blocking send (no hook)", blocking);
    std::printf("target: never over 100 ms without a paint or a poll: %s (%.1f ms); "
                "blocking/hooked longest gap: %.0fx\n",
                hooked.eitherGapMs <= 100 ? "met" : "NOT met", hooked.eitherGapMs,
                hooked.eitherGapMs > 0 ? blocking.eitherGapMs / hooked.eitherGapMs : 0.0);
    if (hooked.drained != bytes || blocking.drained != bytes)
        std::printf("NOTE: the device got %lld and %lld bytes of %lld\n",
                    static_cast<long long>(hooked.drained),
                    static_cast<long long>(blocking.drained), static_cast<long long>(bytes));
    form.btCOMoffClick();
    ::close(master);
    ::close(slave);
    return 0;
}
