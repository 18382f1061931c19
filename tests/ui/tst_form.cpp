// SPDX-License-Identifier: GPL-3.0-or-later
// Window-level tests of the form: what a fresh start shows, the selectors' exact items, the
// layout's promises (captions fit, nothing overlaps, only the bottom panel follows a resize),
// accessible names, and the program's end when the window closes.
#include "console/lamp.h"
#include "console/logview/logview.h"
#include "serial/CPDrv.h"
#include "tests/common/boxcatcher.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"
#include "ui/messages.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// Where the style draws a group box's title.
static QRect groupTitleRect(const QGroupBox *g)
{
    // initFrom() fills in only what every widget has, such as state, rectangle, palette and font.
    // The title, its alignment and the parts present must be added by hand, since the place of the
    // label depends on them.
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.text = g->title();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    opt.textAlignment = g->alignment();
    return g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
}

// Every test function, and every row of a table-driven one, gets its own window: init() builds and
// shows it, cleanup() destroys it. A test may therefore enable, click or resize anything without
// undoing it. The tables name controls by object name, so renaming a control in the form means
// changing its rows here.
class TestForm : public QObject
{
    Q_OBJECT

private:
    // Deleted from disk with this object, so the folder exists for as long as any form can use it.
    QTemporaryDir config_;
    // Null outside a test: form() and control() may be used only between init() and cleanup().
    std::unique_ptr<TForm1> form_;

    // A shown window, fresh for each test.
    TForm1 &form() { return *form_; }
    // Finds by name and type together, so a control of another class than T counts as absent. It
    // ends the run through qFatal() because QVERIFY cannot leave a function that returns a value;
    // callers need no null check.
    template <class T = QWidget> T *control(const char *name)
    {
        T *w = form_->findChild<T *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshStart();
    void disabledPlaceholders_data();
    void disabledPlaceholders();
    void selectors_data();
    void selectors();
    void typedTextNeverBecomesAnItem();
    void radioPairsAreIndependent();
    void timers();
    void lamps();
    void accessibleNames_data();
    void accessibleNames();
    void givenGeometry_data();
    void givenGeometry();
    void captions_data();
    void captions();
    void captionsFit();
    void controlsStayInsideTheirParentsAndApart();
    void onlyTheBottomPanelFollowsAResize();
    void clearButtons();
    void typingReachesTheOutgoingLine();
    void boxCatcherRecordsAndClosesBoxes();
    void closingTheWindowEndsTheProgram();
};

void TestForm::initTestCase()
{
    // The form must never see the tester's own port mappings.
    QVERIFY(config_.isValid());
    // Qt Test calls initTestCase() once, ahead of the first init(), so the variable is in place
    // when the first TForm1 is built.
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

void TestForm::init()
{
    form_ = std::make_unique<TForm1>();
    form_->show();
    // Runs the event loop until the window is on screen; the tests that measure geometry or send
    // clicks rely on that.
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void TestForm::cleanup()
{
    form_.reset();
}

// Nothing may be touched before these checks: they pin the starting state that other tests build
// on, such as the 688 x 454 size and the character mode of the outgoing line.
void TestForm::freshStart()
{
    Ui::TForm1 *ui = form().ui;
    QCOMPARE(form().windowTitle(), QString());
    QCOMPARE(form().size(), QSize(688, 454));
    // pos() includes a window frame where there is one, while size() covers the client area only.
    QCOMPARE(form().pos(), QPoint(50, 59));
    // An icon that failed to load yields a null pixmap, so this also proves that the picture was
    // found.
    QVERIFY(!form().windowIcon().pixmap(32).isNull());
    QCOMPARE(form().palette().color(QPalette::Window), form().palette().color(QPalette::Button));

    QCOMPARE(ui->tnMain->count(), 3);
    QCOMPARE(ui->tnMain->tabText(0), QStringLiteral("Обмен"));
    QCOMPARE(ui->tnMain->tabText(1), QStringLiteral("Тест"));
    QCOMPARE(ui->tnMain->tabText(2), QStringLiteral("Доп. Установки"));
    QCOMPARE(ui->tnMain->currentWidget(), ui->tsObmen);

    // With a small first letter only at the start: once a connection has been lost the same label
    // reads "Нет соединения".
    QCOMPARE(ui->lbCOM->text(), QStringLiteral("нет соединения"));
    QVERIFY(ui->btCOMon->isEnabled());
    QVERIFY(!ui->btCOMoff->isEnabled());
    QVERIFY(ui->rbOutSym->isChecked());
    QVERIFY(!ui->rbOutHex->isChecked());
    QVERIFY(ui->rbCOMinSym->isChecked());
    QVERIFY(!ui->rbCOMinHex->isChecked());
    // The object name is passed as the message, because the loop's expression alone would not tell
    // which box failed.
    for (QCheckBox *cb :
         {ui->cbOutHexSym, ui->cbOutSymHex, ui->cbInHexSym, ui->cbInSymHex, ui->cbCountOn})
        QVERIFY2(!cb->isChecked(), qPrintable(cb->objectName()));
    QCOMPARE(ui->lbCount->text(), QStringLiteral("0"));
    QVERIFY(ui->edCOMout->text().isEmpty());
    QVERIFY(ui->mmCOMin->isEmpty());
    // The two logs differ here: the exchange log accepts typing, the state log below does not.
    QVERIFY(!ui->mmCOMin->isReadOnly());
    QVERIFY(ui->mmTek->isEmpty());
    QVERIFY(ui->mmTek->isReadOnly());
    for (console::LogView *log : {ui->mmCOMin, ui->mmTek}) {
        QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }

    QCOMPARE(ui->edPos->text(), QStringLiteral("55"));
    // Two spaces, not an empty text. The overlap that controlsStayInsideTheirParentsAndApart()
    // permits rests on this label showing nothing.
    QCOMPARE(ui->lbTestN->text(), QStringLiteral("  "));
    for (QLabel *l : {ui->lbCTS, ui->lbDSR, ui->lbRING, ui->lbCD})
        QCOMPARE(l->text(), QStringLiteral("0"));
    for (QLabel *l : {ui->lbTestNW, ui->lbZagNW, ui->lbPosNW, ui->lbOprosNW})
        QVERIFY2(l->font().italic(), qPrintable(l->objectName()));
    for (QLabel *l : {ui->lbTitle, ui->lbMaker})
        QVERIFY2(l->font().bold(), qPrintable(l->objectName()));
    QCOMPARE(ui->lbTitle->text(),
             QStringLiteral(" Программа для работы с последовательным портом. Вер. 1.0 "));

    // The port is chosen by name rather than by a fixed number. Without the C++ escapes the name
    // is \\.\COM1, and it is set before any connection is made.
    QCOMPARE(form().CPDrv->Port(), pnCustom);
    QCOMPARE(form().CPDrv->PortName(), QByteArray("\\\\.\\COM1"));
    QVERIFY(!form().CPDrv->IsOpen());
}

// One row for each control, so a failure names it and the rest are still checked.
void TestForm::disabledPlaceholders_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name :
         {"btTest", "btZag", "btPos", "btStop", "btOpros", "cbDTRd", "cbRTSd", "btDTR", "btRTS"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestForm::disabledPlaceholders()
{
    QFETCH(QString, name);
    auto *w = form().findChild<QWidget *>(name);
    // Needed before the next lines use the pointer: a name missing from the form gives null.
    QVERIFY(w);
    QVERIFY(!w->isEnabled());
    // Disabled in itself, not merely through a parent that something might enable later.
    QVERIFY(w->testAttribute(Qt::WA_ForceDisabled));
}

void TestForm::selectors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("editable");

    QStringList com;
    for (int i = 1; i <= 16; ++i)
        com << QStringLiteral("COM%1").arg(i);
    QStringList expected;
    // The entries not set below stay null, and QString::fromLatin1() turns null into an empty
    // string, so those codes get no suffix.
    const char *names[32] = {};
    names[7] = " (BEL)";
    names[8] = " (BS)";
    names[9] = " (HT)";
    names[10] = " (LF)";
    names[11] = " (VT)";
    names[12] = " (FF)";
    names[13] = " (CR)";
    names[27] = " (ESC)";
    for (int i = 0; i < 32; ++i) {
        // Two upper-case hex digits, used twice in the item: 13 gives "0D" and the text "0D - \0D
        // (CR)", while 1 gives "01 - \01" with nothing after it.
        const QString hex = QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
        expected << hex + QStringLiteral(" - \\") + hex + QString::fromLatin1(names[i]);
    }
    // The 33rd item, at index 32, stands for the backslash itself, which is written doubled
    // because a single one starts a code.
    expected << QStringLiteral("\\   - \\\\");

    QTest::newRow("cbCOM") << "cbCOM" << com << 0 << false;
    // Index 6 is "9600". The space after 256000 belongs to the item, as the texts are compared
    // exactly.
    QTest::newRow("cbBOD") << "cbBOD"
                           << QStringList{"110",   "300",   "600",    "1200",   "2400",
                                          "4800",  "9600",  "14400",  "19200",  "38400",
                                          "56000", "57600", "115200", "128000", "256000 "}
                           << 6 << false;
    QTest::newRow("cbFORM") << "cbFORM" << QStringList{"5", "6", "7", "8"} << 3 << false;
    QTest::newRow("cbCHECK") << "cbCHECK"
                             << QStringList{QStringLiteral("None   (без контроля)"),
                                            QStringLiteral("Odd     (нечет)"),
                                            QStringLiteral("Even   (чет)"),
                                            QStringLiteral("Mark   (\"1\")"),
                                            QStringLiteral("Space (\"0\")")}
                             << 0 << false;
    QTest::newRow("cbSTOP") << "cbSTOP" << QStringList{"1", "1,5", "2"} << 0 << false;
    QTest::newRow("cbCONTROL") << "cbCONTROL"
                               << QStringList{QStringLiteral("None  (нет, RTS выкл.)"),
                                              QStringLiteral("None  (нет, RTS вкл.)"),
                                              QStringLiteral("RTS/CTS (аппаратн.)"),
                                              QStringLiteral("Xon/Xoff   (прогр.)")}
                               << 0 << false;
    // The starting index equals the code, because the first 32 items run in code order: 13 is the
    // carriage return.
    QTest::newRow("cbSpecS") << "cbSpecS" << expected << 13 << false;
    // The two line selectors look alike but are not interchangeable: this one starts at "on" and
    // cbRTSd at "off", and the spacing inside their second items differs.
    QTest::newRow("cbDTRd") << "cbDTRd"
                            << QStringList{QStringLiteral("Выкл. (OFF) +12 V"),
                                           QStringLiteral("Вкл.    (ON)  - 12 V")}
                            << 1 << true;
    QTest::newRow("cbRTSd") << "cbRTSd"
                            << QStringList{QStringLiteral("Выкл. (OFF) +12 V"),
                                           QStringLiteral("Вкл.    (ON)   -12 V")}
                            << 0 << true;
}

void TestForm::selectors()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    QFETCH(int, current);
    QFETCH(bool, editable);

    auto *cb = form().findChild<QComboBox *>(name);
    QVERIFY(cb);
    // Gathered into one list, so that a missing, extra or misplaced item shows up in a single
    // comparison.
    QStringList actual;
    for (int i = 0; i < cb->count(); ++i)
        actual << cb->itemText(i);
    QCOMPARE(actual, items);
    QCOMPARE(cb->currentIndex(), current);
    // Not implied by the index: in an editable selector currentText() comes from the line edit,
    // which can hold something other than the item.
    QCOMPARE(cb->currentText(), items.at(current));
    QCOMPARE(cb->isEditable(), editable);
    // The whole list opens without scrolling for the sixteen ports.
    QVERIFY(cb->maxVisibleItems() >= qMin(int(items.size()), 16));
}

void TestForm::typedTextNeverBecomesAnItem()
{
    // The line selectors take typed text, but Enter must not add it to their two items.
    for (QComboBox *cb : {form().ui->cbDTRd, form().ui->cbRTSd}) {
        // Both selectors start disabled, and a disabled widget takes neither focus nor keys.
        cb->setEnabled(true);
        cb->setFocus();
        // With everything selected the typing replaces the old text; otherwise "+5 V" would be
        // added to the item already shown.
        cb->lineEdit()->selectAll();
        QTest::keyClicks(cb->lineEdit(), QStringLiteral("+5 V"));
        // Return is the moment at which an editable combo box may insert its text as a new item,
        // depending on its insert policy; the count of 2 shows that it did not.
        QTest::keyClick(cb->lineEdit(), Qt::Key_Return);
        QCOMPARE(cb->count(), 2);
        QCOMPARE(cb->currentText(), QStringLiteral("+5 V"));
    }
}

// Each click is followed by a look at both pairs. Radio buttons exclude each other within one
// parent, so moving all four under a common parent would let a click in one pair clear the other,
// and this test would fail.
void TestForm::radioPairsAreIndependent()
{
    Ui::TForm1 *ui = form().ui;
    QTest::mouseClick(ui->rbOutHex, Qt::LeftButton);
    QVERIFY(ui->rbOutHex->isChecked());
    QVERIFY(!ui->rbOutSym->isChecked());
    QVERIFY(ui->rbCOMinSym->isChecked());
    QVERIFY(!ui->rbCOMinHex->isChecked());

    QTest::mouseClick(ui->rbCOMinHex, Qt::LeftButton);
    QVERIFY(ui->rbCOMinHex->isChecked());
    QVERIFY(!ui->rbCOMinSym->isChecked());
    QVERIFY(ui->rbOutHex->isChecked());

    // Going back matters too: the receiving pair must keep HEX from the second click.
    QTest::mouseClick(ui->rbOutSym, Qt::LeftButton);
    QVERIFY(ui->rbOutSym->isChecked());
    QVERIFY(!ui->rbOutHex->isChecked());
    QVERIFY(ui->rbCOMinHex->isChecked());
}

// Both must be idle in a new window and fire once per start; a repeating timer would go on firing
// every 200 ms.
void TestForm::timers()
{
    for (QTimer *t : {form().trTx, form().trRx}) {
        QVERIFY(t->isSingleShot());
        QCOMPARE(t->interval(), 200);
        QVERIFY(!t->isActive());
    }
}

void TestForm::lamps()
{
    Ui::TForm1 *ui = form().ui;
    const QColor grey(128, 128, 128);
    QCOMPARE(ui->spCOMTxled->color(), grey);
    QCOMPARE(ui->spCOMRxled->color(), grey);
    // The sizes depend on each other: 12 px less a 2 px frame on both sides leaves 8 px, exactly
    // the lamp. Changing the frame width alone breaks the geometry check below.
    for (QFrame *panel : {ui->plCOMTxled, ui->plCOMRxled}) {
        QCOMPARE(panel->size(), QSize(12, 12));
        QCOMPARE(panel->frameShadow(), QFrame::Sunken);
        QCOMPARE(panel->frameWidth(), 2);
    }
    for (console::Lamp *lamp : {ui->spCOMTxled, ui->spCOMRxled}) {
        QCOMPARE(lamp->size(), QSize(8, 8));
        // Centred in its frame, so the bevel shows evenly round it.
        QCOMPARE(lamp->geometry(), static_cast<QFrame *>(lamp->parentWidget())->contentsRect());
    }
    QCOMPARE(ui->spCOMTxled->toolTip(), QStringLiteral("Зеленый -  когда идет запрос на COM-порт"));
    // Only the sending lamp has a tip; the receiving side has none on the lamp or on its panel.
    QVERIFY(ui->spCOMRxled->toolTip().isEmpty());
    QVERIFY(ui->plCOMRxled->toolTip().isEmpty());
    QCOMPARE(ui->lbCOMs->text(), QStringLiteral("передача"));
    QCOMPARE(ui->lbCOMr->text(), QStringLiteral(" прием "));
    QCOMPARE(ui->lbCOM->pos(), QPoint(216, 7));
}

// The second column is the label's text with its padding. It serves both checks: " COM-порт " must
// be the label's text as it stands and, trimmed to "COM-порт", the control's accessible name.
void TestForm::accessibleNames_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("label");
    QTest::newRow("cbCOM") << "cbCOM" << QStringLiteral(" COM-порт ");
    QTest::newRow("cbBOD") << "cbBOD" << QStringLiteral(" Скорость, бод ");
    QTest::newRow("cbFORM") << "cbFORM" << QStringLiteral(" Формат, бит ");
    QTest::newRow("cbSTOP") << "cbSTOP" << QStringLiteral(" Стоповые биты ");
    QTest::newRow("cbCHECK") << "cbCHECK" << QStringLiteral(" Контроль ");
    QTest::newRow("cbCONTROL") << "cbCONTROL" << QStringLiteral(" Управление потоком ");
    QTest::newRow("mmCOMin") << "mmCOMin" << QStringLiteral(" Протокол обмена ");
    QTest::newRow("edCOMout") << "edCOMout" << QStringLiteral(" Информация на вывод ");
    QTest::newRow("cbSpecS") << "cbSpecS" << QStringLiteral(" Спецсимволы ");
    QTest::newRow("cbDTRd") << "cbDTRd" << QStringLiteral(" DTR ");
    QTest::newRow("cbRTSd") << "cbRTSd" << QStringLiteral(" RTS ");
    QTest::newRow("mmTestOut") << "mmTestOut" << QStringLiteral(" В линию ");
    QTest::newRow("mmTestIn") << "mmTestIn" << QStringLiteral("С линии ");
    QTest::newRow("edPos") << "edPos" << QStringLiteral(" Код в линию ");
}

void TestForm::accessibleNames()
{
    QFETCH(QString, control);
    QFETCH(QString, label);
    auto *w = form().findChild<QWidget *>(control);
    QVERIFY(w);
    // Without the spaces that pad the label on screen.
    QCOMPARE(w->accessibleName(), label.trimmed());
    // The label beside it names it, and is the one Alt+mnemonic would focus it through.
    QLabel *beside = nullptr;
    // A label knows its buddy but a widget does not know its label, so all labels are searched.
    // Should several share a buddy, the last one found is compared.
    for (QLabel *l : form().findChildren<QLabel *>())
        if (l->buddy() == w)
            beside = l;
    QVERIFY(beside);
    QCOMPARE(beside->text(), label);
}

void TestForm::givenGeometry_data()
{
    // Relative to the parent; -1 where only some of the four are fixed. Tab pages are parents
    // of their own controls, so those coordinates start at the page's corner.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // Leaving out width and height leaves them unchecked: row("lbTitle", "TForm1", 16, 8) fixes
    // the position alone, and -1, -1, 66 for cbCOM fixes the width alone.
    auto row = [](const char *name, const char *parent, int x, int y, int w = -1, int h = -1) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent) << x << y
                            << w << h;
    };
    row("lbTitle", "TForm1", 16, 8);
    row("lbMaker", "TForm1", 16, 26);
    // This group ends at y = 13 + 408 = 421 and the tabs below at 45 + 377 = 422. The bottom panel
    // starts at 454 - 25 = 429, so there are only 7 px to spare at the designed height.
    row("gbCOMset", "TForm1", 484, 13, 185, 408);
    row("tnMain", "TForm1", 16, 45, 465, 377);
    // Bottom edge at full width of the 688 x 454 client area (freshStart pins that size).
    row("plCOM", "TForm1", 0, 454 - 25, 688, 25);

    row("cbCOM", "gbCOMset", -1, -1, 66);
    row("cbBOD", "gbCOMset", -1, -1, 81);
    row("cbFORM", "gbCOMset", -1, -1, 65);
    row("cbSTOP", "gbCOMset", -1, -1, 43);
    row("cbCHECK", "gbCOMset", -1, -1, 157);
    row("cbCONTROL", "gbCOMset", -1, -1, 156);
    row("mmTek", "gbCOMset", 8, 184, 169, 138);
    row("btTek", "gbCOMset", 8, 328, 102);
    row("btTekClr", "gbCOMset", 116, 328, 63);
    row("btCOMon", "gbCOMset", 8, 373, 81);
    row("btCOMoff", "gbCOMset", 96, 374, 83);

    row("mmCOMin", "tsObmen", 8, 16, 433, 169);
    row("gbInView", "tsObmen", 8, 190, 185, 56);
    row("gbCount", "tsObmen", 204, 190, 165, 56);
    row("btCOMinClr", "tsObmen", 376, 196);
    row("edCOMout", "tsObmen", 8, 264, 313);
    // 98, not 96: in the form's font "1B - \1B (ESC)" needs 71 px of field, and 96 leaves 69.
    row("cbSpecS", "tsObmen", 347, 264, 98);
    row("gbOutView", "tsObmen", 8, 288, 182, 57);
    // Children of the frame rather than siblings laid over it: they stay inside its room, move
    // with it, and the pair is exclusive by its own parent.
    row("rbOutHex", "gbOutView", -1, -1);
    row("rbOutSym", "gbOutView", -1, -1);
    row("cbOutHexSym", "gbOutView", -1, -1);
    row("cbOutSymHex", "gbOutView", -1, -1);
    row("btOutCOM", "tsObmen", 248, 294);
    row("btWrite", "tsObmen", 366, 294);

    row("gbTest", "tsTest", 16, 16, 137, 292);
    row("gbZag", "tsTest", 168, 16, 137, 291);
    row("gbPos", "tsTest", 320, 16, 128, 133);
    row("btStop", "tsTest", 224, 315);
    // Lies within gbZag, which covers y 16 to 306 and x 168 to 304. This is the one overlap that
    // controlsStayInsideTheirParentsAndApart() lets pass; moving either control means looking at
    // that exception again.
    row("lbTestN", "tsTest", 229, 299);

    row("gbOutLines", "tsDop", 16, 24, 196, 137);
    row("gbInLines", "tsDop", 224, 24, 115, 137);

    row("lbCOM", "plCOM", 216, 7);
    row("plCOMTxled", "plCOM", -1, -1, 12, 12);
    row("plCOMRxled", "plCOM", -1, -1, 12, 12);
    // The parent is the small panel, not plCOM, so a lamp moves together with its frame.
    row("spCOMTxled", "plCOMTxled", -1, -1, 8, 8);
    row("spCOMRxled", "plCOMRxled", -1, -1, 8, 8);
}

void TestForm::givenGeometry()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, width);
    QFETCH(int, height);
    QWidget *w = control(qPrintable(name));
    // A control turned into a window of its own would have no parent, and the next line would use
    // a null pointer.
    QVERIFY(w->parentWidget());
    QCOMPARE(w->parentWidget()->objectName(), parent);
    // As shown: the page is brought up first, so nothing laid out late can hide a move.
    for (int page = 0; page < form().ui->tnMain->count(); ++page)
        if (form().ui->tnMain->widget(page)->isAncestorOf(w))
            form().ui->tnMain->setCurrentIndex(page);
    // Lets the layout work queued by the page change happen before the geometry is read.
    QCoreApplication::processEvents();
    const QRect g = w->geometry();
    // Zero is a real coordinate and is checked, as for plCOM at x = 0; only negative values skip a
    // check.
    if (x >= 0)
        QCOMPARE(g.x(), x);
    if (y >= 0)
        QCOMPARE(g.y(), y);
    if (width >= 0)
        QCOMPARE(g.width(), width);
    if (height >= 0)
        QCOMPARE(g.height(), height);
}

void TestForm::captions_data()
{
    // Buttons, check boxes, radio buttons and group boxes, and the labels no other test names;
    // leading and trailing spaces are part of the texts.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    // Captions need fromUtf8(): read as Latin-1, each Cyrillic letter would become two wrong
    // characters. The object names are plain ASCII.
    auto row = [](const char *name, const char *caption) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(caption);
    };
    row("gbCOMset", "Настройки COM-порта");
    row("btTek", "Тек. состояние");
    row("btTekClr", "Очистить");
    row("btCOMon", "Соединить");
    row("btCOMoff", "Разъединить");

    row("gbInView", "Вид принимаемой информации");
    row("rbCOMinHex", "HEX");
    row("rbCOMinSym", "Симв.");
    row("cbInHexSym", "дубль симв.");
    row("cbInSymHex", "дубль hex");
    row("gbCount", "Счетчик принятых байт");
    row("cbCountOn", "Считать");
    row("btCountClr", "Сброс");
    row("btCOMinClr", "Очистить");
    row("gbOutView", "Вид передаваемой информации");
    row("rbOutHex", "HEX");
    row("rbOutSym", "Симв.");
    row("cbOutHexSym", "дубль симв.");
    row("cbOutSymHex", "дубль hex");
    row("btOutCOM", "Передать");
    row("btWrite", "Ввод");

    row("gbTest", "Тест");
    row("lbTestKod", " Код в линию ");
    row("lbTestKodV", "00");
    row("lbTestOtv", " Ответ с линии ");
    row("lbTestOtvV", "00");
    row("cbTestLogOut", "Log");
    row("cbTestLogIn", "Log");
    row("btTestClrOut", "Clr");
    row("btTestClrIn", "Clr");
    row("lbTestCycle", " Цикл теста ");
    row("lbTestCycleV", "1");
    row("lbTestErr", "Счетчик ошибок ");
    row("lbTestErrV", "0");
    row("btTest", "Пуск");
    // The three notes of this kind are not the same text: this one has no leading space, lbZagNW
    // has one, and lbOprosNW also begins with a small letter. A shared constant would break two of
    // the rows.
    row("lbTestNW", "Пока не работает ");
    row("gbZag", "Заглушка");
    row("cbZagOut", "Выводить в окно ");
    row("btZagClr", "Очистка");
    row("btZag", "Пуск");
    row("lbZagNW", " Пока не работает ");
    row("gbPos", "Последовательность");
    row("btPos", "Пуск");
    row("lbPosNW", " Пока не работает ");
    row("btStop", "Останов");

    row("gbOutLines", "Установка выходов");
    row("btDTR", "DTR");
    row("btRTS", "RTS");
    row("gbInLines", "Состояние входов");
    row("lbCTSname", " CTS ");
    row("lbDSRname", " DSR ");
    row("lbRINGname", "RING ");
    row("lbCDname", " CD ");
    row("btOpros", "Опрос");
    row("lbOprosNW", " пока не работает ");
}

void TestForm::captions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QWidget *w = control(qPrintable(name));
    // QAbstractButton is the base of push buttons, check boxes and radio buttons, so one branch
    // serves all three. A control of some other type fails the row rather than passing unchecked.
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        QCOMPARE(b->text(), caption);
    else if (auto *g = qobject_cast<QGroupBox *>(w))
        QCOMPARE(g->title(), caption);
    else if (auto *l = qobject_cast<QLabel *>(w))
        QCOMPARE(l->text(), caption);
    else
        QFAIL(qPrintable(name + QStringLiteral(" has no caption")));
}

// Every kind of control is measured in its own way, since each leaves its text a different room:
// labels and check boxes through size hints, push buttons, selectors and group titles through the
// rectangle the style gives the text.
void TestForm::captionsFit()
{
    // Each page in turn, so every control has been laid out and styled as it is shown.
    for (int page = 0; page < form().ui->tnMain->count(); ++page) {
        form().ui->tnMain->setCurrentIndex(page);
        QCoreApplication::processEvents();
    }
    form().ui->tnMain->setCurrentIndex(0);

    // Returns an empty string when the text fits, otherwise the complaint. right() is the last
    // pixel column used, counted from 0: ink ending in column 70 needs 71 px, so a room of 71
    // passes while one of 69 reports "needs 71 px, has 69".
    auto tooWide = [](QWidget *w, const QString &text, int room) {
        // Ink, not advance: a glyph's empty right bearing may run past the edge unseen.
        const QRect ink = w->fontMetrics().tightBoundingRect(text);
        return ink.right() >= room ? QStringLiteral("%1: \"%2\" needs %3 px, has %4")
                                         .arg(w->objectName(), text)
                                         .arg(ink.right() + 1)
                                         .arg(room)
                                   : QString();
    };
    // Complaints are collected rather than checked one at a time, so a change of font or style
    // shows every caption it cuts in one run.
    QStringList cut;
    for (QLabel *l : form().findChildren<QLabel *>()) {
        // The width is held to the size hint but the height only to the font, so a label may be
        // lower than its hint while a line of text still fits. The message prints the hint in both
        // directions.
        const QSize need = l->sizeHint();
        if (need.width() > l->width() || l->fontMetrics().height() > l->height())
            cut << QStringLiteral("%1: \"%2\" needs %3x%4, has %5x%6")
                       .arg(l->objectName(), l->text())
                       .arg(need.width())
                       .arg(need.height())
                       .arg(l->width())
                       .arg(l->height());
    }
    for (QAbstractButton *b : form().findChildren<QAbstractButton *>()) {
        // Leaves out the tab bar's own buttons, which Qt creates for scrolling, and buttons
        // without a text to cut.
        if (b->parent() == form().ui->tnMain->tabBar() || b->text().isEmpty())
            continue;
        // A push button's size hint also asks for padding round the text. What counts here is
        // whether the text fits inside the bevel, so it is measured against the contents
        // rectangle.
        if (qobject_cast<QPushButton *>(b)) {
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
            if (QString why = tooWide(b, b->text(), room.width()); !why.isEmpty())
                cut << why;
            if (b->fontMetrics().height() > room.height())
                cut << b->objectName() + QStringLiteral(": too low");
        } else if (b->sizeHint().width() > b->width() || b->sizeHint().height() > b->height()) {
            // For check boxes and radio buttons the hint already adds up the indicator, the gap
            // and the caption, so it can be compared with the actual size directly.
            cut << QStringLiteral("%1: \"%2\" needs %3x%4, has %5x%6")
                       .arg(b->objectName(), b->text())
                       .arg(b->sizeHint().width())
                       .arg(b->sizeHint().height())
                       .arg(b->width())
                       .arg(b->height());
        }
    }
    // All items are measured, not just the current one, since the operator may choose the longest.
    for (QComboBox *cb : form().findChildren<QComboBox *>()) {
        QStyleOptionComboBox opt;
        opt.initFrom(cb);
        // Set by hand because initFrom() knows nothing of it, and a style may give an editable box
        // a different field.
        opt.editable = cb->isEditable();
        const QRect field = cb->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                        QStyle::SC_ComboBoxEditField, cb);
        // The label is drawn 1 px in from the field; a line edit keeps 2 px of its own.
        const int room = field.width() - (cb->isEditable() ? 4 : 2);
        for (int i = 0; i < cb->count(); ++i)
            if (QString why = tooWide(cb, cb->itemText(i), room); !why.isEmpty())
                cut << why;
    }
    // A title can fail in two ways: its rectangle reaches beyond the box, or the rectangle stays
    // inside but is narrower than the ink. The second is looked at only when the first holds.
    for (QGroupBox *g : form().findChildren<QGroupBox *>()) {
        const QRect label = groupTitleRect(g);
        if (!g->rect().contains(label))
            cut << g->objectName() + QStringLiteral(": title \"") + g->title() +
                       QStringLiteral("\" runs past the box");
        else if (QString why = tooWide(g, g->title(), label.width()); !why.isEmpty())
            cut << why;
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
}

// Compares geometry within one parent at a time, after each page has been shown once. A
// container's children share its coordinates, so their rectangles can be set against its room and
// against each other without mapping.
void TestForm::controlsStayInsideTheirParentsAndApart()
{
    for (int page = 0; page < form().ui->tnMain->count(); ++page) {
        form().ui->tnMain->setCurrentIndex(page);
        QCoreApplication::processEvents();
    }
    form().ui->tnMain->setCurrentIndex(0);

    Ui::TForm1 *ui = form().ui;
    // The tab widget itself is left out: its direct children are Qt's own parts, and the pages are
    // listed here in its place.
    QList<QWidget *> containers{&form(),   ui->tsObmen,    ui->tsTest,    ui->tsDop,
                                ui->plCOM, ui->plCOMTxled, ui->plCOMRxled};
    for (QGroupBox *g : form().findChildren<QGroupBox *>())
        containers << g;

    // The room a container offers: inside its frame, and in a group box below its title.
    auto roomOf = [](QWidget *parent) {
        // QGroupBox does not derive from QFrame, so it falls through to the title rule below. A
        // parent that is neither offers its whole rectangle.
        if (auto *frame = qobject_cast<QFrame *>(parent))
            return frame->contentsRect();
        QRect room = parent->rect();
        if (auto *g = qobject_cast<QGroupBox *>(parent)) {
            const QRect label = groupTitleRect(g);
            // bottom() is the last row of the title, so the room starts one row below it. The
            // other three edges stay those of the box.
            room.setTop(label.bottom() + 1);
        }
        return room;
    };

    // The test page's status label has its place on the bottom edge of "Заглушка"; it is
    // blank and transparent, so the group's frame shows through it.
    auto isGivenOverlap = [ui](QWidget *a, QWidget *b) {
        // Both orders are needed: the loop below hands over a pair in the order of the addresses,
        // which differs from run to run.
        return (a == ui->lbTestN && b == ui->gbZag) || (a == ui->gbZag && b == ui->lbTestN);
    };

    QStringList faults;
    for (QWidget *parent : containers) {
        // Direct children only, because a grandchild's geometry counts from another corner and
        // would give false overlaps.
        QList<QWidget *> kids = parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        // Unnamed children are Qt's own parts (the tab widget's stack and bar).
        kids.removeIf([](QWidget *w) {
            return w->isWindow() || w->objectName().isEmpty() ||
                   w->objectName().startsWith(QLatin1String("qt_"));
        });
        const QRect inner = roomOf(parent);
        for (QWidget *w : kids) {
            // Touching the edge is allowed: the 8 x 8 lamp fills the whole 8 x 8 room of its panel
            // and passes.
            if (!inner.contains(w->geometry()))
                faults << QStringLiteral("%1 sticks out of %2")
                              .arg(w->objectName(), parent->objectName());
            // Comparing addresses takes each pair once and never sets a widget against itself.
            for (QWidget *other : kids)
                if (w < other && w->geometry().intersects(other->geometry()) &&
                    !isGivenOverlap(w, other))
                    faults << QStringLiteral("%1 overlaps %2")
                                  .arg(w->objectName(), other->objectName());
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void TestForm::onlyTheBottomPanelFollowsAResize()
{
    // Narrowed to the form's direct children other than the bottom panel. What lies deeper has
    // coordinates relative to its own parent, so it would not show that the parent had moved.
    QList<QWidget *> all = form().findChildren<QWidget *>();
    all.removeIf([this](QWidget *w) {
        return w->isWindow() || w == form().ui->plCOM || w->parentWidget() != &form();
    });
    // Taken once, before the first resize, so a small shift that adds up over several sizes is
    // noticed as well.
    QHash<QWidget *, QRect> before;
    for (QWidget *w : all)
        before.insert(w, w->geometry());

    // Below the designed size the window stops shrinking, so the bottom panel never covers
    // the groups above it.
    for (QSize asked : {QSize(900, 620), QSize(500, 300), QSize(687, 900), QSize(688, 454)}) {
        form().resize(asked);
        // The larger value is taken for each dimension on its own: 500 x 300 becomes 688 x 454,
        // and 687 x 900 becomes 688 x 900, where one pixel too few is already refused.
        const QSize size = asked.expandedTo(QSize(688, 454));
        // Retried, because the new size may arrive only through the event loop; the geometry below
        // is read once it has.
        QTRY_COMPARE(form().size(), size);
        // For 900 x 620 this is y = 595 and a width of 900: the panel keeps its height of 25,
        // stays at the bottom and stretches.
        QCOMPARE(form().ui->plCOM->geometry(), QRect(0, size.height() - 25, size.width(), 25));
        for (QWidget *w : all)
            QVERIFY2(w->geometry() == before.value(w), qPrintable(w->objectName()));
    }
    QCOMPARE(form().ui->lbCOM->pos(), QPoint(216, 7));
}

void TestForm::clearButtons()
{
    Ui::TForm1 *ui = form().ui;
    // Both logs are filled before the first click; otherwise an empty mmTek could not show that
    // clearing the other log had left it alone.
    ui->mmCOMin->addLine("> AT[.] < ");
    ui->mmCOMin->appendText("OK");
    ui->mmTek->addLine("Нет соединения");
    QTest::mouseClick(ui->btCOMinClr, Qt::LeftButton);
    QVERIFY(ui->mmCOMin->isEmpty());
    QVERIFY(!ui->mmTek->isEmpty());
    QTest::mouseClick(ui->btTekClr, Qt::LeftButton);
    QVERIFY(ui->mmTek->isEmpty());
    // Clearing what is empty stays quiet.
    QTest::mouseClick(ui->btTekClr, Qt::LeftButton);
    QVERIFY(ui->mmTek->isEmpty());
}

void TestForm::typingReachesTheOutgoingLine()
{
    // In character mode the key filter lets everything through to the field.
    QLineEdit *ed = form().ui->edCOMout;
    // The new window starts with rbOutSym checked, so no mode has to be chosen first.
    ed->setFocus();
    QTest::keyClicks(ed, QStringLiteral("AT\\0D"));
    // Without the C++ escape this is AT\0D, five characters: the code stays as typed and does not
    // turn into a carriage return in the field.
    QCOMPARE(ed->text(), QStringLiteral("AT\\0D"));
}

void TestForm::boxCatcherRecordsAndClosesBoxes()
{
    // Has to exist before the first box is shown, as there is nobody to press OK in a modal box.
    BoxCatcher boxes;
    showMessage(&form(), QStringLiteral("Внимание"), QStringLiteral("Пустая строка на вывод."),
                QMessageBox::Information);
    showMessage(&form(), QStringLiteral("Ошибка установки связи"), QStringLiteral("a\r\nb"),
                QMessageBox::Critical);
    // One catcher serves both calls and keeps the boxes in the order they were shown.
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Внимание"));
    QCOMPARE(boxes.at(0).text, QStringLiteral("Пустая строка на вывод."));
    QCOMPARE(boxes.at(0).icon, QMessageBox::Information);
    QCOMPARE(boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(boxes.at(0).applicationModal);
    QCOMPARE(boxes.at(1).caption, QStringLiteral("Ошибка установки связи"));
    // The line break comes back as the two characters given, so tests can compare box texts with
    // the literals of the program.
    QCOMPARE(boxes.at(1).text, QStringLiteral("a\r\nb"));
    QCOMPARE(boxes.at(1).icon, QMessageBox::Critical);
    // Nothing modal may be left behind, or it would block input to the windows of later tests.
    QVERIFY(!QApplication::activeModalWidget());
}

void TestForm::closingTheWindowEndsTheProgram()
{
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    // Fires only once exec() has started its loop. Closing the window before that would be too
    // early, as the quit it causes would have no loop to end.
    QTimer::singleShot(0, &form(), &QWidget::close);
    // A watchdog, so a window that refuses to close fails the test instead of hanging it.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // The code 99 becomes the result of exec(), so the comparison with 0 below fails after 5
    // seconds instead of waiting on.
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(5000);
    // Returns 0 when closing the last window quits the application, which is Qt's default; another
    // visible window would keep the loop running.
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(lastClosed.count(), 1);
    // The window is closed but still exists: it must not delete itself on closing, since form_
    // owns it and cleanup() destroys it afterwards.
    QVERIFY(!form().isVisible());
}

// Builds a single QApplication that all the tests share, so application-wide state, unlike the
// window, carries over from one test to the next.
QTEST_MAIN(TestForm)
#include "tst_form.moc"
