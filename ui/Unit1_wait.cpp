// SPDX-License-Identifier: GPL-3.0-or-later
// A lost port waited for and connected again: the window's side of console::PortWait.
#include "ui/Unit1.h"
#include "ui_Unit1.h"

#include "codec/cp1251.h"
#include "console/accessible/notification.h"
#include "console/accessible/replyspeech.h"
#include "console/inputhold.h"
#include "console/receiver.h"
#include "serial/CPDrv.h"
#include "serial/view/connstatus.h"
#include "serial/view/portfailure.h"
#include "ui/messages.h"

#include <QTime>
#include <QTimer>

namespace {

// A server that answers again, or a device that is there, but will not be opened: told as a
// return refused. A local port is tried only once its device is there again; anything else of a
// remote port is the server still away.
bool cameBackRefused(serial::PortError kind, bool remote)
{
    using serial::PortError;
    if (!remote)
        return kind != PortError::NotFound && kind != PortError::Cancelled &&
               kind != PortError::None;
    switch (kind) {
    case PortError::HostNotFound:
    case PortError::ConnectionRefused:
    case PortError::NoAnswer:
    case PortError::ConnectionBroken:
    case PortError::NotFound:
    case PortError::IoError: // the network unreachable
    case PortError::Cancelled:
    case PortError::None:
        return false;
    default:
        return true;
    }
}

} // namespace

void TForm1::CPDrvDeviceLost()
{
    // The component has closed the port. The operator's connection stands until «Разъединить»:
    // the port is waited for, and the box waits for the quick return's end. The loss is heard
    // before the replies being said.
    receiver_->speech().giveWay();
    console::interruptSpeech(this);
    showPortFailure(ui->lbCOM, *CPDrv);
    lossToolTip_ = ui->lbCOM->toolTip();
    lastTryLogLine_.clear();
    // A send ends at once (the box is no longer its own to show).
    hold_->keepDeviceLoss();
    portWait_->start();
    showWaiting(*ui, true, pendingModemButtons_);
    showStatus(serial::waitingStatus(*CPDrv, portWait_->since().time(), false));
}

console::PortWait::Try TForm1::tryReconnect()
{
    // Not inside a send's or another try's wait, nor its loss: the next change is soon enough.
    if (hold_->busy())
        return console::PortWait::Try::NotNow;
    bool opened = false;
    hold_->holdInputWhile([&] { opened = CPDrv->ReopenPort(); }, {}, ui->btCOMoff);
    return opened ? console::PortWait::Try::Opened : console::PortWait::Try::Failed;
}

void TForm1::PortWaitReconnected(qint64 awayMs)
{
    showWaiting(*ui, false, pendingModemButtons_);
    ui->lbCOM->setToolTip(lossToolTip_ +
                          QStringLiteral("\nСвязь восстановлена в %1.")
                              .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    logLine(serial::reconnectLogLine(*CPDrv, awayMs).constData());
    showStatus(serial::reconnectedStatus(*CPDrv));
}

void TForm1::PortWaitTryFailed()
{
    // Esc, or «Разъединить» whose click follows.
    if (CPDrv->lastErrorKind() == serial::PortError::Cancelled)
        return;
    const serial::PortFailure failure = serial::portFailure(*CPDrv);
    ui->lbCOM->setToolTip(lossToolTip_ + QLatin1Char('\n') + serial::portFailureText(failure));
    // A server away is tried every half minute at most; its line once, not with every try.
    if (const QByteArray line = serial::portFailureLogLine(failure); line != lastTryLogLine_) {
        lastTryLogLine_ = line;
        logLine(line.constData());
    }
    // Heard when it says something new, not with each try of a server still away.
    const QByteArray status = serial::waitingStatus(
        *CPDrv, portWait_->since().time(),
        cameBackRefused(CPDrv->lastErrorKind(), CPDrv->portKind() == serial::PortKind::Remote));
    if (codec::decode(status) != ui->lbCOM->text())
        showStatus(status);
}

void TForm1::PortWaitStaysAway()
{
    if (hold_->busy()) {
        // A box inside a try's wait would block what the try waits on: it comes after.
        QTimer::singleShot(100, this, [this] {
            if (portWait_->waiting())
                PortWaitStaysAway();
        });
        return;
    }
    showDeviceLost(this, CPDrv->portKind());
}
