// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader finds in the window, read through QAccessible as a bridge would read it:
// the names of the report box and the lamps, the lamps' state as the operator's traffic
// changes it, the send field refusing accessible edits that bring in characters outside the
// code page, the send field read out unit by unit, and the window's minimum size as the window
// system is told it. What a screen reader is told as the operator works, caught by a sink in
// place of Qt's bridge: each selector's value, the status after a connect, a disconnect and a
// failed connect with the focus where the operator works next, and the device's reply with the
// count, the log's caret left unannounced when an arrival takes it back to the start.
#include "console/accessible/events.h"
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

// What a notification says: its name, or where it has none, its label (the text, then the
// detail after a comma, which it also keeps as help), which is how a reader speaks it and shows
// it in braille.
void readNotification(QAccessibleInterface *iface, QString *name, QString *detail)
{
    *name = iface->text(QAccessible::Name);
    *detail = iface->text(QAccessible::Description);
    if (iface->role() != QAccessible::Notification || !name->isEmpty() || iface->childCount() < 1)
        return;
    *name = iface->child(0)->text(QAccessible::Name);
    *detail = iface->text(QAccessible::Help);
    const QString after = QStringLiteral(", ") + *detail;
    if (!detail->isEmpty() && name->endsWith(after))
        name->chop(after.size());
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
    QObject *about;        // the object whose interface is the told one's parent
    bool inactive = false; // a window, as it was told
    bool operator==(const Told &o) const
    {
        return type == o.type && object == o.object && name == o.name && inactive == o.inactive;
    }
};

class Heard
{
public:
    Heard()
    {
        console::accessibleEvents::setSink([this](QAccessibleEvent &e) {
            Told t{e.type(), e.object(), -1, {}, {}, QAccessible::NoRole, nullptr, false};
            if (auto *caret = dynamic_cast<QAccessibleTextCursorEvent *>(&e))
                t.caret = caret->cursorPosition();
            QAccessibleInterface *iface = e.accessibleInterface();
            if (iface) {
                t.inactive = !iface->state().active;
                readNotification(iface, &t.name, &t.detail);
                t.role = iface->role();
                t.about = iface->parent() ? iface->parent()->object() : nullptr;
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
    // The notifications that showed, in order, and their texts.
    QList<Told> notices() const
    {
        QList<Told> out;
        for (const Told &t : of(QAccessible::ObjectShow))
            if (t.role == QAccessible::Notification)
                out << t;
        return out;
    }
    QStringList notifications() const
    {
        QStringList out;
        for (const Told &t : notices())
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
    void lossIsHeardBeforeWaitingReplies();
    void commandsAreConfirmed_data();
    void commandsAreConfirmed();
    void openedListTellsItsSize();
    void modeGroupsAreOneChoiceEach();
    void boxesAreAlerts();
    void repliesAreSaidAgainByKey();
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
    // The port by its COM name: a synthesizer reads quotes and backslashes one by one.
    QCOMPARE(heard.notifications(), QStringList{QStringLiteral("Соединение с портом COM1")});
    QCOMPARE(heard.notices().last().about, ui().lbCOM);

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

// A connect that fails: its box, then the status with the reason (its tooltip, the port by its
// COM name) as the notification's detail.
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
    QList<Told> shown;
    for (const Told &t : heard.notices())
        if (t.about == ui().lbCOM)
            shown << t;
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().name, ui().lbCOM->text());
    QVERIFY(!shown.first().detail.isEmpty());
    // The port by its COM name alone, as the status names it.
    QVERIFY(ui().lbCOM->toolTip().contains(QStringLiteral("\"\\\\.\\COM2\"")));
    QCOMPARE(shown.first().detail,
             QString(ui().lbCOM->toolTip())
                 .replace(QStringLiteral("\"\\\\.\\COM2\""), QStringLiteral("COM2")));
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
    QCOMPARE(heard.notices().first().about, ui().lbCOM);
    // Before it, the window told inactive for a moment, which stops what a reader is saying;
    // then told as it is.
    const QList<Told> states = heard.of(QAccessible::StateChanged, &form());
    QCOMPARE(states.size(), 1);
    QVERIFY(states.first().inactive);
    QVERIFY(heard.told.indexOf(states.first()) < heard.told.indexOf(heard.notices().first()));
    QCOMPARE(accessibleOf(&form())->state().active, form().isActiveWindow());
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
             QStringLiteral("Соединение с портом COM1 восстановлено"));
    QCOMPARE(form().focusWidget(), ui().btCOMoff);
}

// The device's reply is said as words, not as the log shows it, with the count while counting
// is on;
// the log's caret, which the arrival takes back to the start, is not told.
void TestAccessibility::replyIsHeardWithTheCount()
{
    QVERIFY(connectPort());
    ui().cbCountOn->setChecked(true);
    ui().mmCOMin->addLine("> AT[.] <"); // the caret at the end, as after a send
    Heard heard;
    QCOMPARE(::write(com1().masterFd(), "OK\r\n", 4), 4);
    QTRY_COMPARE(heard.notifications(), QStringList{QStringLiteral("OK")});
    const Told said = heard.of(QAccessible::ObjectShow).last();
    QCOMPARE(said.detail, QStringLiteral("счетчик: 4"));
    QCOMPARE(ui().mmCOMin->caretPosition(), 0);
    QVERIFY(heard.of(QAccessible::TextCaretMoved, ui().mmCOMin).isEmpty());
}

// Replies that wait for an older one to be said are dropped for a loss, which the box then says:
// nothing of the device's is said after it.
void TestAccessibility::lossIsHeardBeforeWaitingReplies()
{
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    QVERIFY(connectPort());
    Heard heard;
    const QByteArray first = "a reply that takes a few seconds to say\r\n";
    QCOMPARE(::write(com1().masterFd(), first.constData(), size_t(first.size())), first.size());
    QTRY_COMPARE(heard.notifications().size(), 1);
    QTest::qWait(300);
    QCOMPARE(::write(com1().masterFd(), "RING\r\n", 6), 6);
    QTest::qWait(1200); // gathered, and waiting for the first to be said
    BoxCatcher boxes;
    boxes.start();
    com1().closeMaster();
    QVERIFY(boxes.waitFor(1));
    QTest::qWait(4000);
    for (const QString &said : heard.notifications())
        QVERIFY2(!said.contains(QStringLiteral("RING")), qPrintable(said));
}

void TestAccessibility::commandsAreConfirmed_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("said"); // empty: nothing
    QTest::newRow("Сброс") << "reset" << QStringLiteral("счетчик: 0");
    QTest::newRow("Тек. состояние")
        << "report" << QStringLiteral("Соед. с портом COM1\n9600,8,N,1\nHw:None - Sw:None");
    QTest::newRow("DTR negated") << "dtr" << QStringLiteral("DTR снята, −12 В");
    QTest::newRow("RTS asserted") << "rts" << QStringLiteral("RTS установлена, +12 В");
    QTest::newRow("a hex line sent as other bytes")
        << "hex:AT 0G 1" << QStringLiteral("отправлено: A0 00 01");
    QTest::newRow("a hex line sent as typed") << "hex:41 54 d" << QString();
}

// Each command is confirmed in a word or two, wherever the focus is; the DTR and RTS buttons
// give the focus back to their line's selector.
void TestAccessibility::commandsAreConfirmed()
{
    QFETCH(QString, command);
    QFETCH(QString, said);
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    QVERIFY(connectPort());
    Heard heard;
    QComboBox *selector = nullptr;
    if (command == QLatin1String("reset")) {
        QTest::mouseClick(ui().btCountClr, Qt::LeftButton);
    } else if (command == QLatin1String("report")) {
        QTest::mouseClick(ui().btTek, Qt::LeftButton);
    } else if (command == QLatin1String("dtr") || command == QLatin1String("rts")) {
        const bool dtr = command == QLatin1String("dtr");
        selector = dtr ? ui().cbDTRd : ui().cbRTSd;
        QPushButton *button = dtr ? ui().btDTR : ui().btRTS;
        ui().tnMain->setCurrentIndex(2);
        selector->setCurrentIndex(dtr ? 1 : 0);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QVERIFY(!button->isEnabled());
    } else {
        ui().rbOutHex->setChecked(true);
        ui().edCOMout->setText(command.mid(4));
        QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    }
    const QStringList told = heard.notifications();
    QCOMPARE(told.size(), said.isEmpty() ? 0 : 1);
    if (!said.isEmpty())
        QCOMPARE(told.first(), said);
    if (selector)
        QCOMPARE(QApplication::focusWidget(), selector);
}

// Opening a selector's list says that it opened and how many items it has: its interface has
// no children a reader could count.
void TestAccessibility::openedListTellsItsSize()
{
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    Heard heard;
    ui().cbBOD->setFocus();
    QTest::keyClick(ui().cbBOD, Qt::Key_Down, Qt::AltModifier);
    QTRY_VERIFY(ui().cbBOD->view()->isVisible());
    QCOMPARE(heard.notifications(),
             QStringList{QStringLiteral("список открыт, пунктов: %1").arg(ui().cbBOD->count())});
    ui().cbBOD->hidePopup();
}

// Tab reaches the chosen button of a mode group only, every arrow moves the choice, and each
// button says which group it is of.
void TestAccessibility::modeGroupsAreOneChoiceEach()
{
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    QCOMPARE(descriptionOf(ui().rbCOMinHex), ui().gbInView->title().trimmed());
    QCOMPARE(descriptionOf(ui().rbOutHex), ui().gbOutView->title().trimmed());
    QVERIFY(descriptionOf(ui().rbCOMinHex) != descriptionOf(ui().rbOutHex));

    QVERIFY(ui().rbCOMinSym->isChecked());
    ui().cbInHexSym->setFocus();
    QTest::keyClick(ui().cbInHexSym, Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), ui().cbInHexSym);
    QVERIFY(!(ui().rbCOMinHex->focusPolicy() & Qt::TabFocus));
    QVERIFY(ui().rbCOMinSym->focusPolicy() & Qt::TabFocus);

    ui().rbCOMinSym->setFocus();
    for (const auto &[key, hex] : {std::pair{Qt::Key_Up, true}, std::pair{Qt::Key_Down, false},
                                   std::pair{Qt::Key_Left, true}, std::pair{Qt::Key_Left, false}}) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QCOMPARE(ui().rbCOMinHex->isChecked(), hex);
        QCOMPARE(QApplication::focusWidget(), hex ? ui().rbCOMinHex : ui().rbCOMinSym);
        QVERIFY(QApplication::focusWidget()->focusPolicy() & Qt::TabFocus);
    }
}

// A box is an alert, which a reader reads whole as it shows.
void TestAccessibility::boxesAreAlerts()
{
    QVERIFY(ports().link(2, ports().folder() + QStringLiteral("/nothing")));
    ui().cbCOM->setCurrentIndex(1);
    BoxCatcher boxes;
    QList<int> roles;
    QStringList names;
    connect(&boxes, &BoxCatcher::caught, this, [&] {
        QAccessibleInterface *iface = accessibleOf(QApplication::activeModalWidget());
        roles << (iface ? int(iface->role()) : -1);
        names << (iface ? iface->text(QAccessible::Name) : QString());
    });
    boxes.start();
    QTest::mouseClick(ui().btCOMon, Qt::LeftButton);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(roles, QList<int>{int(QAccessible::AlertMessage)});
    QCOMPARE(names, QStringList{boxes.at(0).caption});
}

// F9 says the last reply again, Shift+F9 the ones before, F8 and Shift+F8 a line at a time.
void TestAccessibility::repliesAreSaidAgainByKey()
{
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    QVERIFY(connectPort());
    Heard heard;
    QTest::keyClick(&form(), Qt::Key_F9);
    QCOMPARE(heard.notifications(), QStringList{QStringLiteral("ответов нет")});
    QCOMPARE(::write(com1().masterFd(), "ATI\r\nACME\r\n", 11), 11);
    QTRY_COMPARE(heard.notifications().size(), 2);
    QTest::keyClick(&form(), Qt::Key_Tab); // the reader stopped: the next is said at once
    QTest::qWait(1100);
    QCOMPARE(::write(com1().masterFd(), "OK\r\n", 4), 4);
    QTRY_COMPARE(heard.notifications().size(), 3);

    heard.told.clear();
    for (const auto &[key, mods] :
         {std::pair{Qt::Key_F9, Qt::NoModifier}, std::pair{Qt::Key_F9, Qt::ShiftModifier},
          std::pair{Qt::Key_F9, Qt::ShiftModifier}, std::pair{Qt::Key_F8, Qt::NoModifier},
          std::pair{Qt::Key_F8, Qt::NoModifier}, std::pair{Qt::Key_F8, Qt::ShiftModifier}})
        QTest::keyClick(QApplication::focusWidget(), key, mods);
    QCOMPARE(heard.notifications(), (QStringList{QStringLiteral("OK"), QStringLiteral("ATI\nACME"),
                                                 QStringLiteral("ATI\nACME"), QStringLiteral("ATI"),
                                                 QStringLiteral("ACME"), QStringLiteral("ATI")}));
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
