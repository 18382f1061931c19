// SPDX-License-Identifier: GPL-3.0-or-later
// Connection, state report and control-line handlers.
#include "ui/Unit1.h"
#include "ui_Unit1.h"

#include "codec/cp1251.h"
#include "console/accessible/notification.h"
#include "console/accessible/replyspeech.h"
#include "console/inputhold.h"
#include "serial/CPDrv.h"
#include "serial/view/connstatus.h"
#include "serial/view/linecontrol.h"
#include "serial/view/portfailure.h"
#include "serial/view/settingsmap.h"
#include "ui/comlist.h"
#include "ui/messages.h"

#include <QGuiApplication>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QTime>
#include <cstdio>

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

} // namespace

void TForm1::showConnected(bool connected)
{
    // The selectors cannot change while connected, so the settings shown are those of the port.
    const QList<QWidget *> whileDisconnected{ui->cbCOM,  ui->cbBOD,     ui->cbFORM, ui->cbCHECK,
                                             ui->cbSTOP, ui->cbCONTROL, ui->btCOMon};
    const QList<QWidget *> whileConnected{ui->btCOMoff, ui->cbDTRd, ui->cbRTSd};
    for (QWidget *w : connected ? whileConnected : whileDisconnected)
        w->setEnabled(true);
    // Before the focused control is disabled, which would hand the focus to the next one.
    placeFocusAfterConnection(connected);
    for (QWidget *w : connected ? whileDisconnected : whileConnected)
        w->setEnabled(false);
}

void TForm1::btCOMonClick()
{
    refreshComToolTips(ui->cbCOM);
    serial::applySelectors(*CPDrv, {ui->cbCOM->currentIndex(), ui->cbBOD->currentIndex(),
                                    ui->cbFORM->currentIndex(), ui->cbCHECK->currentIndex(),
                                    ui->cbSTOP->currentIndex(), ui->cbCONTROL->currentIndex()});
    CPDrv->setCheckLineStatus(false);
    if (!CPDrv->IsOpen())
        // A port on another machine may take seconds to connect: meanwhile the window keeps
        // painting and holds the operator's input as during a long send, and Esc gives up.
        hold_->holdInputWhile([this] {
            if (openUnderBusyPointer(*CPDrv))
                return;
            // Told before the held input is handed over, as a send's failure is. A connect given
            // up with Esc was the operator's own choice: the status says so, and no box.
            showPortFailure();
            if (CPDrv->lastErrorKind() != serial::PortError::Cancelled)
                showConnectFailure(this);
        });
    if (CPDrv->IsOpen()) {
        ui->lbCOM->setToolTip({});
        showConnected(true);
        // The program's own choice is no operator's change: btDTR and btRTS stay as they are.
        const QScopedValueRollback guard(settingLineSelectors_, true);
        ui->cbRTSd->setCurrentIndex(serial::rtsItemOnConnect);
        ui->cbDTRd->setCurrentIndex(serial::dtrItemOnConnect);
    }
    showStatus(serial::connectionStatus(*CPDrv, serial::StatusAfter::Connect));
}

void TForm1::CPDrvDeviceLost()
{
    // The component has closed the port: what disconnect does, and the operator is told.
    replySpeech_->giveWay();
    showConnected(false);
    // Heard before the replies being said, and its box then.
    console::interruptSpeech(this);
    showStatus(serial::connectionStatus(*CPDrv, serial::StatusAfter::Disconnect));
    showPortFailure();
    // A send ends at once and shows the box as it ends, instead of a box per byte.
    if (!hold_->keepDeviceLoss())
        showDeviceLost(this, CPDrv->devicePath());
}

void TForm1::showPortFailure()
{
    const serial::PortFailure failure = serial::portFailure(*CPDrv, QTime::currentTime());
    ui->lbCOM->setToolTip(serial::portFailureText(failure));
    std::fputs(serial::portFailureLogLine(failure).constData(), stderr);
    std::fflush(stderr);
}

void TForm1::btCOMoffClick()
{
    if (CPDrv->IsOpen()) {
        CPDrv->ClosePort();
        showConnected(false);
    }
    showStatus(serial::connectionStatus(*CPDrv, serial::StatusAfter::Disconnect));
}

void TForm1::btTekClick()
{
    QStringList spoken;
    const QString quotedName = codec::decode('"' + CPDrv->PortName() + '"');
    for (const QByteArray &line : serial::stateReport(*CPDrv)) {
        ui->mmTek->addLine(line);
        spoken << codec::decode(line).replace(quotedName,
                                              serial::spokenPortName(CPDrv->PortName()));
    }
    confirm(spoken.join(QLatin1Char('\n')));
}

void TForm1::cbDTRdChange()
{
    if (!settingLineSelectors_)
        ui->btDTR->setEnabled(true);
}

void TForm1::cbRTSdChange()
{
    if (!settingLineSelectors_)
        ui->btRTS->setEnabled(true);
}

void TForm1::btDTRClick()
{
    applyLine(true, ui->cbDTRd, ui->btDTR);
}

void TForm1::btRTSClick()
{
    applyLine(false, ui->cbRTSd, ui->btRTS);
}

void TForm1::applyLine(bool dtr, QComboBox *selector, QPushButton *button)
{
    const auto line = dtr ? serial::ModemLines::DTR : serial::ModemLines::RTS;
    const int item = selectedItem(selector);
    serial::applyLineItem(*CPDrv, line, item);
    // The button disables itself, which would hand the focus to the next control, the other
    // line's selector: it goes back to this line's selector, where the operator chose.
    if (button->hasFocus() && selector->isEnabled())
        selector->setFocus(Qt::OtherFocusReason);
    button->setEnabled(false);
    confirm(serial::lineAppliedText(line, item, CPDrv->IsOpen()));
}
