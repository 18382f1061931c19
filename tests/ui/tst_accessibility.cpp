// What a screen reader finds in the window, read through QAccessible as a bridge would read it:
// the names of the report box and the lamps, the lamps' state as the operator's traffic
// changes it, the send field refusing accessible edits that bring in characters outside the
// code page, and the window's minimum size as the window system is told it.
#include "Lamp.h"
#include "Unit1.h"
#include "Unit1_ui.h"
#include "console/logview.h"
#include "windowfixture.h"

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

} // namespace

Q_DECLARE_METATYPE(Edit)

class tst_Accessibility : public QObject, public WindowOnPty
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
    void windowSystemKnowsTheMinimumSize();
};

void tst_Accessibility::names_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::newRow("report box") << "mmTek" << QStringLiteral("Текущее состояние порта")
                                << int(QAccessible::EditableText);
    QTest::newRow("transmit lamp")
        << "spCOMTxled" << QStringLiteral("передача") << int(QAccessible::Indicator);
    QTest::newRow("receive lamp") << "spCOMRxled" << QStringLiteral("прием")
                                  << int(QAccessible::Indicator);
    QTest::newRow("send field") << "edCOMout" << QStringLiteral(" Информация на вывод ")
                                << int(QAccessible::EditableText);
}

void tst_Accessibility::names()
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

void tst_Accessibility::lampsTellTheirState_data()
{
    QTest::addColumn<bool>("transmit");
    QTest::newRow("transmit lamp") << true;
    QTest::newRow("receive lamp") << false;
}

// The operator's own traffic lights the lamp; its description follows, and turns back when
// the lamp goes grey.
void tst_Accessibility::lampsTellTheirState()
{
    QFETCH(bool, transmit);
    Lamp *lamp = transmit ? ui().spCOMTxled : ui().spCOMRxled;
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

void tst_Accessibility::sendFieldEditsGoThroughTheGuard_data()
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

void tst_Accessibility::sendFieldEditsGoThroughTheGuard()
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

void tst_Accessibility::windowSystemKnowsTheMinimumSize()
{
    QVERIFY(form().windowHandle());
    QCOMPARE(form().windowHandle()->minimumSize(), QSize(688, 454));
}

QTEST_MAIN(tst_Accessibility)
#include "tst_accessibility.moc"
