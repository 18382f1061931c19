// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader finds in the window, read through QAccessible as a bridge would read it:
// the names of the report box and the lamps, the lamps' state as the operator's traffic
// changes it, the send field refusing accessible edits that bring in characters outside the
// code page, the send field read out unit by unit, and the window's minimum size as the window
// system is told it.
#include "console/lamp.h"
#include "console/logview/logview.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QAccessible>
#include <QLineEdit>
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
    QTest::newRow("send field") << "edCOMout" << QStringLiteral(" Информация на вывод ")
                                << int(QAccessible::EditableText);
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

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
