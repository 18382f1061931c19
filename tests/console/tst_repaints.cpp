// SPDX-License-Identifier: GPL-3.0-or-later
// Tests that a stream repaints only what changes on screen: the log's scroll bars (silent while
// their thumb stays put, yet true whenever they are looked at or used), the byte counter's
// label (its own rectangle only, with the pixels a plain label shows) and a lamp.
#include "console/backdroplabel.h"
#include "console/lamp.h"
#include "console/lampcolors.h"
#include "console/logview/logview.h"
#include "console/logview/logview_scrollbar.h"
#include "tests/common/paintcounter.h"

#include <QApplication>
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
        plain.label->setText(QString::fromLatin1(text));
        backdrop.label->setText(QString::fromLatin1(text));
        settle();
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
        plain.label->setText(QString::fromLatin1(text));
        label->setText(QString::fromLatin1(text));
        settle();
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
    for (int i = 1; i <= 5; ++i) {
        w.label->setText(QString::number(i * 1280));
        settle();
    }
    w.label->setText(QString::number(5 * 1280)); // the same text: nothing to paint
    settle();
    QCOMPARE(paints.of(w.label), 5);
    QCOMPARE(paints.total(), 5);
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
        lamp->setColor(c);
        settle();
    }
    QCOMPARE(paints.of(lamp), 2);
    QCOMPARE(paints.of(&frame), 0);
    QCOMPARE(frame.grab().toImage().pixelColor(15, 15), console::lampColors::idle);
}

QTEST_MAIN(TestRepaints)
#include "tst_repaints.moc"
