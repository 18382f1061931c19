// SPDX-License-Identifier: GPL-3.0-or-later
// Tests that a stream repaints only what changes on screen: the log's scroll bars (silent while
// their thumb stays put, yet true whenever they are looked at or used), the byte counter's
// label (its own rectangle only, with the pixels a plain label shows, at a pace a person can
// read, with any frame the window paints anyway, and always read as its latest text) and a lamp
// (not when its colour comes back within a refresh of the screen).
#include "console/backdroplabel.h"
#include "console/lamp.h"
#include "console/lampcolors.h"
#include "console/logview/logview.h"
#include "console/logview/scrollbar.h"
#include "tests/common/paintcounter.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <memory>

using console::LogScrollBar;
using console::LogView;

namespace {

// Lets queued range updates and the repaints they ask for happen.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(5);
    }
}

// A shown log whose one line is already long enough for the thumb to be at its smallest,
// with everything a repaint of a bar would touch watched.
struct StreamingView
{
    StreamingView()
    {
        view.resize(433, 169);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            qWarning("view not exposed");
        append(200'000);
        QScrollBar *h = view.horizontalScrollBar(), *v = view.verticalScrollBar();
        for (QWidget *w : std::initializer_list<QWidget *>{&view, view.viewport(), h, v,
                                                           h->parentWidget(), v->parentWidget()})
            paints.watch(w);
    }
    void append(qsizetype n)
    {
        view.appendText(QByteArray(n, 'A'));
        settle();
    }
    LogScrollBar *hbar() { return static_cast<LogScrollBar *>(view.horizontalScrollBar()); }
    // The range the horizontal bar must have: one column beyond the longest line.
    int trueMaximum() { return int(view.longestLineLength() + 1 - view.visibleColumnCount()); }

    LogView view;
    PaintCounter paints;
};

// Sets the label's text and lets the window paint it, however soon after the last.
bool setShown(QLabel *label, const QString &text)
{
    if (auto *b = qobject_cast<console::BackdropLabel *>(label)) {
        b->setText(text);
        if (!QTest::qWaitFor([b] { return !b->textWaits(); }, 5000))
            return false;
    } else {
        label->setText(text);
    }
    settle();
    return true;
}

// Two windows alike, a label on a group box on a tab page: one label plain, one with a backdrop.
struct LabelWindow
{
    explicit LabelWindow(bool backdrop)
    {
        tabs.resize(300, 160);
        auto *page = new QWidget;
        tabs.addTab(page, QStringLiteral("page"));
        group = new QGroupBox(QStringLiteral("group"), page);
        group->setGeometry(10, 10, 200, 80);
        label = backdrop ? new console::BackdropLabel(group) : new QLabel(group);
        label->setGeometry(10, 36, 80, 13);
        label->setText(QStringLiteral("0"));
        tabs.show();
    }
    QImage image() { return tabs.grab().toImage(); }

    QTabWidget tabs;
    QGroupBox *group;
    QLabel *label;
};

} // namespace

class TestRepaints : public QObject
{
    Q_OBJECT

private slots:
    void streamRepaintsNoBar();
    void barRepaintsWhenItsLookChanges_data();
    void barRepaintsWhenItsLookChanges();
    void barIsTrueWhenUsed_data();
    void barIsTrueWhenUsed();
    void barComesWhenNeeded();

    void labelLooksAsAPlainLabel();
    void countLooksAsAPlainLabel_data();
    void countLooksAsAPlainLabel();
    void newCountRepaintsOnlyTheLabel();
    void countIsPaintedAtAReadablePace();
    void waitingCountJoinsTheWindowsFrame();
    void backdropFollowsWhatIsBehind_data();
    void backdropFollowsWhatIsBehind();

    void lampBlinkRepaintsOnlyTheLamp();
};

void TestRepaints::streamRepaintsNoBar()
{
    StreamingView s;
    s.paints.reset();
    for (int i = 0; i < 20; ++i) {
        s.append(7680);
        // The range is set all the same: whatever reads the bar gets the true one.
        QCOMPARE(s.hbar()->maximum(), s.trueMaximum());
    }
    QCOMPARE(s.paints.total(), 0);
}

enum class LookChange { Clear, ScrollToEnd, Narrower, FirstLongLine };

void TestRepaints::barRepaintsWhenItsLookChanges_data()
{
    QTest::addColumn<LookChange>("change");
    QTest::newRow("cleared: the thumb fills the bar") << LookChange::Clear;
    QTest::newRow("scrolled to the end") << LookChange::ScrollToEnd;
    QTest::newRow("view made narrower") << LookChange::Narrower;
    QTest::newRow("a short line grows: the thumb shrinks") << LookChange::FirstLongLine;
}

void TestRepaints::barRepaintsWhenItsLookChanges()
{
    QFETCH(LookChange, change);
    StreamingView s;
    if (change == LookChange::FirstLongLine) {
        s.view.clear();
        s.append(500);
    }
    const LogScrollBar::Look before = s.hbar()->look();
    s.paints.reset();
    switch (change) {
    case LookChange::Clear:
        s.view.clear();
        break;
    case LookChange::ScrollToEnd:
        s.hbar()->setValue(s.hbar()->maximum());
        break;
    case LookChange::Narrower:
        s.view.resize(300, 169);
        break;
    case LookChange::FirstLongLine:
        s.view.appendText(QByteArray(2000, 'B'));
        break;
    }
    settle();
    QVERIFY(!(s.hbar()->look() == before));
    QVERIFY(s.paints.of(s.hbar()) > 0);
    QCOMPARE(s.hbar()->maximum(), std::max(0, s.trueMaximum()));
}

enum class Use { Hover, Wheel, DragToEnd, KeyToEnd, Resize };

void TestRepaints::barIsTrueWhenUsed_data()
{
    QTest::addColumn<Use>("use");
    QTest::newRow("pointer over the bar") << Use::Hover;
    QTest::newRow("wheel on the bar") << Use::Wheel;
    QTest::newRow("thumb dragged to the end") << Use::DragToEnd;
    QTest::newRow("caret to the end by key") << Use::KeyToEnd;
    QTest::newRow("resize") << Use::Resize;
}

// After a stream whose range changes painted nothing, using the bar meets the range the log
// has now, and the bar then shows it.
void TestRepaints::barIsTrueWhenUsed()
{
    QFETCH(Use, use);
    StreamingView s;
    for (int i = 0; i < 5; ++i)
        s.append(7680);
    LogScrollBar *bar = s.hbar();
    const QRect thumb = bar->look().thumb;
    s.paints.reset();
    switch (use) {
    case Use::Hover:
        QTest::mouseMove(bar, thumb.center());
        break;
    case Use::Wheel: {
        QWheelEvent wheel(QPointF(thumb.center()), bar->mapToGlobal(QPointF(thumb.center())),
                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &wheel);
        QVERIFY(bar->value() > 0);
        break;
    }
    case Use::DragToEnd:
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, thumb.center());
        QTest::mouseMove(bar, QPoint(bar->width() + 200, thumb.center().y()));
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier,
                            QPoint(bar->width() + 200, thumb.center().y()));
        QCOMPARE(bar->value(), s.trueMaximum());
        QCOMPARE(s.view.firstVisibleColumn() + s.view.visibleColumnCount(),
                 s.view.longestLineLength() + 1);
        break;
    case Use::KeyToEnd:
        s.view.setFocus();
        QTest::keyClick(&s.view, Qt::Key_End);
        QCOMPARE(s.view.caretPosition(), s.view.size());
        QVERIFY(s.view.firstVisibleColumn() + s.view.visibleColumnCount() >
                s.view.longestLineLength());
        break;
    case Use::Resize:
        s.view.resize(380, 169);
        break;
    }
    settle();
    QCOMPARE(bar->maximum(), s.trueMaximum());
    QCOMPARE(bar->pageStep(), int(s.view.visibleColumnCount()));
    // Every use shows on the bar (hover highlight, a moved thumb, a new size).
    QVERIFY(s.paints.of(bar) > 0);
}

// Laid out again only when a bar turns scrollable or not: a bar shown as needed still comes
// and goes.
void TestRepaints::barComesWhenNeeded()
{
    LogView view;
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view.resize(433, 169);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    settle();
    QVERIFY(!view.horizontalScrollBar()->isVisible());
    view.appendText(QByteArray(1000, 'A'));
    settle();
    QVERIFY(view.horizontalScrollBar()->isVisible());
    view.clear();
    settle();
    QVERIFY(!view.horizontalScrollBar()->isVisible());
}

void TestRepaints::labelLooksAsAPlainLabel()
{
    LabelWindow plain(false), backdrop(true);
    QVERIFY(QTest::qWaitForWindowExposed(&plain.tabs));
    QVERIFY(QTest::qWaitForWindowExposed(&backdrop.tabs));
    settle();
    auto *label = static_cast<console::BackdropLabel *>(backdrop.label);
    QVERIFY(label->hasBackdrop());
    for (const char *text : {"0", "1280", "123456789012", "", "12 34", "-5"}) {
        QVERIFY(setShown(plain.label, QString::fromLatin1(text)));
        QVERIFY(setShown(backdrop.label, QString::fromLatin1(text)));
        QCOMPARE(backdrop.image(), plain.image());
        // A number is drawn from the shaped-once glyphs, anything else as QLabel draws it.
        const QByteArray t(text);
        QCOMPARE(label->paintedFromGlyphs(),
                 !t.isEmpty() && std::all_of(t.cbegin(), t.cend(),
                                             [](char c) { return c >= '0' && c <= '9'; }));
    }
}

enum class LabelChange { None, Bold, Large, LetterSpacing, Underline, AlignRight, Disabled };
Q_DECLARE_METATYPE(LabelChange)

void TestRepaints::countLooksAsAPlainLabel_data()
{
    QTest::addColumn<LabelChange>("change");
    QTest::addColumn<bool>("fromGlyphs");
    QTest::newRow("as it comes") << LabelChange::None << true;
    QTest::newRow("bold") << LabelChange::Bold << true;
    QTest::newRow("large") << LabelChange::Large << true;
    QTest::newRow("letter spacing") << LabelChange::LetterSpacing << true;
    QTest::newRow("disabled") << LabelChange::Disabled << true;
    // Drawn as QLabel: glyphs side by side would lack the line, or start elsewhere.
    QTest::newRow("underline") << LabelChange::Underline << false;
    QTest::newRow("aligned right") << LabelChange::AlignRight << false;
}

// Whatever the label's own settings, a count looks as in a plain label, drawn from glyphs where
// that gives the same pixels.
void TestRepaints::countLooksAsAPlainLabel()
{
    QFETCH(LabelChange, change);
    QFETCH(bool, fromGlyphs);
    LabelWindow plain(false), backdrop(true);
    QVERIFY(QTest::qWaitForWindowExposed(&plain.tabs));
    QVERIFY(QTest::qWaitForWindowExposed(&backdrop.tabs));
    for (LabelWindow *w : {&plain, &backdrop}) {
        QFont f = w->label->font();
        switch (change) {
        case LabelChange::None:
            break;
        case LabelChange::Bold:
            f.setBold(true);
            break;
        case LabelChange::Large:
            f.setPixelSize(19);
            w->label->resize(160, 24);
            break;
        case LabelChange::LetterSpacing:
            f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
            break;
        case LabelChange::Underline:
            f.setUnderline(true);
            break;
        case LabelChange::AlignRight:
            w->label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            break;
        case LabelChange::Disabled:
            w->label->setEnabled(false);
            break;
        }
        w->label->setFont(f);
    }
    settle();
    auto *label = static_cast<console::BackdropLabel *>(backdrop.label);
    for (const char *text : {"7", "1024", "9081726354", "18446744073709551615"}) {
        QVERIFY(setShown(plain.label, QString::fromLatin1(text)));
        QVERIFY(setShown(label, QString::fromLatin1(text)));
        QCOMPARE(backdrop.image(), plain.image());
        QCOMPARE(label->paintedFromGlyphs(), fromGlyphs);
    }
}

void TestRepaints::newCountRepaintsOnlyTheLabel()
{
    LabelWindow w(true);
    QVERIFY(QTest::qWaitForWindowExposed(&w.tabs));
    settle();
    PaintCounter paints;
    for (QWidget *p = w.label; p; p = p->parentWidget())
        paints.watch(p);
    for (int i = 1; i <= 5; ++i)
        QVERIFY(setShown(w.label, QString::number(i * 1280)));
    QVERIFY(setShown(w.label, QString::number(5 * 1280))); // the same text: nothing to paint
    QCOMPARE(paints.of(w.label), 5);
    QCOMPARE(paints.total(), 5);
}

// A count that grows every 10 ms for a second and a half: painted at most once a quarter second
// (the first change after a quiet while at once), read as the latest count at every moment, by
// the program and by a screen reader, and painted as the latest soon after it stops.
void TestRepaints::countIsPaintedAtAReadablePace()
{
    LabelWindow w(true);
    QVERIFY(QTest::qWaitForWindowExposed(&w.tabs));
    auto *label = static_cast<console::BackdropLabel *>(w.label);
    QTest::qWait(console::BackdropLabel::paintGapMs + 50);
    PaintCounter paints;
    paints.watch(label);
    label->setText(QStringLiteral("1"));
    settle();
    QCOMPARE(paints.of(label), 1); // after a quiet while, at once
    QCOMPARE(label->QLabel::text(), QStringLiteral("1"));

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(label);
    QVERIFY(iface);
    int count = 1;
    bool readAsLatest = true;
    QTimer grow;
    QObject::connect(&grow, &QTimer::timeout, [&] {
        label->setText(QString::number(++count));
        readAsLatest = readAsLatest && label->text() == QString::number(count) &&
                       iface->text(QAccessible::Name) == QString::number(count);
    });
    QElapsedTimer clock;
    clock.start();
    grow.start(10);
    QTest::qWait(1500);
    grow.stop();
    const qint64 elapsedMs = clock.elapsed();
    QVERIFY(readAsLatest);
    QVERIFY2(count > 60, qPrintable(QString::number(count)));
    QVERIFY2(paints.of(label) <= 2 + elapsedMs / console::BackdropLabel::paintGapMs,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(paints.of(label)).arg(elapsedMs)));
    QTRY_COMPARE_WITH_TIMEOUT(label->QLabel::text(), QString::number(count),
                              console::BackdropLabel::paintGapMs + 100);
    settle();
    QCOMPARE(w.image(), [&] {
        LabelWindow plain(false);
        plain.label->setText(QString::number(count));
        plain.tabs.show();
        return QTest::qWaitForWindowExposed(&plain.tabs) ? plain.image() : QImage();
    }());
}

// A count that waits for its turn is painted with any frame the window paints anyway (here a
// button's), not a quarter second later on a frame of its own.
void TestRepaints::waitingCountJoinsTheWindowsFrame()
{
    LabelWindow w(true);
    auto *other = new QLabel(QStringLiteral("a"), w.group);
    other->setGeometry(100, 36, 80, 13);
    other->show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.tabs));
    auto *label = static_cast<console::BackdropLabel *>(w.label);
    QVERIFY(setShown(label, QStringLiteral("10")));
    label->setText(QStringLiteral("20"));
    QVERIFY(label->textWaits());
    QElapsedTimer clock;
    clock.start();
    other->setText(QStringLiteral("b"));
    settle();
    QVERIFY(!label->textWaits());
    QCOMPARE(label->QLabel::text(), QStringLiteral("20"));
    QVERIFY2(clock.elapsed() < console::BackdropLabel::paintGapMs / 2,
             qPrintable(QString::number(clock.elapsed())));
}

enum class Behind { MovedLabel, GroupPalette, GroupResized, Disabled };

void TestRepaints::backdropFollowsWhatIsBehind_data()
{
    QTest::addColumn<Behind>("change");
    QTest::newRow("label moved") << Behind::MovedLabel;
    QTest::newRow("group's palette") << Behind::GroupPalette;
    QTest::newRow("group's border now across the label") << Behind::GroupResized;
    QTest::newRow("group disabled") << Behind::Disabled;
}

// Whatever changes behind the label, the window shows what a plain label would show.
void TestRepaints::backdropFollowsWhatIsBehind()
{
    QFETCH(Behind, change);
    LabelWindow plain(false), backdrop(true);
    QVERIFY(QTest::qWaitForWindowExposed(&plain.tabs));
    QVERIFY(QTest::qWaitForWindowExposed(&backdrop.tabs));
    settle();
    for (LabelWindow *w : {&plain, &backdrop}) {
        switch (change) {
        case Behind::MovedLabel:
            w->label->move(20, 50);
            break;
        case Behind::GroupPalette: {
            QPalette p = w->group->palette();
            p.setColor(QPalette::Window, QColor(200, 120, 40));
            w->group->setPalette(p);
            w->group->setAutoFillBackground(true);
            break;
        }
        case Behind::GroupResized:
            w->group->resize(50, 80);
            break;
        case Behind::Disabled:
            w->group->setEnabled(false);
            break;
        }
        w->label->setText(QStringLiteral("4242"));
    }
    settle();
    QCOMPARE(backdrop.image(), plain.image());
    QVERIFY(static_cast<console::BackdropLabel *>(backdrop.label)->hasBackdrop());
}

void TestRepaints::lampBlinkRepaintsOnlyTheLamp()
{
    QWidget frame;
    frame.resize(60, 30);
    auto *lamp = new console::Lamp(&frame);
    lamp->setGeometry(10, 10, 12, 12);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    settle();
    PaintCounter paints;
    paints.watch(&frame);
    paints.watch(lamp);
    for (const QColor &c : {console::lampColors::rxLit, console::lampColors::idle}) {
        const int before = paints.of(lamp);
        lamp->setColor(c);
        QTRY_COMPARE(paints.of(lamp), before + 1);
    }
    QCOMPARE(paints.of(lamp), 2);
    QCOMPARE(paints.of(&frame), 0);
    QCOMPARE(frame.grab().toImage().pixelColor(15, 15), console::lampColors::idle);
    // Lit and grey again within a screen's refresh: nothing on screen changes.
    paints.reset();
    lamp->setColor(console::lampColors::rxLit);
    QCoreApplication::processEvents();
    lamp->setColor(console::lampColors::idle);
    QTest::qWait(console::Lamp::settleMs * 3);
    QCOMPARE(paints.of(lamp), 0);
}

QTEST_MAIN(TestRepaints)
#include "tst_repaints.moc"
