// SPDX-License-Identifier: GPL-3.0-or-later
// Window-level tests of the DTR and RTS controls: what the component is asked of the two lines
// (recorded through the modem-line seam, which pseudo-terminals refuse) at connect and at each
// button press, and when the two buttons are usable, picks and typing included.
#include "serial/CPDrv.h"
#include "tests/common/linerecorder.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <utility>

namespace {

const QString dtrOff = QStringLiteral("Выкл. (OFF) +12 V");
const QString dtrOn = QStringLiteral("Вкл.    (ON)  - 12 V");
const QString rtsOn = QStringLiteral("Вкл.    (ON)   -12 V");

} // namespace

class TestLines : public QObject, public WindowOnPty
{
    Q_OBJECT

private:
    LineRecorder lines_;
    QComboBox *selector(const QString &line) { return line == "DTR" ? ui().cbDTRd : ui().cbRTSd; }
    QPushButton *button(const QString &line) { return line == "DTR" ? ui().btDTR : ui().btRTS; }
    // The operator's ways of choosing an item: the arrow keys in the field, or the list.
    void stepTo(QComboBox *cb, int item);
    void pickFromList(QComboBox *cb, int item);
    // Replaces the field's text by typing, as the operator does.
    void typeInto(QComboBox *cb, const QString &text);
    // The mouse moves the focus too, as the operator's click does.
    void press(QPushButton *b) { QTest::mouseClick(b, Qt::LeftButton); }

private slots:
    void init();
    void cleanup();

    void linesAtConnect_data();
    void linesAtConnect();
    void buttonAppliesTheSelection_data();
    void buttonAppliesTheSelection();
    void buttonsAcrossConnections();
    void typingLeavesTheLineAlone_data();
    void typingLeavesTheLineAlone();
    void typingOutsideTheCodePageRefused();
    void connectReplacesTypedText();
    void inputLinesStayInert();
};

void TestLines::init()
{
    // What an earlier test left unread.
    lines_.calls.clear();
    QVERIFY2(start(&lines_, Wait::Active), qPrintable(startError()));
    // The selectors live on the page "Доп. Установки".
    ui().tnMain->setCurrentWidget(ui().tsDop);
}

void TestLines::cleanup()
{
    stop();
}

void TestLines::stepTo(QComboBox *cb, int item)
{
    cb->setFocus();
    QTRY_VERIFY(cb->hasFocus());
    QTest::keyClick(cb->lineEdit(), item < cb->currentIndex() ? Qt::Key_Up : Qt::Key_Down);
    QCOMPARE(cb->currentIndex(), item);
}

void TestLines::pickFromList(QComboBox *cb, int item)
{
    cb->showPopup();
    QAbstractItemView *list = cb->view();
    QTRY_VERIFY(list->isVisible());
    const QRect row = list->visualRect(cb->model()->index(item, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(cb->currentIndex(), item);
}

void TestLines::typeInto(QComboBox *cb, const QString &text)
{
    cb->setFocus();
    QTRY_VERIFY(cb->hasFocus());
    cb->lineEdit()->selectAll();
    // keyClicks takes Latin-1 only; a key's code is the upper-case character, as Qt's are.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, cb->lineEdit(), Qt::Key(c.toUpper().unicode()),
                            QString(c), Qt::NoModifier);
}

void TestLines::linesAtConnect_data()
{
    QTest::addColumn<int>("control");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("None, RTS off") << 0 << QStringList{"DTR+", "RTS-"};
    QTest::newRow("None, RTS on") << 1 << QStringList{"DTR+", "RTS+"};
    QTest::newRow("RTS/CTS") << 2 << QStringList{"DTR+", "RTS+"};
    QTest::newRow("Xon/Xoff") << 3 << QStringList{"DTR+", "RTS-"};
}

void TestLines::linesAtConnect()
{
    QFETCH(int, control);
    QFETCH(QStringList, calls);
    ui().cbCONTROL->setCurrentIndex(control);
    connectPort();
    QVERIFY(form().CPDrv->IsOpen());
    QCOMPARE(lines_.take(), calls);
    // The selectors show the lines as the default flow opens them, whatever the flow.
    QCOMPARE(ui().cbDTRd->currentIndex(), 0);
    QCOMPARE(ui().cbDTRd->currentText(), dtrOff);
    QCOMPARE(ui().cbRTSd->currentIndex(), 1);
    QCOMPARE(ui().cbRTSd->currentText(), rtsOn);
    QVERIFY(!ui().btDTR->isEnabled());
    QVERIFY(!ui().btRTS->isEnabled());
}

void TestLines::buttonAppliesTheSelection_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QList<int>>("picks");
    QTest::addColumn<bool>("fromList");
    QTest::addColumn<QString>("applied");
    QTest::addColumn<QString>("appliedAfterRepick");

    QTest::newRow("DTR item 1 negates") << "DTR" << QList<int>{1} << false << "DTR-"
                                        << "DTR+";
    QTest::newRow("RTS item 0 asserts") << "RTS" << QList<int>{0} << false << "RTS+"
                                        << "RTS-";
    QTest::newRow("DTR item 1 from the list") << "DTR" << QList<int>{1} << true << "DTR-"
                                              << "DTR+";
    QTest::newRow("RTS item 0 from the list") << "RTS" << QList<int>{0} << true << "RTS+"
                                              << "RTS-";
    // Several changes before a press lead to one application, of the last choice.
    QTest::newRow("DTR 1 then 0") << "DTR" << QList<int>{1, 0} << false << "DTR+"
                                  << "DTR-";
    QTest::newRow("RTS 0 then 1") << "RTS" << QList<int>{0, 1} << true << "RTS-"
                                  << "RTS+";
}

void TestLines::buttonAppliesTheSelection()
{
    QFETCH(QString, line);
    QFETCH(QList<int>, picks);
    QFETCH(bool, fromList);
    QFETCH(QString, applied);
    QFETCH(QString, appliedAfterRepick);
    QComboBox *cb = selector(line);
    QPushButton *bt = button(line);
    QPushButton *otherButton = button(line == "DTR" ? "RTS" : "DTR");

    connectPort();
    lines_.take();
    for (int item : picks) {
        if (fromList)
            pickFromList(cb, item);
        else
            stepTo(cb, item);
        QVERIFY(bt->isEnabled());
    }
    QVERIFY(!otherButton->isEnabled());
    QVERIFY(lines_.calls.isEmpty()); // a change alone does nothing to the line
    press(bt);
    QCOMPARE(lines_.take(), QStringList{applied});
    QVERIFY(!bt->isEnabled());

    // The other item, picked and pressed, sets the line back.
    const int other = 1 - cb->currentIndex();
    if (fromList)
        pickFromList(cb, other);
    else
        stepTo(cb, other);
    QVERIFY(bt->isEnabled());
    press(bt);
    QCOMPARE(lines_.take(), QStringList{appliedAfterRepick});
    QVERIFY(!bt->isEnabled());
}

void TestLines::buttonsAcrossConnections()
{
    connectPort();
    QCOMPARE(lines_.take(), (QStringList{"DTR+", "RTS-"}));
    QVERIFY(!ui().btDTR->isEnabled());
    QVERIFY(!ui().btRTS->isEnabled());

    // DTR changed and left; RTS changed and applied.
    stepTo(ui().cbDTRd, 1);
    stepTo(ui().cbRTSd, 0);
    press(ui().btRTS);
    QCOMPARE(lines_.take(), QStringList{"RTS+"});
    QVERIFY(ui().btDTR->isEnabled());
    QVERIFY(!ui().btRTS->isEnabled());

    // Disconnect leaves the buttons as they were; the selectors go.
    disconnectPort();
    QVERIFY(ui().btDTR->isEnabled());
    QVERIFY(!ui().btRTS->isEnabled());
    QVERIFY(!ui().cbDTRd->isEnabled());
    QVERIFY(!ui().cbRTSd->isEnabled());

    // Pressed on the closed port, the button changes nothing and disables itself.
    press(ui().btDTR);
    QVERIFY(lines_.calls.isEmpty());
    QVERIFY(!ui().btDTR->isEnabled());

    // A button left enabled at disconnect is still enabled after the next connect, and the
    // connect's own choice of items enables neither.
    connectPort();
    QCOMPARE(lines_.take(), (QStringList{"DTR+", "RTS-"}));
    stepTo(ui().cbRTSd, 0);
    disconnectPort();
    QVERIFY(ui().btRTS->isEnabled());
    connectPort();
    QCOMPARE(lines_.take(), (QStringList{"DTR+", "RTS-"}));
    QVERIFY(ui().btRTS->isEnabled());
    QVERIFY(!ui().btDTR->isEnabled());
    QCOMPARE(ui().cbRTSd->currentIndex(), 1);
    // It applies what the selector holds now: the connect's item 1.
    press(ui().btRTS);
    QCOMPARE(lines_.take(), QStringList{"RTS-"});
    QVERIFY(!ui().btRTS->isEnabled());
}

void TestLines::typingLeavesTheLineAlone_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("typed");
    QTest::newRow("DTR, a level of its own") << "DTR"
                                             << "+5 V";
    QTest::newRow("RTS, a level of its own") << "RTS"
                                             << "ON";
    // Text that reads exactly as an item still selects none of them.
    QTest::newRow("DTR, the other item's text") << "DTR" << dtrOn;
    QTest::newRow("RTS, the other item's text") << "RTS" << dtrOff;
    QTest::newRow("DTR, its own item's text") << "DTR" << dtrOff;
    QTest::newRow("RTS, the other item's text in lower case") << "RTS" << dtrOff.toLower();
    // A prefix of both items, which a completer would fill in to an item's text.
    QTest::newRow("DTR, a prefix of the items") << "DTR" << QStringLiteral("В");
    QTest::newRow("RTS, emptied") << "RTS" << QString();
}

void TestLines::typingLeavesTheLineAlone()
{
    QFETCH(QString, line);
    QFETCH(QString, typed);
    QComboBox *cb = selector(line);
    QPushButton *bt = button(line);

    connectPort();
    lines_.take();
    const int current = cb->currentIndex();
    if (typed.isEmpty()) {
        typeInto(cb, QStringLiteral("x"));
        QTest::keyClick(cb->lineEdit(), Qt::Key_Backspace);
    } else {
        typeInto(cb, typed);
    }
    QVERIFY(bt->isEnabled());
    QCOMPARE(cb->currentText(), typed);
    // Enter, then the press (which takes the focus from the field), select nothing either.
    QTest::keyClick(cb->lineEdit(), Qt::Key_Return);
    press(bt);
    QVERIFY2(lines_.calls.isEmpty(), qPrintable(lines_.calls.join(' ')));
    QVERIFY(!bt->isEnabled());
    QCOMPARE(cb->currentText(), typed);
    QCOMPARE(cb->count(), 2);

    // Picking an item again selects it, even the one that was current before the typing and
    // even where the field already reads its text.
    typeInto(cb, typed.isEmpty() ? QStringLiteral("x") : typed);
    QVERIFY(bt->isEnabled());
    pickFromList(cb, current);
    press(bt);
    QCOMPARE(lines_.take(), QStringList{line + (current == 0 ? '+' : '-')});
}

void TestLines::typingOutsideTheCodePageRefused()
{
    connectPort();
    for (QComboBox *cb : {ui().cbDTRd, ui().cbRTSd}) {
        typeInto(cb, QStringLiteral("+5中V"));
        QCOMPARE(cb->currentText(), QStringLiteral("+5V"));
    }
}

void TestLines::connectReplacesTypedText()
{
    // Typed over and left enabled, then disconnected: the next connect's item is what counts.
    connectPort();
    stepTo(ui().cbDTRd, 1);
    press(ui().btDTR);
    typeInto(ui().cbDTRd, QStringLiteral("+5 V"));
    QVERIFY(ui().btDTR->isEnabled());
    disconnectPort();
    connectPort();
    lines_.take();
    QCOMPARE(ui().cbDTRd->currentIndex(), 0);
    QCOMPARE(ui().cbDTRd->currentText(), dtrOff);
    QVERIFY(ui().btDTR->isEnabled());
    press(ui().btDTR);
    QCOMPARE(lines_.take(), QStringList{"DTR+"});
}

void TestLines::inputLinesStayInert()
{
    auto verifyInert = [this](const char *when) {
        QVERIFY2(!ui().btOpros->isEnabled(), when);
        for (QLabel *value : {ui().lbCTS, ui().lbDSR, ui().lbRING, ui().lbCD})
            QVERIFY2(value->text() == QStringLiteral("0"), when);
    };
    verifyInert("at start");
    connectPort();
    verifyInert("connected");
    stepTo(ui().cbDTRd, 1);
    press(ui().btDTR);
    verifyInert("after a line change");
    disconnectPort();
    verifyInert("disconnected");
}

QTEST_MAIN(TestLines)
#include "tst_lines.moc"
