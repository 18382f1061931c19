// SPDX-License-Identifier: GPL-3.0-or-later
// Window-level tests of receiving: each view's rendering of a chunk at the end of the log, the
// reply on the echo's line, long chunks and bursts over several polls with nothing lost, the
// byte counter (off and on, reset, past 2^31), clearing, and the receive lamp; under a stream the
// count is painted at a pace a person can read, in the lamp's frames, and exact when it stops.
#include "codec/cp1251.h"
#include "codec/render.h"
#include "console/backdroplabel.h"
#include "console/lamp.h"
#include "console/logview/logview.h"
#include "serial/CPDrv.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/paintcounter.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QElapsedTimer>
#include <QHash>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <limits>

namespace {

const QColor skyBlue(166, 202, 240);
// The tests read the lamps by colour: skyBlue is the receive lamp lit, grey is either lamp out.
const QColor grey(128, 128, 128);

// The bytes 0, 1, 2, ... modulo 256.
QByteArray countingSequence(qsizetype n)
{
    QByteArray out(n, Qt::Uninitialized);
    // After 255 the values start again at 0, so 300 bytes hold every byte value once and 0 to 43 a
    // second time.
    for (qsizetype i = 0; i < n; ++i)
        out[i] = char(i % 256);
    return out;
}

} // namespace

class TestReceive : public QObject, public WindowOnPty
{
    Q_OBJECT

private:
    // A delivery as the component makes it.
    void deliver(const QByteArray &chunk)
    {
        // No port has to be open for this. The length goes separately from the pointer, so a NUL
        // inside the chunk does not end it.
        form().CPDrvReceiveData(form().CPDrv, chunk.constData(), int(chunk.size()));
    }
    // Each view has its own duplicate box. Only the chosen view's box is set here; the other keeps
    // its state.
    void setView(bool hex, bool duplicate)
    {
        (hex ? ui().rbCOMinHex : ui().rbCOMinSym)->setChecked(true);
        (hex ? ui().cbInHexSym : ui().cbInSymHex)->setChecked(duplicate);
    }

private slots:
    void init();
    void cleanup();

    void chunkIsShown_data();
    void chunkIsShown();
    void viewIsReadForEachChunk();
    void emptyDeliveryChangesNothing();
    void replyFollowsTheEcho_data();
    void replyFollowsTheEcho();
    void longChunkIsShownWholeAndCounted_data();
    void longChunkIsShownWholeAndCounted();
    void burstOverSeveralPolls();

    void countingOffThenOn();
    void resetCounter();
    void countGoesPast32Bits();
    void clearLog();

    void rxLamp_data();
    void rxLamp();

    void streamRepaintsOnlyWhatChanges_data();
    void streamRepaintsOnlyWhatChanges();
    void countIsPaintedWithTheLamp();
};

void TestReceive::init()
{
    // Module-level state lives as long as the program; each test starts it afresh.
    RxTotal = 0;
    RxData.clear();
    // A failed check here makes Qt Test skip the test function, so no test runs on a window that
    // did not start.
    QVERIFY2(start(), qPrintable(startError()));
}

void TestReceive::cleanup()
{
    stop();
}

void TestReceive::chunkIsShown_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("duplicate");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QString>("shown");

    // Received CR and LF do not break the line: in the character view each shows as [.].
    QTest::newRow("characters, OK CR LF") << false << false << QByteArray("OK\r\n") << "OK[.][.]";
    QTest::newRow("characters, hex duplicate")
        << false << true << QByteArray("OK\r\n") << "O(4F)K(4B)[.](0D)[.](0A)";
    // In the hex view each byte ends with a space, the last one included, so the next chunk can
    // follow directly.
    QTest::newRow("hex, character duplicate") << true << true << QByteArray("OK") << "4F(O) 4B(K) ";
    QTest::newRow("hex") << true << false << QByteArray("OK\r\n") << "4F 4B 0D 0A ";
    // In Windows-1251 0xC0 is А and 0xFF is я. 0xFF is also -1 as a signed char, so this row
    // covers the sign as well.
    QTest::newRow("characters, Cyrillic and 0xFF")
        << false << false << QByteArray("\xC0\xFF") << "Ая";
    // The explicit length 3 is needed: without it the array would end at the NUL. The space, 0x20,
    // is duplicated as a dot, just as the NUL is.
    QTest::newRow("hex, space and NUL duplicated as dots")
        << true << true << QByteArray(" \0!", 3) << "20(.) 00(.) 21(!) ";
}

void TestReceive::chunkIsShown()
{
    QFETCH(bool, hex);
    QFETCH(bool, duplicate);
    QFETCH(QByteArray, chunk);
    QFETCH(QString, shown);

    // A log that already holds lines: the chunk goes at the very end, and the view goes back to
    // the start.
    const QString before = QStringLiteral("first\r\n> x < \r\n");
    ui().mmCOMin->setText(codec::encode(before).value());
    // The caret is put at the end first, so that finding it at 0 below shows that the delivery
    // moved it.
    ui().mmCOMin->setCaretPosition(ui().mmCOMin->size());
    setView(hex, duplicate);
    deliver(chunk);
    QCOMPARE(logText(), before + shown);
    QCOMPARE(RxData, chunk);
    QCOMPARE(ui().mmCOMin->caretPosition(), 0);
    QCOMPARE(ui().mmCOMin->firstVisibleLine(), 0);
    QCOMPARE(ui().mmCOMin->firstVisibleColumn(), 0);
    // Counting is off.
    QCOMPARE(ui().lbCount->text(), QStringLiteral("0"));
    QCOMPARE(RxTotal, 0);
}

void TestReceive::viewIsReadForEachChunk()
{
    deliver("A");
    setView(true, false);
    deliver("A");
    setView(true, true);
    deliver("A");
    setView(false, true);
    deliver("A");
    // The four deliveries give "A", "41 ", "41(A) " and "A(41)". Changing the view leaves the text
    // already in the log as it was.
    QCOMPARE(logText(), QStringLiteral("A41 41(A) A(41)"));
}

void TestReceive::emptyDeliveryChangesNothing()
{
    ui().cbCountOn->setChecked(true);
    deliver("xy");
    // The first delivery lit the lamp. It must go out before the empty delivery, or the lamp and
    // timer checks below would see what "xy" started.
    QTRY_COMPARE(ui().spCOMRxled->color(), grey);
    // The pointer is valid and only the length is 0: the length decides, so "z" must not reach the
    // log.
    form().CPDrvReceiveData(form().CPDrv, "z", 0);
    // RxData holds the latest delivery only, so an empty one replaces "xy" with nothing.
    QCOMPARE(RxData, QByteArray());
    QCOMPARE(logText(), QStringLiteral("xy"));
    QCOMPARE(ui().lbCount->text(), QStringLiteral("2"));
    QCOMPARE(ui().spCOMRxled->color(), grey);
    QVERIFY(!form().trRx->isActive());
}

void TestReceive::replyFollowsTheEcho_data()
{
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<QString>("log");

    // The line break goes on a different side of the echo in each row. In an empty log it follows
    // the echo and the reply starts a new line; after earlier text it precedes the echo and the
    // reply stays on the echo's line.
    QTest::newRow("echo is the log's first text") << QByteArray() << "> AT[.] < \r\nOK";
    QTest::newRow("log held text before the echo") << QByteArray("ATZ") << "ATZ\r\n> AT[.] < OK";
}

void TestReceive::replyFollowsTheEcho()
{
    QFETCH(QByteArray, earlier);
    QFETCH(QString, log);

    QVERIFY(connectPort());
    if (!earlier.isEmpty()) {
        QVERIFY(com1().writeMaster(earlier));
        // The earlier text must be in the log before the send, because the place of the echo's
        // line break depends on it.
        QTRY_COMPARE(ui().mmCOMin->text(), earlier);
    }
    // The field holds a backslash and the digits 0D, which go out as the single byte 0x0D: three
    // bytes in all, echoed as AT[.].
    ui().edCOMout->setText(QStringLiteral("AT\\0D"));
    BoxCatcher boxes;
    QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    QCOMPARE(boxes.count(), 0);
    // Reading the command first makes sure it has gone out before the device answers.
    QCOMPARE(com1().readMaster(3), QByteArray("AT\r"));
    QVERIFY(com1().writeMaster("OK"));
    QTRY_COMPARE(logText(), log);
}

void TestReceive::longChunkIsShownWholeAndCounted_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("duplicate");
    QTest::addColumn<int>("size");

    QTest::newRow("300 bytes, characters with hex") << false << true << 300;
    QTest::newRow("300 bytes, hex with characters") << true << true << 300;
    QTest::newRow("2048 bytes (InBufSize), hex") << true << false << 2048;
}

void TestReceive::longChunkIsShownWholeAndCounted()
{
    QFETCH(bool, hex);
    QFETCH(bool, duplicate);
    QFETCH(int, size);

    const QByteArray chunk = countingSequence(size);
    QByteArray expected;
    for (const char c : chunk) {
        // Where char is signed, bytes from 0x80 up would be negative; the cast gives the renderers
        // 0 to 255.
        const auto b = static_cast<unsigned char>(c);
        // The expected text comes from the byte renderers themselves, so this test is about
        // completeness and order. The format is pinned by the literal strings in
        // chunkIsShown_data().
        expected += QByteArray::fromStdString(hex ? RenderByteHex(b, duplicate)
                                                  : RenderByteChar(b, duplicate));
    }
    setView(hex, duplicate);
    ui().cbCountOn->setChecked(true);
    deliver(chunk);
    QCOMPARE(ui().mmCOMin->text(), expected);
    QCOMPARE(ui().lbCount->text(), QString::number(size));
    QCOMPARE(RxTotal, size);
}

void TestReceive::burstOverSeveralPolls()
{
    QVERIFY(connectPort());
    setView(true, false);
    ui().cbCountOn->setChecked(true);
    int deliveries = 0;
    connect(form().CPDrv, &TCommPortDriver::OnReceiveData, this,
            [&](QObject *, const char *, int) { ++deliveries; });

    const QByteArray burst = countingSequence(5000);
    QVERIFY(com1().writeMaster(burst, 5000));
    QByteArray expected;
    for (const char c : burst)
        expected += QByteArray::fromStdString(RenderByteHex(static_cast<unsigned char>(c), false));
    // Hex without duplicates takes three characters a byte, so the log is complete at 15000.
    // Waiting on the size leaves the full comparison for the end.
    QTRY_COMPARE_WITH_TIMEOUT(ui().mmCOMin->size(), expected.size(), 10000);
    QCOMPARE(ui().mmCOMin->text(), expected);
    // 5000 bytes need at least three polls, for instance 2048 + 2048 + 904; more are allowed,
    // since a poll may find fewer bytes waiting.
    QVERIFY2(deliveries >= 3, qPrintable(QString::number(deliveries))); // 2048 bytes a poll
    QCOMPARE(ui().lbCount->text(), QStringLiteral("5000"));
    // Only the last chunk is kept here, not the whole burst.
    QVERIFY(RxData.size() <= 2048);
}

void TestReceive::countingOffThenOn()
{
    ui().cbCountOn->setChecked(true);
    deliver("abc");
    QCOMPARE(ui().lbCount->text(), QStringLiteral("3"));
    ui().cbCountOn->setChecked(false);
    deliver("defgh");
    // The five bytes received with counting off reach the log but not the total, and they are not
    // added later: the next two bytes make it 5, not 10.
    QCOMPARE(ui().lbCount->text(), QStringLiteral("3"));
    QCOMPARE(RxTotal, 3);
    ui().cbCountOn->setChecked(true);
    deliver("ij");
    QCOMPARE(ui().lbCount->text(), QStringLiteral("5"));
    QCOMPARE(RxTotal, 5);
    QCOMPARE(logText(), QStringLiteral("abcdefghij"));
}

void TestReceive::resetCounter()
{
    ui().cbCountOn->setChecked(true);
    deliver("1234567");
    QCOMPARE(ui().lbCount->text(), QStringLiteral("7"));
    QTest::mouseClick(ui().btCountClr, Qt::LeftButton);
    QCOMPARE(ui().lbCount->text(), QStringLiteral("0"));
    QCOMPARE(RxTotal, 0);
    QCOMPARE(logText(), QStringLiteral("1234567")); // the log is not the counter
    deliver("abcd");
    // Counting restarts from 0 after the reset: 4, not 11.
    QCOMPARE(ui().lbCount->text(), QStringLiteral("4"));
}

void TestReceive::countGoesPast32Bits()
{
    // A 32-bit count would turn negative here, after 2 GiB received.
    RxTotal = std::numeric_limits<qint32>::max() - 1;
    ui().cbCountOn->setChecked(true);
    deliver("abcd");
    // 2147483646 + 4 = 2147483650, which is 2 above the largest signed 32-bit value plus 1.
    // Ticking the box kept the total set beforehand; had it reset it, this would read 4.
    QCOMPARE(ui().lbCount->text(), QStringLiteral("2147483650"));
    QCOMPARE(RxTotal, Q_INT64_C(2147483650));
}

void TestReceive::clearLog()
{
    deliver("abc");
    QTest::mouseClick(ui().btCOMinClr, Qt::LeftButton);
    QVERIFY(ui().mmCOMin->isEmpty());
    deliver("B");
    // The new text stands alone, so nothing of "abc" returns with the next delivery.
    QCOMPARE(logText(), QStringLiteral("B"));
}

void TestReceive::rxLamp_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("counting");
    QTest::newRow("character view") << false << false;
    QTest::newRow("hex view") << true << false;
    QTest::newRow("character view, counting") << false << true;
    QTest::newRow("hex view, counting") << true << true;
}

void TestReceive::rxLamp()
{
    QFETCH(bool, hex);
    QFETCH(bool, counting);

    QVERIFY(connectPort());
    setView(hex, false);
    ui().cbCountOn->setChecked(counting);
    QCOMPARE(ui().spCOMRxled->color(), grey);
    QVERIFY(com1().writeMaster("x"));
    // Lit has to be waited for before out: the lamp starts grey, so a wait for grey alone would
    // succeed before the byte arrived.
    QTRY_COMPARE(ui().spCOMRxled->color(), skyBlue);
    QVERIFY(form().trRx->isActive());
    // The lamp goes out by itself while trRx runs, and the timer must then be stopped, not left
    // repeating.
    QTRY_COMPARE(ui().spCOMRxled->color(), grey);
    QVERIFY(!form().trRx->isActive());
    // Receiving never touches the transmit lamp.
    QCOMPARE(ui().spCOMTxled->color(), grey);
}

void TestReceive::streamRepaintsOnlyWhatChanges_data()
{
    QTest::addColumn<bool>("counting");
    QTest::newRow("counting") << true;
    QTest::newRow("not counting") << false;
}

// Under a stream into a log whose start is in view, the only pixels that change are the
// count's and the lamp's: nothing else of the window repaints, the scroll bars included,
// while they keep the true range.
void TestReceive::streamRepaintsOnlyWhatChanges()
{
    QFETCH(bool, counting);
    setView(true, true);
    ui().cbCountOn->setChecked(counting);
    deliver(countingSequence(20'000)); // the thumb is at its smallest from here on
    QTest::qWait(250);                 // the lamp has gone out
    PaintCounter paints(PaintCounter::Scope::Application);
    for (int i = 0; i < 6; ++i) {
        deliver(countingSequence(1280));
        QTest::qWait(20);
    }
    const QScrollBar *bar = ui().mmCOMin->horizontalScrollBar();
    QCOMPARE(bar->maximum(),
             int(ui().mmCOMin->longestLineLength() + 1 - ui().mmCOMin->visibleColumnCount()));
    QCOMPARE(ui().lbCount->text(), QString::number(counting ? 20'000 + 6 * 1280 : 0));
    QStringList painted;
    for (auto it = paints.counts().cbegin(); it != paints.counts().cend(); ++it)
        if (it.key() != ui().lbCount && it.key() != ui().spCOMRxled)
            painted << it.key()->objectName() + QLatin1Char(' ') +
                           QString::fromLatin1(it.key()->metaObject()->className());
    QVERIFY2(painted.isEmpty(), qPrintable(painted.join(QStringLiteral(", "))));
    // The six counts of about a tenth of a second: the first at once, after the quiet while, and
    // the latest a moment later (in the lamp's frame, or a quarter second after the first).
    QTRY_VERIFY(!ui().lbCount->textWaits());
    QCOMPARE(ui().lbCount->QLabel::text(), ui().lbCount->text());
    QVERIFY2(counting ? paints.of(ui().lbCount) >= 1 && paints.of(ui().lbCount) <= 3
                      : paints.of(ui().lbCount) == 0,
             qPrintable(QString::number(paints.of(ui().lbCount))));
    QVERIFY(paints.of(ui().spCOMRxled) >= 1); // lit again
}

namespace {

// Watches the window's frames and what the count and the receive lamp paint in them.
class FrameWatch : public QObject
{
public:
    FrameWatch(QWidget *window, console::BackdropLabel *count, console::Lamp *lamp)
        : window_(window), count_(count), lamp_(lamp)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~FrameWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::UpdateRequest && o == window_)
            ++frames;
        if (e->type() == QEvent::Paint && o == count_)
            ++countPaints;
        // The latest count is painted in each frame of the lamp.
        if (e->type() == QEvent::Paint && o == lamp_) {
            ++lampPaints;
            lampWithStaleCount += count_->textWaits() ? 1 : 0;
        }
        return false;
    }
    int frames = 0, countPaints = 0, lampPaints = 0, lampWithStaleCount = 0;

private:
    QWidget *window_;
    console::BackdropLabel *count_;
    console::Lamp *lamp_;
};

} // namespace

// Two seconds of a stream as the component delivers it at 25,600 B/s (a chunk of 1280 bytes
// every 50 ms), counting on: the count is painted a few times a second, not once a chunk, in the
// frames of the lamp where both change, and reads as the exact total at every moment; once the
// stream stops, the exact total is painted.
void TestReceive::countIsPaintedWithTheLamp()
{
    setView(true, true);
    ui().cbCountOn->setChecked(true);
    QTest::qWait(300);
    FrameWatch watch(&form(), ui().lbCount, ui().spCOMRxled);
    int chunks = 0;
    bool exact = true;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        deliver(countingSequence(1280));
        ++chunks;
        exact = exact && ui().lbCount->text() == QString::number(qint64(chunks) * 1280);
    });
    QElapsedTimer clock;
    clock.start();
    poll.start(50);
    QTest::qWait(2000);
    poll.stop();
    const qint64 elapsedMs = clock.elapsed();
    QVERIFY(exact);
    QVERIFY2(chunks >= 30, qPrintable(QString::number(chunks)));
    const QString figures = QStringLiteral("%1 chunks, %2 frames, the count painted %3 times, the "
                                           "lamp %4 times, %5 of them with an older count")
                                .arg(chunks)
                                .arg(watch.frames)
                                .arg(watch.countPaints)
                                .arg(watch.lampPaints)
                                .arg(watch.lampWithStaleCount);
    // On its own, at most once a quarter second; with the lamp's frames, at most as often.
    QVERIFY2(watch.countPaints <=
                 2 + elapsedMs / console::BackdropLabel::paintGapMs + watch.lampPaints,
             qPrintable(figures));
    QVERIFY2(watch.countPaints <= chunks / 2, qPrintable(figures));
    QVERIFY2(watch.frames <= chunks / 2, qPrintable(figures));
    QVERIFY2(watch.lampWithStaleCount == 0, qPrintable(figures));
    QTRY_COMPARE_WITH_TIMEOUT(ui().lbCount->QLabel::text(), QString::number(qint64(chunks) * 1280),
                              console::BackdropLabel::paintGapMs + 200);
    qInfo("%s", qPrintable(figures));
}

QTEST_MAIN(TestReceive)
#include "tst_receive.moc"
