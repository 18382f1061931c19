// SPDX-License-Identifier: GPL-3.0-or-later
// The input hold around a command that waits on the port: however the command ends, the window
// gets its input back.
#include "console/inputhold.h"
#include "serial/CPDrv.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <stdexcept>

class TestInputHold : public QObject
{
    Q_OBJECT
private slots:
    void commandThatThrowsHandsTheInputOver();
};

void TestInputHold::commandThatThrowsHandsTheInputOver()
{
    QWidget window;
    auto *field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    field->setFocus();
    TCommPortDriver port; // never opened: the hold only takes its wait hook
    console::CommandHold hold(&window, port);

    bool thrown = false;
    try {
        hold.holdInputWhile([&] {
            QVERIFY(hold.busy());
            QTest::keyClicks(field, QStringLiteral("ab"));
            QCOMPARE(field->text(), QString()); // held while the command runs
            throw std::runtime_error("the command failed");
        });
    } catch (const std::runtime_error &) {
        thrown = true;
    }
    QVERIFY(thrown);
    QVERIFY(!hold.busy());
    // What was typed meanwhile arrives, and what is typed next goes straight in.
    QTRY_COMPARE(field->text(), QStringLiteral("ab"));
    QTest::keyClicks(field, QStringLiteral("c"));
    QCOMPARE(field->text(), QStringLiteral("abc"));
}

QTEST_MAIN(TestInputHold)
#include "tst_inputhold.moc"
