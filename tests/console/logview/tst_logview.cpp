// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the exchange log view: the two ways the program writes it, editing as a text box,
// the code page at the clipboard and the keyboard, read-only use, scrolling, painting at the
// far end of a very long line, and its accessible text.
#include "console/logview/logview.h"

#include "codec/cp1251.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using console::LogView;

namespace {

QByteArray cp(const char *bytes)
{
    return QByteArray(bytes);
}

// A shown view of a fixed size, so geometry-dependent figures are stable.
std::unique_ptr<LogView> makeView(QByteArrayView text = {}, QSize size = QSize(320, 160))
{
    auto v = std::make_unique<LogView>();
    v->resize(size);
    v->setText(text);
    v->show();
    if (!QTest::qWaitForWindowExposed(v.get()))
        qWarning("view not exposed");
    return v;
}

// Runs a small key script: tokens separated by spaces, each a key name with optional "C+"
// (Ctrl) and "S+" (Shift) prefixes, or "'text" for typed characters.
void press(QWidget *w, const QString &script)
{
    static const QHash<QString, Qt::Key> keys = {
        {"Left", Qt::Key_Left},   {"Right", Qt::Key_Right},   {"Up", Qt::Key_Up},
        {"Down", Qt::Key_Down},   {"Home", Qt::Key_Home},     {"End", Qt::Key_End},
        {"PgUp", Qt::Key_PageUp}, {"PgDn", Qt::Key_PageDown}, {"Bksp", Qt::Key_Backspace},
        {"Del", Qt::Key_Delete},  {"Enter", Qt::Key_Return},  {"A", Qt::Key_A},
        {"C", Qt::Key_C},         {"V", Qt::Key_V},           {"X", Qt::Key_X},
        {"Ins", Qt::Key_Insert},
    };
    for (QString tok : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (tok.startsWith(QLatin1Char('\''))) {
            for (QChar c : QStringView(tok).sliced(1))
                QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
            continue;
        }
        Qt::KeyboardModifiers mods;
        while (tok.size() > 2 && tok.at(1) == QLatin1Char('+')) {
            mods |= tok.at(0) == QLatin1Char('C') ? Qt::ControlModifier : Qt::ShiftModifier;
            tok = tok.sliced(2);
        }
        QVERIFY2(keys.contains(tok), qPrintable(tok));
        QTest::keyClick(w, keys.value(tok), mods);
    }
}

QAccessibleTextInterface *textIface(LogView *v)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(v);
    return iface ? iface->textInterface() : nullptr;
}

} // namespace

class TestLogView : public QObject
{
    Q_OBJECT
private slots:
    void writeRules_data();
    void writeRules();
    void addLineLeavesCaretAtEndInView();
    void appendTextShowsStart();
    void appendRepaintsOnlyWhenNewTextShows();
    void clearEmptiesTheLog();

    void editingKeys_data();
    void editingKeys();
    void typingCyrillic();
    void typingOutsideCodePageRefused_data();
    void typingOutsideCodePageRefused();
    void pasteConvertsBreaksAndCodePage();
    void pasteOutsideCodePageRefusedWhole();
    void copySelectionAcrossLines();
    void cutRemovesSelection();
    void mouseDragAndDoubleClickSelect();
    void dragBeyondTheViewScrolls();

    void readOnlyRefusesEdits();
    void contextMenuActions();
    void scrollBarsFollowText();
    void wheelScrollsBothWays();
    void pageKeysScrollTheView();
    void farEndOfLongLinePaintsItsTail();

    void accessibleText();
    void wordsAgreeForReaderAndMouse_data();
    void wordsAgreeForReaderAndMouse();
    void accessibleEditing();
};

// ----- the two ways of writing the log -----

void TestLogView::writeRules_data()
{
    // ops: 'L' adds a line, 'A' appends text; each op is a letter then its text, ops
    // separated by '|'.
    QTest::addColumn<QString>("ops");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("lastLine");

    QTest::newRow("line on empty log") << "L> AT[.] < " << cp("> AT[.] < \r\n") << cp("");
    QTest::newRow("line after text without break")
        << "Ax|L> AT[.] < " << cp("x\r\n> AT[.] < ") << cp("> AT[.] < ");
    QTest::newRow("line after text ending in CR LF")
        << "Lfirst|Lsecond" << cp("first\r\nsecond\r\n") << cp("");
    QTest::newRow("second line after a line added mid-text")
        << "Ax|La|Lb" << cp("x\r\na\r\nb") << cp("b");
    QTest::newRow("reply continues the echo's line")
        << "Ax|L> AT[.] < |AOK[.][.]" << cp("x\r\n> AT[.] < OK[.][.]") << cp("> AT[.] < OK[.][.]");
    QTest::newRow("reply after echo on empty log starts next line")
        << "L> AT[.] < |AOK" << cp("> AT[.] < \r\nOK") << cp("OK");
    QTest::newRow("chunks run together") << "Aab|Acd|Aef" << cp("abcdef") << cp("abcdef");
    QTest::newRow("empty line on empty log") << "L" << cp("\r\n") << cp("");
    QTest::newRow("lone LF is no line break") << "Ax\n|La" << cp("x\n\r\na") << cp("a");
    QTest::newRow("lone CR is no line break") << "Ax\r|La" << cp("x\r\r\na") << cp("a");
    QTest::newRow("empty append changes nothing") << "A" << cp("") << cp("");
}

void TestLogView::writeRules()
{
    QFETCH(QString, ops);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, lastLine);
    auto v = makeView();
    for (const QString &op : ops.split(QLatin1Char('|'))) {
        const QByteArray arg = op.sliced(1).toLatin1();
        if (op.at(0) == QLatin1Char('L'))
            v->addLine(arg);
        else
            v->appendText(arg);
    }
    QCOMPARE(v->text(), text);
    QCOMPARE(v->size(), text.size());
    QCOMPARE(v->lineCount(), text.count("\r\n") + 1);
    const qsizetype last = v->lineCount() - 1;
    QCOMPARE(v->textView().sliced(v->lineStart(last)).toByteArray(), lastLine);
    QCOMPARE(v->lineLength(last), lastLine.size());
}

void TestLogView::addLineLeavesCaretAtEndInView()
{
    auto v = makeView();
    v->appendText("x");
    for (int i = 0; i < 50; ++i)
        v->addLine("> line " + QByteArray::number(i) + " < ");
    QCOMPARE(v->caretPosition(), v->size());
    QCOMPARE(v->caretLine(), v->lineCount() - 1);
    QVERIFY(!v->hasSelection());
    QVERIFY(v->firstVisibleLine() > 0);
    QVERIFY(v->caretLine() >= v->firstVisibleLine());
    QVERIFY(v->caretLine() < v->firstVisibleLine() + v->visibleLineCount());

    // A line wider than the view scrolls sideways to its end; a following line ending in
    // CR LF brings the view back to column 0.
    const QByteArray wide(500, 'w');
    v->addLine(wide);
    QCOMPARE(v->caretColumn(), 500);
    QVERIFY(v->firstVisibleColumn() > 0);
    QVERIFY(v->caretColumn() >= v->firstVisibleColumn());
    QVERIFY(v->caretColumn() < v->firstVisibleColumn() + v->visibleColumnCount());

    auto e = makeView();
    e->addLine(wide);
    QCOMPARE(e->caretColumn(), 0);
    QCOMPARE(e->caretLine(), 1);
    QCOMPARE(e->firstVisibleColumn(), 0);
}

void TestLogView::appendTextShowsStart()
{
    auto v = makeView();
    for (int i = 0; i < 40; ++i)
        v->addLine("line " + QByteArray::number(i));
    v->addLine(QByteArray(400, 'w'));
    v->setSelection(v->size() - 9, v->size() - 5);
    QVERIFY(v->hasSelection());
    QVERIFY(v->firstVisibleLine() > 0);
    QVERIFY(v->firstVisibleColumn() > 0);
    v->appendText("OK");
    QCOMPARE(v->caretPosition(), 0);
    QVERIFY(!v->hasSelection());
    QCOMPARE(v->firstVisibleLine(), 0);
    QCOMPARE(v->firstVisibleColumn(), 0);
    QVERIFY(v->text().endsWith(QByteArray(400, 'w') + "\r\nOK"));
}

namespace {
struct PaintCounter : QObject
{
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};
} // namespace

void TestLogView::appendRepaintsOnlyWhenNewTextShows()
{
    auto v = makeView("abc");
    PaintCounter counter;
    v->viewport()->installEventFilter(&counter);
    QCoreApplication::processEvents();
    counter.paints = 0;
    v->appendText("XYZ");
    QTRY_VERIFY(counter.paints > 0);
    QCOMPARE(v->text(), cp("abcXYZ"));

    // Far beyond the last visible column nothing visible changes: no repaint is asked for.
    v->appendText(QByteArray(5000, 'a'));
    QCoreApplication::processEvents();
    counter.paints = 0;
    for (int i = 0; i < 100; ++i)
        v->appendText("4F ");
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);
    // ...but text that starts a line of its own shows on the next line.
    v->appendText("\r\nnew");
    QTRY_VERIFY(counter.paints > 0);
}

void TestLogView::clearEmptiesTheLog()
{
    auto v = makeView("a\r\nb\r\nc");
    QSignalSpy changed(v.get(), &LogView::textChanged);
    v->setCaretPosition(5);
    v->clear();
    QCOMPARE(v->text(), QByteArray());
    QCOMPARE(v->lineCount(), 1);
    QCOMPARE(v->caretPosition(), 0);
    QCOMPARE(v->verticalScrollBar()->maximum(), 0);
    QCOMPARE(changed.count(), 1);
    v->addLine("x");
    QCOMPARE(v->text(), QByteArray("x\r\n"));
}

// ----- editing -----

void TestLogView::editingKeys_data()
{
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("caretAfter");

    const QByteArray two("ab\r\ncd");
    QTest::newRow("backspace takes CR LF as one") << two << 4 << "Bksp" << cp("abcd") << 2;
    QTest::newRow("delete takes CR LF as one") << two << 2 << "Del" << cp("abcd") << 2;
    QTest::newRow("enter inserts CR LF") << cp("abcd") << 2 << "Enter" << two << 4;
    QTest::newRow("typing inserts at caret") << two << 1 << "'xy" << cp("axyb\r\ncd") << 3;
    QTest::newRow("backspace at start does nothing") << two << 0 << "Bksp" << two << 0;
    QTest::newRow("delete at end does nothing") << two << 6 << "Del" << two << 6;
    QTest::newRow("left steps over the break") << two << 4 << "Left" << two << 2;
    QTest::newRow("right steps over the break") << two << 2 << "Right" << two << 4;
    QTest::newRow("home and end") << cp("ab\r\ncdef") << 5 << "Home 'x End 'y" << cp("ab\r\nxcdefy")
                                  << 10;
    QTest::newRow("ctrl+home and ctrl+end")
        << two << 3 << "C+End 'z C+Home 'a" << cp("aab\r\ncdz") << 1;
    QTest::newRow("up and down keep the column")
        << cp("abcdef\r\nx\r\nabcdef") << 5 << "Down Down 'R" << cp("abcdef\r\nx\r\nabcdeRf") << 17;
    QTest::newRow("typing sets a new column")
        << cp("abcdef\r\nx\r\nabcdef") << 5 << "Down 'Q Down 'R" << cp("abcdef\r\nxQ\r\nabRcdef")
        << 15;
    QTest::newRow("down on the last line stays") << two << 5 << "Down 'e" << cp("ab\r\nced") << 6;
    QTest::newRow("up on the first line stays") << two << 1 << "Up 'e" << cp("aeb\r\ncd") << 2;
    QTest::newRow("shift selects, backspace removes it")
        << cp("abcdef") << 1 << "S+Right S+Right Bksp" << cp("adef") << 1;
    QTest::newRow("shift+end then typing replaces")
        << cp("abc\r\ndef") << 1 << "S+End 'Z" << cp("aZ\r\ndef") << 2;
    QTest::newRow("selection across the break removed whole")
        << two << 1 << "S+Right S+Right Del" << cp("acd") << 1;
    QTest::newRow("shift+up selects back a line") << two << 5 << "S+Up Del" << cp("ad") << 1;
    QTest::newRow("ctrl+left and ctrl+right by words")
        << cp("one two three") << 13 << "C+Left C+Left 'X C+Right 'Y" << cp("one Xtwo Ythree")
        << 10;
    QTest::newRow("ctrl+backspace removes a word")
        << cp("one two") << 7 << "C+Bksp" << cp("one ") << 4;
    QTest::newRow("select all then type") << two << 0 << "C+A 'q" << cp("q") << 1;
    QTest::newRow("left with selection collapses to its start")
        << cp("abcd") << 1 << "S+Right S+Right Left 'x" << cp("axbcd") << 2;
}

void TestLogView::editingKeys()
{
    QFETCH(QByteArray, initial);
    QFETCH(int, caret);
    QFETCH(QString, keys);
    QFETCH(QByteArray, text);
    QFETCH(int, caretAfter);
    auto v = makeView(initial);
    v->setCaretPosition(caret);
    press(v.get(), keys);
    QCOMPARE(v->text(), text);
    QCOMPARE(v->caretPosition(), caretAfter);
    QCOMPARE(v->lineCount(), text.count("\r\n") + 1);
}

void TestLogView::typingCyrillic()
{
    auto v = makeView("ab");
    v->setCaretPosition(1);
    press(v.get(), QStringLiteral("'Дa№"));
    // Д is 0xC4 and № is 0xB9 in Windows-1251.
    QCOMPARE(v->text(), cp("a\xC4"
                           "a\xB9"
                           "b"));
    QCOMPARE(v->caretPosition(), 4);
}

void TestLogView::typingOutsideCodePageRefused_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("e acute") << QStringLiteral("\u00E9");
    QTest::newRow("CJK") << QStringLiteral("\u4E2D");
    QTest::newRow("Greek") << QStringLiteral("\u03B1");
    QTest::newRow("emoji (surrogate pair)") << QStringLiteral("\U0001F600");
}

void TestLogView::typingOutsideCodePageRefused()
{
    QFETCH(QString, typed);
    auto v = makeView("abc");
    v->setSelection(1, 2);
    QSignalSpy changed(v.get(), &LogView::textChanged);
    QTest::sendKeyEvent(QTest::Click, v.get(), Qt::Key_unknown, typed, Qt::NoModifier);
    QCOMPARE(v->text(), cp("abc"));
    QCOMPARE(changed.count(), 0);
    // Not turned into something else, and the selection it would have replaced stays.
    QCOMPARE(v->selectedText(), cp("b"));
}

void TestLogView::pasteConvertsBreaksAndCodePage()
{
    auto v = makeView("[]");
    v->setCaretPosition(1);
    QGuiApplication::clipboard()->setText(QStringLiteral("a\nb\r\nc\rd\r\n\r\nДа"));
    press(v.get(), "C+V");
    QCOMPARE(v->text(), cp("[a\r\nb\r\nc\r\nd\r\n\r\n\xC4\xE0]"));
    QCOMPARE(v->caretPosition(), v->size() - 1);
    QCOMPARE(v->lineCount(), 6);

    // Shift+Insert pastes too, over the selection.
    v->setSelection(0, 1);
    QGuiApplication::clipboard()->setText(QStringLiteral("<"));
    press(v.get(), "S+Ins");
    QVERIFY(v->text().startsWith("<a\r\n"));
}

void TestLogView::pasteOutsideCodePageRefusedWhole()
{
    auto v = makeView("abc");
    v->setSelection(0, 3);
    QGuiApplication::clipboard()->setText(QStringLiteral("fine text caf\u00E9 more"));
    v->paste();
    QCOMPARE(v->text(), cp("abc"));
    QCOMPARE(v->selectedText(), cp("abc"));
    QGuiApplication::clipboard()->setText(QStringLiteral("\u4E2D"));
    press(v.get(), "C+V");
    QCOMPARE(v->text(), cp("abc"));
}

void TestLogView::copySelectionAcrossLines()
{
    auto v = makeView("one\r\n\xC4\xE0\r\nthree");
    v->setSelection(1, 11);
    QCOMPARE(v->selectedText(), cp("ne\r\n\xC4\xE0\r\nth"));
    QGuiApplication::clipboard()->clear();
    press(v.get(), "C+C");
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ne\r\nДа\r\nth"));
    // Ctrl+Insert copies too; a selection made backwards copies the same.
    v->setCaretPosition(11);
    press(v.get(), "S+Up S+Up");
    QCOMPARE(v->selectionStart(), 2);
    QGuiApplication::clipboard()->clear();
    press(v.get(), "C+Ins");
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("e\r\nДа\r\nth"));
    QCOMPARE(v->text(), cp("one\r\n\xC4\xE0\r\nthree"));
}

void TestLogView::cutRemovesSelection()
{
    auto v = makeView("ab\r\ncd");
    v->setSelection(1, 5);
    press(v.get(), "C+X");
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("b\r\nc"));
    QCOMPARE(v->text(), cp("ad"));
    QCOMPARE(v->caretPosition(), 1);
}

void TestLogView::mouseDragAndDoubleClickSelect()
{
    auto v = makeView("alpha beta\r\ngamma delta");
    QWidget *vp = v->viewport();
    const QPoint from = v->characterRect(2).topLeft() + QPoint(1, 3);
    const QPoint to = v->characterRect(14).topLeft() + QPoint(1, 3);
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    QTest::mouseMove(vp, to);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    QCOMPARE(v->selectionStart(), 2);
    QCOMPARE(v->selectionEnd(), 14);
    QCOMPARE(v->selectedText(), cp("pha beta\r\nga"));
    QCOMPARE(v->caretPosition(), 14);

    QTest::mouseDClick(vp, Qt::LeftButton, {}, v->characterRect(8).center());
    QCOMPARE(v->selectedText(), cp("beta"));
    QTest::mouseDClick(vp, Qt::LeftButton, {}, v->characterRect(15).center());
    QCOMPARE(v->selectedText(), cp("gamma"));

    // Shift+click extends from the caret.
    QTest::mouseClick(vp, Qt::LeftButton, {}, v->characterRect(0).center() - QPoint(2, 0));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, v->characterRect(4).topLeft());
    QCOMPARE(v->selectedText(), cp("alph"));
}

void TestLogView::dragBeyondTheViewScrolls()
{
    QByteArray text;
    for (int i = 0; i < 200; ++i)
        text += "line " + QByteArray::number(i) + "\r\n";
    auto v = makeView(text);
    QWidget *vp = v->viewport();
    const QPoint start = v->characterRect(2).center();
    QTest::mousePress(vp, Qt::LeftButton, {}, start);
    QTest::mouseMove(vp, QPoint(start.x(), vp->height() + 20));
    // Held below the view, the selection keeps growing as the view scrolls on.
    QTRY_VERIFY(v->firstVisibleLine() > 3);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(start.x(), vp->height() + 20));
    const qsizetype stopped = v->firstVisibleLine();
    QTest::qWait(200);
    QCOMPARE(v->firstVisibleLine(), stopped);
    QCOMPARE(v->selectionStart(), 2);
    QVERIFY(v->caretLine() >= stopped);
}

// ----- read-only, menu, scrolling, painting -----

void TestLogView::readOnlyRefusesEdits()
{
    const QByteArray initial("abc\r\ndef");
    auto v = makeView(initial);
    v->setReadOnly(true);
    v->setCaretPosition(2);
    QGuiApplication::clipboard()->setText(QStringLiteral("P"));
    press(v.get(), "'x Bksp Del Enter C+V S+Ins");
    v->paste();
    QCOMPARE(v->text(), initial);
    v->setSelection(1, 6);
    press(v.get(), "C+X Bksp");
    v->cut();
    QCOMPARE(v->text(), initial);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("P"));
    // Selection, copy and moving still work.
    press(v.get(), "C+C");
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("bc\r\nd"));
    press(v.get(), "C+End S+Home");
    QCOMPARE(v->selectedText(), cp("def"));
    press(v.get(), "C+A");
    QCOMPARE(v->selectedText(), initial);
    // The program still writes it.
    v->addLine("report");
    QCOMPARE(v->text(), initial + "\r\nreport");
}

void TestLogView::contextMenuActions()
{
    auto v = makeView("abc");
    QGuiApplication::clipboard()->setText(QStringLiteral("Z"));
    auto enabled = [&](const char *name) {
        std::unique_ptr<QMenu> m(v->createStandardContextMenu());
        QAction *a = m->findChild<QAction *>(QLatin1String(name));
        return a && a->isEnabled();
    };
    QVERIFY(!enabled("cut"));
    QVERIFY(!enabled("copy"));
    QVERIFY(!enabled("delete"));
    QVERIFY(enabled("paste"));
    QVERIFY(enabled("selectAll"));
    v->setSelection(0, 2);
    QVERIFY(enabled("cut"));
    QVERIFY(enabled("copy"));
    QVERIFY(enabled("delete"));
    v->setReadOnly(true);
    QVERIFY(!enabled("cut"));
    QVERIFY(enabled("copy"));
    QVERIFY(!enabled("paste"));
    QVERIFY(!enabled("delete"));
    v->setReadOnly(false);

    // The actions do what they say.
    std::unique_ptr<QMenu> m(v->createStandardContextMenu());
    m->findChild<QAction *>("delete")->trigger();
    QCOMPARE(v->text(), cp("c"));
    m.reset(v->createStandardContextMenu());
    m->findChild<QAction *>("paste")->trigger();
    QCOMPARE(v->text(), cp("Zc"));
    m.reset(v->createStandardContextMenu());
    m->findChild<QAction *>("selectAll")->trigger();
    QCOMPARE(v->selectedText(), cp("Zc"));
}

void TestLogView::scrollBarsFollowText()
{
    auto v = makeView();
    QScrollBar *h = v->horizontalScrollBar();
    QScrollBar *vb = v->verticalScrollBar();
    const qsizetype cols = v->visibleColumnCount();
    const qsizetype rows = v->visibleLineCount();
    QVERIFY(cols > 10 && rows > 3);
    QCOMPARE(h->maximum(), 0);
    // Appends set the ranges once the event loop turns (or at the next paint).
    v->appendText(QByteArray(1000, 'a'));
    QCoreApplication::processEvents();
    QCOMPARE(h->maximum(), 1000 + 1 - cols);
    QCOMPARE(h->pageStep(), cols);
    v->appendText(QByteArray(500, 'a')); // the same line grows
    v->viewport()->repaint();
    QCOMPARE(h->maximum(), 1500 + 1 - cols);
    for (int i = 0; i < 30; ++i)
        v->addLine("x");
    QCOMPARE(vb->maximum(), v->lineCount() - rows);
    QCOMPARE(v->longestLineLength(), 1500);
    // Shortening the longest line by an edit shrinks the range.
    v->replaceRange(10, 1500, {});
    QCOMPARE(v->longestLineLength(), 10);
    QCOMPARE(h->maximum(), 0);
}

void TestLogView::wheelScrollsBothWays()
{
    QByteArray text;
    for (int i = 0; i < 100; ++i)
        text += QByteArray(300, 'a' + i % 26) + "\r\n";
    auto v = makeView(text);
    QWidget *vp = v->viewport();
    auto wheel = [&](QPoint angle) {
        QWheelEvent e(QPointF(20, 20), vp->mapToGlobal(QPointF(20, 20)), QPoint(), angle,
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(vp, &e);
    };
    wheel(QPoint(0, -120)); // one notch down
    QCOMPARE(v->firstVisibleLine(), QApplication::wheelScrollLines());
    wheel(QPoint(0, 120));
    QCOMPARE(v->firstVisibleLine(), 0);
    wheel(QPoint(-120, 0)); // sideways
    QVERIFY(v->firstVisibleColumn() > 0);
    const qsizetype col = v->firstVisibleColumn();
    wheel(QPoint(120, 0));
    QVERIFY(v->firstVisibleColumn() < col);
    // The caret does not move with the wheel.
    QCOMPARE(v->caretPosition(), 0);
}

void TestLogView::pageKeysScrollTheView()
{
    QByteArray text;
    for (int i = 0; i < 100; ++i)
        text += "line " + QByteArray::number(i) + "\r\n";
    auto v = makeView(text);
    const qsizetype page = v->visibleLineCount();
    press(v.get(), "PgDn");
    QCOMPARE(v->caretLine(), page);
    QCOMPARE(v->firstVisibleLine(), page);
    press(v.get(), "PgDn PgUp");
    QCOMPARE(v->caretLine(), page);
    QVERIFY(v->caretLine() >= v->firstVisibleLine() &&
            v->caretLine() < v->firstVisibleLine() + page);
    press(v.get(), "C+End");
    QCOMPARE(v->caretLine(), 100);
    QCOMPARE(v->firstVisibleLine(), 101 - page);
    press(v.get(), "S+PgUp");
    QCOMPARE(v->caretLine(), 100 - page);
    QCOMPARE(v->selectionEnd(), v->size());
}

void TestLogView::farEndOfLongLinePaintsItsTail()
{
    // Ten million characters on one line, the last few distinct, viewed at its far end,
    // must show exactly what a view holding only those last columns shows.
    QByteArray tail = "0123456789<>ABCDEF\xC0\xC1\xC2|end";
    QByteArray line(10'000'000 - tail.size(), '.');
    line += tail;
    auto v = makeView();
    for (qsizetype at = 0; at < line.size(); at += 12000)
        v->appendText(
            QByteArrayView(line).sliced(at, std::min<qsizetype>(12000, line.size() - at)));
    QCOMPARE(v->size(), line.size());
    QCoreApplication::processEvents(); // the ranges follow appends on the next turn
    v->horizontalScrollBar()->setValue(v->horizontalScrollBar()->maximum());
    const qsizetype first = v->firstVisibleColumn();
    QCOMPARE(first, line.size() + 1 - v->visibleColumnCount());

    auto ref = makeView(QByteArrayView(line).sliced(first));
    const QImage far = v->viewport()->grab().toImage();
    const QImage want = ref->viewport()->grab().toImage();
    QCOMPARE(far.size(), want.size());
    QVERIFY(far == want);

    // And it is not blank: the start of the line looks different.
    v->horizontalScrollBar()->setValue(0);
    QVERIFY(v->viewport()->grab().toImage() != far);
}

// ----- accessibility -----

void TestLogView::accessibleText()
{
    auto v = makeView("one\r\n\xC4\xE0 two");
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(v.get());
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().multiLine);
    QVERIFY(iface->state().editable);
    QAccessibleTextInterface *t = textIface(v.get());
    QVERIFY(t);
    QCOMPARE(t->characterCount(), 11);
    QCOMPARE(t->text(0, 11), QStringLiteral("one\r\nДа two"));
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("one\r\nДа two"));
    QCOMPARE(t->text(5, 7), QStringLiteral("Да"));

    v->setSelection(5, 7);
    QCOMPARE(t->selectionCount(), 1);
    int s = -1, e = -1;
    t->selection(0, &s, &e);
    QCOMPARE(s, 5);
    QCOMPARE(e, 7);
    QCOMPARE(t->cursorPosition(), 7);
    t->setCursorPosition(2);
    QCOMPARE(v->caretPosition(), 2);
    QCOMPARE(t->selectionCount(), 0);
    t->setSelection(0, 8, 11);
    QCOMPARE(v->selectedText(), cp("two"));

    QCOMPARE(t->textAtOffset(6, QAccessible::LineBoundary, &s, &e), QStringLiteral("Да two"));
    QCOMPARE(s, 5);
    QCOMPARE(t->textAtOffset(1, QAccessible::LineBoundary, &s, &e), QStringLiteral("one\r\n"));
    QCOMPARE(t->textAtOffset(9, QAccessible::WordBoundary, &s, &e), QStringLiteral("two"));
    QCOMPARE(t->textAfterOffset(1, QAccessible::LineBoundary, &s, &e), QStringLiteral("Да two"));
    QCOMPARE(t->textBeforeOffset(9, QAccessible::WordBoundary, &s, &e), QStringLiteral(" "));

    // Geometry agrees with the view's own.
    const QRect r = t->characterRect(6);
    QCOMPARE(t->offsetAtPoint(r.topLeft() + QPoint(1, 1)), 6);
}

void TestLogView::wordsAgreeForReaderAndMouse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("word");

    QTest::newRow("latin word") << cp("alpha beta") << 7 << cp("beta");
    QTest::newRow("word at line start") << cp("ab\r\ncd ef") << 4 << cp("cd");
    QTest::newRow("cyrillic letters and digits") << cp("x \xC4\xE0\xED\xED\xFB\xE5"
                                                       "9 y")
                                                 << 3
                                                 << cp("\xC4\xE0\xED\xED\xFB\xE5"
                                                       "9");
    QTest::newRow("underscore joins a word") << cp("set_baud(9600)") << 2 << cp("set_baud");
    QTest::newRow("punctuation stands alone") << cp("a,,b") << 1 << cp(",");
    QTest::newRow("a run of spaces") << cp("a   b") << 2 << cp("   ");
    QTest::newRow("control character ends a word") << cp("ab\x01"
                                                         "cd")
                                                   << 3 << cp("cd");
    QTest::newRow("control character is space") << cp("ab\x01 cd") << 2 << cp("\x01 ");
    QTest::newRow("no-break space is space") << cp("ab\xA0"
                                                   "cd")
                                             << 1 << cp("ab");
}

// The screen reader's word and the double click's word are one: both come from the same scan.
void TestLogView::wordsAgreeForReaderAndMouse()
{
    QFETCH(QByteArray, text);
    QFETCH(int, offset);
    QFETCH(QByteArray, word);
    auto v = makeView(text, QSize(480, 160));
    QAccessibleTextInterface *t = textIface(v.get());
    QVERIFY(t);
    int s = -1, e = -1;
    const QString told = t->textAtOffset(offset, QAccessible::WordBoundary, &s, &e);
    QCOMPARE(text.sliced(s, e - s), word);
    QCOMPARE(told, codec::decode(word));

    // Just inside the cell's left edge, so the click lands before the character, not after.
    const QPoint inCell = v->characterRect(offset).topLeft() + QPoint(1, 3);
    QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, inCell);
    QCOMPARE(v->selectionStart(), s);
    QCOMPARE(v->selectionEnd(), e);
}

void TestLogView::accessibleEditing()
{
    auto v = makeView("abc");
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(v.get());
    QAccessibleEditableTextInterface *ed = iface->editableTextInterface();
    QVERIFY(ed);
    iface->setText(QAccessible::Value, QStringLiteral("Да\nнет"));
    QCOMPARE(v->text(), cp("\xC4\xE0\r\n\xED\xE5\xF2"));
    ed->insertText(2, QStringLiteral("!"));
    QCOMPARE(v->text(), cp("\xC4\xE0!\r\n\xED\xE5\xF2"));
    ed->deleteText(0, 3);
    QCOMPARE(v->text(), cp("\r\n\xED\xE5\xF2"));
    ed->replaceText(2, 5, QStringLiteral("ok"));
    QCOMPARE(v->text(), cp("\r\nok"));
    // Outside the code page: refused whole.
    iface->setText(QAccessible::Value, QStringLiteral("caf\u00E9"));
    ed->insertText(0, QStringLiteral("\u4E2D"));
    QCOMPARE(v->text(), cp("\r\nok"));
    // Read-only: refused.
    v->setReadOnly(true);
    QVERIFY(iface->state().readOnly);
    iface->setText(QAccessible::Value, QStringLiteral("x"));
    ed->deleteText(0, 4);
    QCOMPARE(v->text(), cp("\r\nok"));
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
