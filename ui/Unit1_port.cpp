// SPDX-License-Identifier: GPL-3.0-or-later
// Connection, state report and control-line handlers.
#include "ui/Unit1.h"
#include "ui_Unit1.h"

#include "console/inputhold.h"
#include "serial/CPDrv.h"
#include "serial/view/connstatus.h"
#include "serial/view/linecontrol.h"
#include "serial/view/settingsmap.h"
#include "ui/comlist.h"
#include "ui/messages.h"

#include <QGuiApplication>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QStringList>
#include <utility>

namespace {

// Qt keeps the previous item current while the operator types, so the field's modified flag
// tells whether an item is still selected: typing sets it; a pick, or the program putting an
// item's text there, clears it. The form turns off completion and the matching of typed text,
// which would put an item's text there on the operator's behalf.
int selectedItem(const QComboBox *cb)
{
    const QLineEdit *field = cb->lineEdit();
    return serial::selectedLineItem(cb->currentIndex(), field && field->isModified());
}

// Opens the port under the busy pointer, which is gone again before a box can say why it failed.
bool openUnderBusyPointer(TCommPortDriver &port)
{
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    const auto restore = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    return port.OpenPort();
}

// Applies the selected item to the line and disables button; returns what is said of the line's
// new state.
QString applyModemLine(TCommPortDriver &port, serial::ModemLine line, QComboBox *selector,
                       QPushButton *button)
{
    const int item = selectedItem(selector);
    serial::applyLineItem(port, line, item);
    // The button disables itself, which would hand the focus to the next control, the other
    // line's selector: it goes back to this line's selector, where the operator chose.
    if (button->hasFocus() && selector->isEnabled())
        selector->setFocus(Qt::OtherFocusReason);
    button->setEnabled(false);
    return serial::lineAppliedText(line, item, port.IsOpen());
}

} // namespace

void TForm1::btCOMonClick()
{
    // The hold stops keyboard and mouse, not a press through the accessibility bus nor a call
    // queued before: no command starts inside another, nor from a press made during one.
    if (std::exchange(connectPressedWhileBusy_, false) || hold_->busy())
        return;
    refreshComToolTips(ui->cbCOM);
    serial::applySelectors(*CPDrv, {ui->cbCOM->currentIndex(), ui->cbBOD->currentIndex(),
                                    ui->cbFORM->currentIndex(), ui->cbCHECK->currentIndex(),
                                    ui->cbSTOP->currentIndex(), ui->cbCONTROL->currentIndex()});
    CPDrv->setCheckLineStatus(false);
    if (!CPDrv->IsOpen())
        // A port on another machine may take seconds to connect: meanwhile the window keeps
        // painting and holds the operator's input as during a long send, and Esc gives up. A
        // press of «Соединить» meanwhile is refused, not held for after the connect.
        hold_->holdInputWhile(
            [this] {
                if (openUnderBusyPointer(*CPDrv))
                    return;
                // Told before the held input is handed over, as a send's failure is. A connect
                // given up with Esc was the operator's own choice: the status says so, and no box.
                showPortFailure(ui->lbCOM, *CPDrv);
                if (CPDrv->lastErrorKind() != serial::PortError::Cancelled)
                    showConnectFailure(this);
            },
            {ui->btCOMon});
    if (CPDrv->IsOpen()) {
        showOpenCaveat(*ui, *CPDrv);
        showConnected(*ui, true);
        if (const QString security = serial::connectionSecurity(CPDrv->tlsPeer());
            !security.isEmpty())
            addComItemNote(ui->cbCOM, ui->cbCOM->currentIndex(), security);
        // The program's own choice is no operator's change: btDTR and btRTS stay as they are.
        const QScopedValueRollback guard(settingModemSelectors_, true);
        ui->cbRTSd->setCurrentIndex(serial::rtsItemOnConnect);
        ui->cbDTRd->setCurrentIndex(serial::dtrItemOnConnect);
    }
    showStatus(serial::connectionStatus(*CPDrv, serial::StatusAfter::Connect));
}

void TForm1::btCOMoffClick()
{
    // Over the accessibility bus during a send: the port is not pulled from under it.
    if (hold_->busy())
        return;
    // The way out of a wait for a lost port too: nothing more is tried.
    const bool waiting = portWait_->waiting();
    if (waiting) {
        portWait_->stop();
        showWaiting(*ui, false, pendingModemButtons_);
    }
    if (CPDrv->IsOpen() || waiting) {
        // Output a stalled port still holds is waited for, up to the output timeout: the window
        // paints meanwhile, and Esc drops the rest.
        if (CPDrv->IsOpen())
            hold_->holdInputWhile([this] { CPDrv->ClosePort(); }, {}, nullptr);
        showConnected(*ui, false);
    }
    showStatus(serial::connectionStatus(*CPDrv, serial::StatusAfter::Disconnect));
}

void TForm1::btTekClick()
{
    QStringList spoken;
    for (const QByteArray &line : serial::stateReport(*CPDrv)) {
        ui->mmTek->addLine(line);
        spoken << serial::spokenStatus(*CPDrv, line);
    }
    confirm(spoken.join(QLatin1Char('\n')));
}

void TForm1::cbDTRdChange()
{
    if (!settingModemSelectors_)
        ui->btDTR->setEnabled(true);
}

void TForm1::cbRTSdChange()
{
    if (!settingModemSelectors_)
        ui->btRTS->setEnabled(true);
}

void TForm1::btDTRClick()
{
    confirm(applyModemLine(*CPDrv, serial::ModemLine::Dtr, ui->cbDTRd, ui->btDTR));
}

void TForm1::btRTSClick()
{
    confirm(applyModemLine(*CPDrv, serial::ModemLine::Rts, ui->cbRTSd, ui->btRTS));
}
