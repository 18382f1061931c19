// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/controlstates.h"
#include "ui_Unit1.h"

#include "serial/CPDrv.h"
#include "serial/view/connstatus.h"
#include "serial/view/linecontrol.h"
#include "serial/view/portfailure.h"

#include <QApplication>
#include <QStringList>
#include <QTime>
#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

void placeFocusAfterConnection(Ui::TForm1 &ui, bool connected)
{
    if (connected) {
        // The operator connects to send: the next key goes to the send field. It lies on the
        // exchange page; from another page «Разъединить», which is always in view, is nearest.
        if (ui.tnMain->currentWidget() == ui.tsObmen)
            ui.edCOMout->setFocus(Qt::OtherFocusReason);
        else
            ui.btCOMoff->setFocus(Qt::OtherFocusReason);
        return;
    }
    // What stays enabled keeps the focus (a loss while typing a line leaves the field as it was).
    QWidget *focused = QApplication::focusWidget();
    if (!focused || focused == ui.btCOMoff || focused == ui.cbDTRd || focused == ui.cbRTSd ||
        ui.cbDTRd->isAncestorOf(focused) || ui.cbRTSd->isAncestorOf(focused))
        ui.btCOMon->setFocus(Qt::OtherFocusReason);
}

} // namespace

void showConnected(Ui::TForm1 &ui, bool connected)
{
    // The selectors cannot change while connected, so the settings shown are those of the port.
    const QList<QWidget *> whileDisconnected{ui.cbCOM,  ui.cbBOD,     ui.cbFORM, ui.cbCHECK,
                                             ui.cbSTOP, ui.cbCONTROL, ui.btCOMon};
    const QList<QWidget *> whileConnected{ui.btCOMoff, ui.cbDTRd, ui.cbRTSd};
    for (QWidget *w : connected ? whileConnected : whileDisconnected)
        w->setEnabled(true);
    // Before the focused control is disabled, which would hand the focus to the next one.
    placeFocusAfterConnection(ui, connected);
    for (QWidget *w : connected ? whileDisconnected : whileConnected)
        w->setEnabled(false);
}

void showWaiting(Ui::TForm1 &ui, bool waiting, PendingModemButtons &pending)
{
    if (waiting)
        pending = {ui.btDTR->isEnabled(), ui.btRTS->isEnabled()};
    const QList<QWidget *> modemControls{ui.cbDTRd, ui.cbRTSd, ui.btDTR, ui.btRTS};
    QWidget *focused = QApplication::focusWidget();
    if (waiting && focused &&
        std::any_of(modemControls.cbegin(), modemControls.cend(),
                    [focused](QWidget *w) { return w == focused || w->isAncestorOf(focused); }))
        ui.btCOMoff->setFocus(Qt::OtherFocusReason);
    if (waiting && !focused)
        ui.btCOMoff->setFocus(Qt::OtherFocusReason);
    ui.cbDTRd->setEnabled(!waiting);
    ui.cbRTSd->setEnabled(!waiting);
    ui.btDTR->setEnabled(!waiting && pending.dtr);
    ui.btRTS->setEnabled(!waiting && pending.rts);
}

void showOpenCaveat(Ui::TForm1 &ui, const TCommPortDriver &port)
{
    QStringList tip;
    for (const QString &part : {serial::openCaveatText(port), serial::connectedToolTip(port)})
        if (!part.isEmpty())
            tip << part;
    ui.lbCOM->setToolTip(tip.join(QLatin1Char('\n')));
    for (const auto &[button, line] : {std::pair{ui.btDTR, serial::ModemLine::Dtr},
                                       std::pair{ui.btRTS, serial::ModemLine::Rts}}) {
        const QString hint = serial::lineButtonToolTip(port, line);
        button->setToolTip(hint);
        button->setAccessibleDescription(hint);
    }
    if (const QByteArray line = serial::openCaveatLogLine(port); !line.isEmpty())
        logLine(line.constData());
}

void showPortFailure(QLabel *status, const TCommPortDriver &port)
{
    const serial::PortFailure failure = serial::portFailure(port, QTime::currentTime());
    status->setToolTip(serial::portFailureText(failure));
    logLine(serial::portFailureLogLine(failure).constData());
}

void logLine(const char *line)
{
    std::fputs(line, stderr);
    std::fflush(stderr);
}
