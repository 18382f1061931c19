// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark of the exchange log: appending a received chunk to one ever-growing line and
// painting, a frame at the far end of that line, and the memory it holds, for LogView and,
// beside it, QPlainTextEdit as far as it gets within its time budget. Prints figures only.
#include "bench/benchsupport.h"
#include "console/logview/logview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

// Each byte shown takes six characters, so a chunk holds 12000 / 6 = 2000 shown bytes and ends on
// a whole piece.
constexpr qsizetype chunkSize = 12000;
// Odd, so the median is a real middle sample: v[15] of 31.
constexpr int sampleCount = 31;
// At three characters a call these appends add 900,000 characters to the log.
constexpr int pieceCount = 300000;
// QPlainTextEdit's whole part stops after this many seconds.
constexpr double otherBudgetSec = 20.0;

// What the hex view with the character duplicate makes of a counting sequence: "4F(O) ".
QByteArray hexChunk(qsizetype size)
{
    // The loop stops at the first whole piece that reaches size, so it can overshoot by up to five
    // characters; the eight spare bytes take that without a reallocation, and the truncate below
    // cuts it off. For 12000 it lands exactly and nothing is cut.
    QByteArray out;
    out.reserve(size + 8);
    for (unsigned b = 0; out.size() < size; b = (b + 1) & 0xFF) {
        // Six characters and the terminating zero need seven bytes.
        char piece[8];
        // Control codes, DEL and bytes from 0x80 up become a dot, so every piece stays six
        // characters wide and no line break gets into the text, which must remain one line.
        const char c = b >= 0x20 && b < 0x7F ? char(b) : '.';
        std::snprintf(piece, sizeof piece, "%02X(%c) ", b, c);
        out += piece;
    }
    out.truncate(size);
    return out;
}

// Goes through nanoseconds because elapsed() counts whole milliseconds, too coarse for a frame
// that takes a fraction of one.
double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

struct Stats
{
    double median = 0, max = 0;
    int n = 0;
};

// Takes the samples by value, since sorting would otherwise reorder the caller's vector. With an
// even count the median is the upper of the two middle values: v[50] of 100. No samples give zeros
// with n = 0.
Stats statsOf(std::vector<double> v)
{
    Stats s;
    s.n = int(v.size());
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.max = v.back();
    return s;
}

// Gives the power of ten at or below n: 1000 is divided three times and gives "10^3", and 12000
// gives "10^4". The text lives in one static buffer that the next call overwrites, so two calls
// within one printf must be for the same size, as they are in the report.
const char *sizeName(qsizetype n)
{
    static char buf[16];
    int e = 0;
    for (qsizetype m = n; m >= 10; m /= 10)
        ++e;
    std::snprintf(buf, sizeof buf, "10^%d", e);
    return buf;
}

QFont fixedFont()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::TypeWriter);
    return f;
}

} // namespace

// Measures LogView in one block and QPlainTextEdit in the next, so the first widget is destroyed
// before the second one's memory baseline is read. The figures are declared outside the blocks
// because the report is printed after both widgets are gone.
int main(int argc, char **argv)
{
    // QApplication chooses its platform plugin when constructed, so this has to come first. A
    // platform set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray chunk = hexChunk(chunkSize);
    // Must ascend: both parts grow from one size to the next, and filling the LogView can append
    // but not shorten. The report also counts on 10^3 being first and 10^8 last.
    const std::vector<qsizetype> sizes = {1000, 10000, 100000, 1000000, 10000000, 100000000};
    const QSize viewSize(800, 600);

    std::printf("Appending a %lld-character chunk to a log of one line and painting the view\n"
                "(median of %d; the log is cut back to its size after each sample, untimed)\n\n",
                (long long)chunkSize, sampleCount);

    // ---------------- LogView ----------------
    std::vector<Stats> ours;
    double frameStart = 0, frameEnd = 0, clickMs = 0;
    Stats streaming;
    double pieceUs = 0;
    bool streamGrew = false;
    qsizetype usage = 0, rssGrowth = 0, finalSize = 0;
    {
        // Read before the view exists, so the growth includes the widget itself as well as its
        // text.
        const qsizetype rss0 = rssBytes();
        console::LogView view;
        view.resize(viewSize);
        view.show();
        QApplication::processEvents();
        for (qsizetype n : sizes) {
            // The last append is shortened so the log ends at exactly n. Going from 1000 to 10000,
            // for example, takes one append of 9000.
            while (view.size() < n)
                view.appendText(QByteArrayView(chunk).first(std::min(chunkSize, n - view.size())));
            QApplication::processEvents();
            std::vector<double> t;
            for (int i = 0; i < sampleCount; ++i) {
                QElapsedTimer timer;
                timer.start();
                view.appendText(chunk);
                // repaint() paints before it returns, where update() would just queue the paint
                // and leave it outside the timing.
                view.viewport()->repaint();
                t.push_back(msSince(timer));
                // Cuts the chunk off again after the time is taken, so every sample starts from n
                // characters.
                view.replaceRange(n, view.size(), {});
            }
            ours.push_back(statsOf(t));
        }
        view.appendText({}); // back to the start of the line
        QApplication::processEvents();
        // Memory is read here, before the streaming and piece tests below make the log longer than
        // 10^8.
        finalSize = view.size();
        usage = view.memoryUsage();
        rssGrowth = rssBytes() - rss0;

        // A frame at the start and at the far end of the 10^8 line.
        auto frames = [&] {
            std::vector<double> t;
            for (int i = 0; i < sampleCount; ++i) {
                QElapsedTimer timer;
                timer.start();
                view.viewport()->repaint();
                t.push_back(msSince(timer));
            }
            return statsOf(t).median;
        };
        view.horizontalScrollBar()->setValue(0);
        frameStart = frames();
        view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
        frameEnd = frames();

        // A click on the viewport at 10^8: press and release handled and repainted.
        std::vector<double> clicks;
        for (int i = 0; i < sampleCount; ++i) {
            const QPointF at(100 + i, 40);
            // The last-but-one argument is the buttons held after the event: left for a press,
            // none for the release.
            QMouseEvent press(QEvent::MouseButtonPress, at, view.viewport()->mapToGlobal(at),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QMouseEvent release(QEvent::MouseButtonRelease, at, view.viewport()->mapToGlobal(at),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QElapsedTimer timer;
            timer.start();
            // sendEvent() runs the handler before returning, so the handling falls inside the
            // timing without any wait in the event queue.
            QApplication::sendEvent(view.viewport(), &press);
            QApplication::sendEvent(view.viewport(), &release);
            view.viewport()->repaint();
            clicks.push_back(msSince(timer));
        }
        clickMs = statsOf(clicks).median;

        // Streaming on: appending without cutting back, until the block has grown at least
        // once (an eighth of the text), so a reallocation is among the samples.
        std::vector<double> t;
        const qsizetype usageBefore = view.memoryUsage();
        // Takes at least 100 samples, then goes on while the memory figure is unchanged. An eighth
        // of 10^8 is 12.5 million characters, about 1042 chunks; the cap of 5000 ends the loop if
        // the figure never moves, and streamGrew records which case it was.
        for (int i = 0; i < 100 || (view.memoryUsage() == usageBefore && i < 5000); ++i) {
            QElapsedTimer timer;
            timer.start();
            view.appendText(chunk);
            view.viewport()->repaint();
            t.push_back(msSince(timer));
        }
        streamGrew = view.memoryUsage() != usageBefore;
        streaming = statsOf(t);

        // The program may append each rendered piece on its own ("4F(O) " is three pieces).
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < pieceCount; ++i)
            view.appendText(QByteArrayView("4F ", 3));
        // Milliseconds to microseconds, shared among the calls: 30 ms in total would be 0.1 us
        // each.
        pieceUs = msSince(timer) * 1000 / pieceCount;
    }

    // ---------------- QPlainTextEdit ----------------
    std::vector<Stats> other;
    qsizetype otherReached = 0, otherRssGrowth = 0;
    // Stays negative if no size was measured; the report then leaves the frame line out.
    double otherFrameStart = -1, otherFrameEnd = -1;
    const char *stopNote = "";
    {
        // Starts before the widget is built, so construction, filling and layout use up the budget
        // along with the samples.
        QElapsedTimer budget;
        budget.start();
        const qsizetype rss0 = rssBytes();
        QPlainTextEdit edit;
        edit.setLineWrapMode(QPlainTextEdit::NoWrap);
        // With undo on, each insertion and removal below would be recorded and add to the time and
        // memory measured.
        edit.setUndoRedoEnabled(false);
        edit.setFont(fixedFont());
        edit.resize(viewSize);
        edit.show();
        QApplication::processEvents();
        double lastSampleMs = 0;
        qsizetype lastN = 0;
        for (qsizetype n : sizes) {
            const double left = otherBudgetSec * 1000 - msSince(budget);
            // A sample costs about as much as laying out the line (twice: append, cut back),
            // and laying out grows with the line.
            const double estimate = lastN ? lastSampleMs * double(n) / double(lastN) * 4 : 0;
            // The first size has no earlier sample, so its estimate is 0 and it runs. Later, a
            // median of 600 ms at 10^6 would give 600 * 10 * 4 = 24000 ms for 10^7, more than the
            // whole budget, and the loop would stop there.
            if (estimate > left) {
                stopNote = "stopped: the next size would not fit the time budget";
                break;
            }
            {
                // The inner block frees this copy of the text before the memory is read below.
                QByteArray text;
                text.reserve(n);
                while (text.size() < n)
                    text += QByteArrayView(chunk).first(std::min(chunkSize, n - text.size()));
                edit.setPlainText(QString::fromLatin1(text));
            }
            edit.viewport()->repaint();
            // Read after the first paint, so the layout is counted, and before the samples insert
            // anything.
            const qsizetype rssNow = rssBytes() - rss0;
            const QString piece = QString::fromLatin1(chunk);
            std::vector<double> t;
            // The budget is checked before each sample, so a slow size may end with fewer than
            // sampleCount; the table prints the n reached.
            for (int i = 0; i < sampleCount && msSince(budget) < otherBudgetSec * 1000; ++i) {
                QElapsedTimer timer;
                timer.start();
                QTextCursor c(edit.document());
                c.movePosition(QTextCursor::End);
                c.insertText(piece);
                edit.viewport()->repaint();
                t.push_back(msSince(timer));
                // After the insertion the cursor stands at the end. Moving back one chunk while
                // keeping the anchor selects just what was inserted, one position per Latin-1
                // character, and removing it restores n characters.
                c.setPosition(c.position() - int(chunkSize), QTextCursor::KeepAnchor);
                c.removeSelectedText();
            }
            const Stats s = statsOf(t);
            other.push_back(s);
            otherReached = n;
            otherRssGrowth = rssNow;
            lastSampleMs = s.median;
            lastN = n;
            if (msSince(budget) >= otherBudgetSec * 1000) {
                stopNote = "stopped: time budget spent";
                break;
            }
        }
        // The document still holds the last size measured, so these frames belong to otherReached.
        // Each is a single repaint, not a median as for LogView.
        if (otherReached) {
            auto frame = [&] {
                QElapsedTimer timer;
                timer.start();
                edit.viewport()->repaint();
                return msSince(timer);
            };
            edit.horizontalScrollBar()->setValue(0);
            otherFrameStart = frame();
            edit.horizontalScrollBar()->setValue(edit.horizontalScrollBar()->maximum());
            otherFrameEnd = frame();
        }
    }

    // ---------------- report ----------------
    std::printf("%-8s %12s %12s   %24s\n", "chars", "LogView ms", "(max)", "QPlainTextEdit ms");
    // other may be shorter than sizes when the budget ended its loop; the sizes it lacks show a
    // dash.
    for (size_t i = 0; i < sizes.size(); ++i) {
        char otherCol[32] = "-";
        if (i < other.size())
            std::snprintf(otherCol, sizeof otherCol, "%.3f (n=%d)", other[i].median, other[i].n);
        std::printf("%-8s %12.3f %12.3f   %24s\n", sizeName(sizes[i]), ours[i].median, ours[i].max,
                    otherCol);
    }
    if (*stopNote)
        std::printf("QPlainTextEdit %s (reached %s).\n", stopNote, sizeName(otherReached));
    std::printf("\nLogView median at 10^8: %.3f ms (target < 5 ms); "
                "ratio 10^8 / 10^3: %.2f (target <= 2)\n",
                ours.back().median, ours.back().median / ours.front().median);
    // With a single size the ratio would compare it with itself. Both vectors follow the order of
    // sizes, so index other.size() - 1 picks LogView's figure for the same length.
    if (other.size() > 1)
        std::printf("QPlainTextEdit ratio %s / 10^3: %.1f; at %s it is %.0fx LogView\n",
                    sizeName(otherReached), other.back().median / other.front().median,
                    sizeName(otherReached), other.back().median / ours[other.size() - 1].median);
    std::printf("Streaming on from 10^8 without cutting back (%d chunks, %s): "
                "median %.3f ms, max %.3f ms\n",
                streaming.n, streamGrew ? "the block grew once" : "the block did not grow",
                streaming.median, streaming.max);
    std::printf("Appending one 3-character piece at a time at 10^8, no paint: %.3f us a call\n",
                pieceUs);

    std::printf("\nFrame of the 10^8 line: at column 0 %.3f ms, at the far end %.3f ms, "
                "ratio %.2f (target within 2x)\n",
                frameStart, frameEnd, frameEnd / frameStart);
    if (otherFrameStart >= 0)
        std::printf("QPlainTextEdit frame at %s: start %.3f ms, far end %.3f ms\n",
                    sizeName(otherReached), otherFrameStart, otherFrameEnd);
    std::printf("Click (press, release, repaint) at 10^8: %.3f ms\n", clickMs);

    // Bytes per character divide by the size at which both figures were read: 120 million bytes
    // for 10^8 characters would be 1.2, just on the target.
    std::printf("\nMemory at %lld characters: memoryUsage() %lld bytes = %.3f bytes/char "
                "(target <= 1.2); RSS growth %lld bytes = %.3f bytes/char\n",
                (long long)finalSize, (long long)usage, double(usage) / double(finalSize),
                (long long)rssGrowth, double(rssGrowth) / double(finalSize));
    // Also keeps the division below from a zero otherReached.
    if (otherReached)
        std::printf(
            "QPlainTextEdit RSS growth at %s (after filling it): %lld bytes = %.1f bytes/char\n",
            sizeName(otherReached), (long long)otherRssGrowth,
            double(otherRssGrowth) / double(otherReached));
    std::fflush(stdout);
    return 0;
}
