// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader finds in the window, read through QAccessible as a bridge would read it:
// the names of the report box and the lamps, the lamps' state as the operator's traffic
// changes it, the send field refusing accessible edits that bring in characters outside the
// code page, the send field read out unit by unit, and the window's minimum size as the window
// system is told it. What a screen reader is told as the operator works, caught by a sink in
// place of Qt's bridge: each selector's value, the status after a connect, a disconnect and a
// failed connect with the focus where the operator works next, and the device's reply with the
// count, the log's caret left unannounced when an arrival takes it back to the start.
#include "console/accessible/accessibleevents.h"
#include "console/lamp.h"
#include "console/logview/logview.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <unistd.h>

namespace {

QAccessibleInterface *accessibleOf(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

QString descriptionOf(QObject *object)
{
    QAccessibleInterface *iface = accessibleOf(object);
    return iface ? iface->text(QAccessible::Description) : QStringLiteral("<no interface>");
}

// One edit a screen reader can make through the send field's interfaces.
enum class Edit { SetValue, Insert, Replace };

// Where a screen reader asks for a unit: the one that holds the offset, or its neighbour.
enum class Unit { At, Before, After };

// What the window tells screen readers while it lives.
struct Told
{
    QAccessible::Event type;
    QObject *object;
    int caret;    // of a caret move
    QString name; // of what shows, as it is when told
    QString detail;
    QAccessible::Role role;
};

class Heard
{
public:
    Heard()
    {
        console::accessibleEvents::setSink([this](QAccessibleEvent &e) {
            Told t{e.type(), e.object(), -1, {}, {}, QAccessible::NoRole};
            if (auto *caret = dynamic_cast<QAccessibleTextCursorEvent *>(&e))
                t.caret = caret->cursorPosition();
            if (QAccessibleInterface *iface = e.accessibleInterface()) {
                t.name = iface->text(QAccessible::Name);
                t.detail = iface->text(QAccessible::Description);
                t.role = iface->role();
            }
            told << t;
        });
    }
    ~Heard() { console::accessibleEvents::setSink({}); }

    QList<Told> of(QAccessible::Event type, QObject *object = nullptr) const
    {
        QList<Told> out;
        for (const Told &t : told)
            if (t.type == type && (!object || t.object == object))
                out << t;
        return out;
    }
    // The texts of the notifications that showed, in order.
    QStringList notifications() const
    {
        QStringList out;
        for (const Told &t : of(QAccessible::ObjectShow))
            if (t.role == QAccessible::Notification)
                out << t.name;
        return out;
    }

    QList<Told> told;
};

} // namespace

Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(Unit)

class TestAccessibility : public QObject, public WindowOnPty
{
    Q_OBJECT

private slots:
    void init() { QVERIFY2(start(), qPrintable(startError())); }
    void cleanup() { stop(); }

    void names_data();
    void names();
    void lampsTellTheirState_data();
    void lampsTellTheirState();
    void sendFieldEditsGoThroughTheGuard_data();
    void sendFieldEditsGoThroughTheGuard();
    void sendFieldReadsByUnit_data();
    void sendFieldReadsByUnit();
    void windowSystemKnowsTheMinimumSize();
    void selectorsTellTheirValue_data();
    void selectorsTellTheirValue();
    void lineSelectorsKeepTheirField();
    void connectionResultIsHeard();
    void failedConnectIsHeard();
    void lossIsHeard();
    void replyIsHeardWithTheCount();
};

void TestAccessibility::names_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::newRow("report box") << "mmTek" << QStringLiteral("Текущее состояние порта")
                                << int(QAccessible::EditableText);
    QTest::newRow("transmit lamp")
        << "spCOMTxled" << QStringLiteral("передача") << int(QAccessible::Graphic);
    QTest::newRow("receive lamp") << "spCOMRxled" << QStringLiteral("прием")
                                  << int(QAccessible::Graphic);
    // Fixed texts are padded with spaces on screen; readers get them trimmed.
    QTest::newRow("send field") << "edCOMout" << QStringLiteral("Информация на вывод")
                                << int(QAccessible::EditableText);
    QTest::newRow("log") << "mmCOMin" << QStringLiteral("Протокол обмена")
                         << int(QAccessible::EditableText);
    QTest::newRow("port list") << "cbCOM" << QStringLiteral("COM-порт")
                               << int(QAccessible::ComboBox);
    QTest::newRow("flow control") << "cbCONTROL" << QStringLiteral("Управление потоком")
                                  << int(QAccessible::ComboBox);
    QTest::newRow("a label itself")
        << "lbBOD" << QStringLiteral("Скорость, бод") << int(QAccessible::StaticText);
    QTest::newRow("status") << "lbCOM" << QStringLiteral("нет соединения")
                            << int(QAccessible::Notification);
}

void TestAccessibility::names()
{
    QFETCH(QString, object);
    QFETCH(QString, name);
    QFETCH(int, role);
    auto *w = form().findChild<QWidget *>(object);
    QVERIFY(w);
    QAccessibleInterface *iface = accessibleOf(w);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QCOMPARE(int(iface->role()), role);
}

void TestAccessibility::lampsTellTheirState_data()
{
    QTest::addColumn<bool>("transmit");
    QTest::newRow("transmit lamp") << true;
    QTest::newRow("receive lamp") << false;
}

// The operator's own traffic lights the lamp; its description follows, and turns back when
// the lamp goes grey.
void TestAccessibility::lampsTellTheirState()
{
    QFETCH(bool, transmit);
    console::Lamp *lamp = transmit ? ui().spCOMTxled : ui().spCOMRxled;
    QCOMPARE(descriptionOf(lamp), QStringLiteral("не горит"));
    QVERIFY(connectPort());
    if (transmit) {
        ui().edCOMout->setText(QStringLiteral("A"));
        QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    } else {
        QCOMPARE(::write(com1().masterFd(), "B", 1), 1);
    }
    QTRY_COMPARE(descriptionOf(lamp), QStringLiteral("горит"));
    QTRY_COMPARE(descriptionOf(lamp), QStringLiteral("не горит"));
}

void TestAccessibility::sendFieldEditsGoThroughTheGuard_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // the field after the edit; "AT" is refused

    const QString outside = QStringLiteral("ok 日本");
    QTest::newRow("value, code page") << Edit::SetValue << QStringLiteral("ВЫХОД") << "ВЫХОД";
    QTest::newRow("value, outside") << Edit::SetValue << outside << "AT";
    QTest::newRow("insert, code page") << Edit::Insert << QStringLiteral("€") << "A€T";
    QTest::newRow("insert, outside") << Edit::Insert << outside << "AT";
    QTest::newRow("insert, one astral character") << Edit::Insert << QStringLiteral("😀") << "AT";
    QTest::newRow("replace, code page") << Edit::Replace << QStringLiteral("ё") << "Aё";
    QTest::newRow("replace, outside") << Edit::Replace << outside << "AT";
}

void TestAccessibility::sendFieldEditsGoThroughTheGuard()
{
    QFETCH(Edit, edit);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QLineEdit *field = ui().edCOMout;
    field->setText(QStringLiteral("AT"));
    field->setSelection(0, 1);
    QAccessibleInterface *iface = accessibleOf(field);
    QVERIFY(iface);
    QAccessibleEditableTextInterface *editable = iface->editableTextInterface();
    QVERIFY(editable);

    switch (edit) {
    case Edit::SetValue:
        iface->setText(QAccessible::Value, text);
        break;
    case Edit::Insert:
        editable->insertText(1, text);
        break;
    case Edit::Replace:
        editable->replaceText(1, 2, text);
        break;
    }
    QCOMPARE(field->text(), expected);
    QCOMPARE(iface->text(QAccessible::Value), expected);
    if (expected == QStringLiteral("AT")) {
        // A refused edit leaves the operator's selection where it was.
        QCOMPARE(field->selectionStart(), 0);
        QCOMPARE(field->selectedText(), QStringLiteral("A"));
    }
}

void TestAccessibility::sendFieldReadsByUnit_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<Unit>("unit");
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");

    const QString at = QStringLiteral("AT 12 ok");
    const int word = QAccessible::WordBoundary;
    const int chr = QAccessible::CharBoundary;
    const int line = QAccessible::LineBoundary;
    QTest::newRow("word at its start") << at << Unit::At << word << 0 << "AT" << 0 << 2;
    QTest::newRow("word inside") << at << Unit::At << word << 4 << "12" << 3 << 5;
    QTest::newRow("word after") << at << Unit::After << word << 1 << " " << 2 << 3;
    QTest::newRow("word before") << at << Unit::Before << word << 3 << " " << 2 << 3;
    QTest::newRow("nothing before the first word")
        << at << Unit::Before << word << 1 << "" << 0 << 0;
    QTest::newRow("nothing after the last word") << at << Unit::After << word << 7 << "" << 8 << 8;
    QTest::newRow("character after") << at << Unit::After << chr << 0 << "T" << 1 << 2;
    QTest::newRow("character past the end") << at << Unit::At << chr << 100 << "k" << 7 << 8;
    QTest::newRow("before a negative offset") << at << Unit::Before << chr << -5 << "" << 0 << 0;
    QTest::newRow("the one line") << at << Unit::At << line << 4 << at << 0 << 8;
    QTest::newRow("no line after it") << at << Unit::After << line << 4 << "" << 8 << 8;
    QTest::newRow("empty, at") << QString() << Unit::At << word << 0 << "" << 0 << 0;
    QTest::newRow("empty, before") << QString() << Unit::Before << word << 0 << "" << 0 << 0;
    QTest::newRow("empty, after") << QString() << Unit::After << word << 0 << "" << 0 << 0;
}

void TestAccessibility::sendFieldReadsByUnit()
{
    QFETCH(QString, field);
    QFETCH(Unit, unit);
    QFETCH(int, boundary);
    QFETCH(int, offset);
    ui().edCOMout->setText(field);
    QAccessibleInterface *iface = accessibleOf(ui().edCOMout);
    QVERIFY(iface);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);

    const auto type = QAccessible::TextBoundaryType(boundary);
    int start = -1, end = -1;
    QString got;
    switch (unit) {
    case Unit::At:
        got = text->textAtOffset(offset, type, &start, &end);
        break;
    case Unit::Before:
        got = text->textBeforeOffset(offset, type, &start, &end);
        break;
    case Unit::After:
        got = text->textAfterOffset(offset, type, &start, &end);
        break;
    }
    QTEST(got, "text");
    QTEST(start, "start");
    QTEST(end, "end");
}

void TestAccessibility::windowSystemKnowsTheMinimumSize()
{
    QVERIFY(form().windowHandle());
    QCOMPARE(form().windowHandle()->minimumSize(), QSize(688, 454));
}

void TestAccessibility::selectorsTellTheirValue_data()
{
    QTest::addColumn<QString>("box");
    for (const char *name :
         {"cbCOM", "cbBOD", "cbFORM", "cbCHECK", "cbSTOP", "cbCONTROL", "cbSpecS"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// The value is the current item's text as it is drawn, read through the text interface; every
// change of the item is a caret move to an offset other than the last one told, which is what
// makes a reader read the value anew. The box has no children, and its list still opens.
void TestAccessibility::selectorsTellTheirValue()
{
    QFETCH(QString, box);
    auto *cb = form().findChild<QComboBox *>(box);
    QVERIFY(cb);
    QAccessibleInterface *iface = accessibleOf(cb);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::ComboBox);
    QCOMPARE(iface->childCount(), 0);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->text(0, text->characterCount()), cb->currentText().trimmed());
    QCOMPARE(iface->text(QAccessible::Value), cb->currentText().trimmed());

    if (cb->currentIndex() == cb->count() - 1)
        cb->setCurrentIndex(0);
    Heard heard;
    int lastCaret = text->cursorPosition();
    // The last item too, whose text ends in padding ("256000 ").
    for (int index : {cb->count() - 1, 0, 1}) {
        cb->setCurrentIndex(index);
        const QString value = cb->itemText(index).trimmed();
        QCOMPARE(text->text(0, text->characterCount()), value);
        const QList<Told> moves = heard.of(QAccessible::TextCaretMoved, cb);
        QVERIFY2(!moves.isEmpty(), "a change of the item was not told");
        QVERIFY(moves.last().caret != lastCaret);
        QCOMPARE(moves.last().caret, text->cursorPosition());
        lastCaret = moves.last().caret;
        heard.told.clear();
    }

    QAccessibleActionInterface *actions = iface->actionInterface();
    QVERIFY(actions);
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    QTRY_VERIFY(cb->view()->isVisible());
    QVERIFY(iface->state().expanded);
    cb->hidePopup();
}

// The DTR and RTS lists are edited: their field carries the value, so they keep Qt's interface.
void TestAccessibility::lineSelectorsKeepTheirField()
{
    for (QComboBox *cb : {ui().cbDTRd, ui().cbRTSd}) {
        QAccessibleInterface *iface = accessibleOf(cb);
        QVERIFY(iface);
        bool field = false;
        for (int i = 0; i < iface->childCount(); ++i)
            field = field || iface->child(i)->role() == QAccessible::EditableText;
        QVERIFY2(field, qPrintable(cb->objectName()));
    }
}

// After a connect the focus is in the send field (on «Разъединить» from another page), and the
// new status is a notification; after a disconnect the focus is on «Соединить».
void TestAccessibility::connectionResultIsHeard()
{
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    Heard heard;
    ui().btCOMon->setFocus();
    QVERIFY(connectPort());
    QCOMPARE(QApplication::focusWidget(), ui().edCOMout);
    QCOMPARE(heard.notifications(),
             QStringList{QStringLiteral("Соединение с портом \"\\\\.\\COM1\"")});
    QCOMPARE(heard.of(QAccessible::ObjectShow).last().object, ui().lbCOM);

    heard.told.clear();
    ui().btCOMoff->setFocus();
    disconnectPort();
    QCOMPARE(QApplication::focusWidget(), ui().btCOMon);
    QCOMPARE(heard.notifications().size(), 1);
    QCOMPARE(heard.notifications().first(), ui().lbCOM->text().trimmed());

    ui().tnMain->setCurrentIndex(2);
    ui().btCOMon->setFocus();
    QVERIFY(connectPort());
    QCOMPARE(QApplication::focusWidget(), ui().btCOMoff);
}

// A connect that fails: its box, then the status with the reason (its tooltip) as the
// notification's detail.
void TestAccessibility::failedConnectIsHeard()
{
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    QVERIFY(ports().link(2, ports().folder() + QStringLiteral("/nothing")));
    ui().cbCOM->setCurrentIndex(1);
    Heard heard;
    BoxCatcher boxes;
    boxes.start();
    ui().btCOMon->setFocus();
    QTest::keyClick(ui().btCOMon, Qt::Key_Space);
    QCOMPARE(boxes.count(), 1);
    const QList<Told> shown = heard.of(QAccessible::ObjectShow, ui().lbCOM);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().name, ui().lbCOM->text());
    QVERIFY(!shown.first().detail.isEmpty());
    QCOMPARE(shown.first().detail, ui().lbCOM->toolTip());
}

// A lost device: the waiting status is a notification, heard before the box that comes once the
// device stays away; the focus stays on «Разъединить», the way out. The reconnect is heard too.
void TestAccessibility::lossIsHeard()
{
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    QVERIFY(connectPort());
    ui().btCOMoff->setFocus();
    Heard heard;
    BoxCatcher boxes;
    boxes.start();
    com1().closeMaster();
    QTRY_COMPARE(heard.notifications().size(), 1);
    QVERIFY2(heard.notifications().first().startsWith(QStringLiteral("Ожидание порта")),
             qPrintable(heard.notifications().first()));
    QCOMPARE(heard.of(QAccessible::ObjectShow).first().object, ui().lbCOM);
    QCOMPARE(heard.of(QAccessible::ObjectShow).first().detail, ui().lbCOM->toolTip());
    QCOMPARE(boxes.count(), 0);
    QVERIFY(boxes.waitFor(1, 6000));
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Потеря связи"));
    QVERIFY(!ui().btCOMon->isEnabled());
    QCOMPARE(form().focusWidget(), ui().btCOMoff);

    PtyPair back;
    QVERIFY(back.isValid());
    QVERIFY(ports().link(1, back.slavePath()));
    QTRY_COMPARE(heard.notifications().size(), 2);
    QCOMPARE(heard.notifications().last(),
             QStringLiteral("Соединение с портом \"\\\\.\\COM1\" восстановлено"));
    QCOMPARE(form().focusWidget(), ui().btCOMoff);
}

// The device's reply is said whole as the log shows it, with the count while counting is on;
// the log's caret, which the arrival takes back to the start, is not told.
void TestAccessibility::replyIsHeardWithTheCount()
{
    QVERIFY(connectPort());
    ui().cbCountOn->setChecked(true);
    ui().mmCOMin->addLine("> AT[.] <"); // the caret at the end, as after a send
    Heard heard;
    QCOMPARE(::write(com1().masterFd(), "OK\r\n", 4), 4);
    QTRY_COMPARE(heard.notifications(), QStringList{QStringLiteral("OK[.][.]")});
    const Told said = heard.of(QAccessible::ObjectShow).last();
    QCOMPARE(said.detail, QStringLiteral("счетчик: 4"));
    QCOMPARE(ui().mmCOMin->caretPosition(), 0);
    QVERIFY(heard.of(QAccessible::TextCaretMoved, ui().mmCOMin).isEmpty());
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
