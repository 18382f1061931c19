// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/uart/rigwindow.h"

#include "tests/common/ptypair.h"
#include "tests/common/windowfixture.h"
#include "tests/uart/rigdevices.h"
#include "ui/generatedform.h"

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

bool windowSendsAt(WindowOnPty &window, QString *log)
{
    window.ui().edCOMout->setText(QStringLiteral("AT\\0D"));
    QTest::mouseClick(window.ui().btOutCOM, Qt::LeftButton);
    const QString expected = QStringLiteral("> AT[.] < \r\nOK[.][.]");
    const bool shown = QTest::qWaitFor([&] { return window.logText() == expected; }, 5000);
    *log = window.logText();
    return shown;
}
