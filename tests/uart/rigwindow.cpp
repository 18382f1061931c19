// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/uart/rigwindow.h"

#include "serial/CPDrv.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/ptypair.h"
#include "tests/common/windowfixture.h"
#include "tests/uart/rigdevices.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

int connectWindowByItsLink(WindowOnPty &window, ScopedFolderVariable &byId, const QString &name,
                           const QString &tty)
{
    if (!byId.link(name, tty))
        return 0;
    // The window numbers the adapters it sees whenever it connects.
    const int com = comOfAdapter(name);
    if (com < 3)
        return 0;
    window.ui().cbCOM->setCurrentIndex(com - 1);
    window.ui().cbBOD->setCurrentIndex(12); // 115200
    return window.connectPort() ? com : 0;
}

bool windowWaitsForItsPort(WindowOnPty &window, QString *why)
{
    Ui::TForm1 &ui = window.ui();
    if (!QTest::qWaitFor([&] { return window.form().portWait().waiting(); }, 5000)) {
        *why = QStringLiteral("not waiting: \"%1\"").arg(ui.lbCOM->text());
        return false;
    }
    if (!ui.lbCOM->text().startsWith(QStringLiteral("Ожидание порта \"\\\\.\\COM")) ||
        !ui.btCOMoff->isEnabled() || ui.btCOMon->isEnabled() || ui.cbBOD->isEnabled()) {
        *why = QStringLiteral("the waiting state is not shown: \"%1\"").arg(ui.lbCOM->text());
        return false;
    }
    if (window.form().CPDrv->IsOpen() || busyPercentOverASecond() >= 20) {
        *why = QStringLiteral("the window spins while it waits");
        return false;
    }
    return true;
}

bool windowWaitsAndTellsTheLoss(WindowOnPty &window, BoxCatcher &boxes, QString *why)
{
    if (!windowWaitsForItsPort(window, why))
        return false;
    const QString log = window.logText();
    const qsizetype before = boxes.count();
    window.ui().edCOMout->setText(QStringLiteral("WAITING\\0D"));
    QTest::mouseClick(window.ui().btOutCOM, Qt::LeftButton);
    if (boxes.count() != before + 1 || boxes.at(before).caption != QStringLiteral("Внимание") ||
        window.logText() != log) {
        *why = QStringLiteral("a send while waiting: %1 boxes, log \"%2\"")
                   .arg(boxes.count() - before)
                   .arg(window.logText().right(40));
        return false;
    }
    if (!boxes.waitFor(before + 2, 8000) ||
        boxes.at(before + 1).caption != QStringLiteral("Потеря связи")) {
        *why = QStringLiteral("no loss box after the quick return");
        return false;
    }
    return true;
}

bool windowReconnected(WindowOnPty &window, int ms, QString *why)
{
    const bool back = QTest::qWaitFor([&] { return window.form().CPDrv->IsOpen(); }, ms);
    const QString status = window.ui().lbCOM->text();
    if (!back || !status.endsWith(QStringLiteral("\" восстановлено")) ||
        window.form().portWait().waiting()) {
        *why = QStringLiteral("not connected again: \"%1\", %2")
                   .arg(status, window.ui().lbCOM->toolTip());
        return false;
    }
    return true;
}

bool windowSendsAt(WindowOnPty &window, QString *log)
{
    window.ui().edCOMout->setText(QStringLiteral("AT\\0D"));
    QTest::mouseClick(window.ui().btOutCOM, Qt::LeftButton);
    const QString expected = QStringLiteral("> AT[.] < \r\nOK[.][.]");
    const bool shown = QTest::qWaitFor([&] { return window.logText() == expected; }, 5000);
    *log = window.logText();
    return shown;
}
