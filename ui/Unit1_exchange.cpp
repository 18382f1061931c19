// SPDX-License-Identifier: GPL-3.0-or-later
// Send, receive and activity-lamp handlers.
#include "ui/Unit1.h"
#include "ui_Unit1.h"

#include "console/accessible/notification.h"
#include "console/inputhold.h"
#include "console/lampcolors.h"
#include "console/linesender.h"
#include "console/receiver.h"
#include "console/sendfield/field.h"
#include "ui/messages.h"

#include <QKeyEvent>
#include <QTimer>

bool TForm1::edCOMoutKeyPress(QKeyEvent *event)
{
    if (!ui->rbOutHex->isChecked())
        return false;
    const console::HexKeyVerdict verdict = console::filterHexKey(*event);
    if (verdict.kind == console::HexKeyVerdict::Replace)
        ui->edCOMout->insert(verdict.text);
    return verdict.kind != console::HexKeyVerdict::Take;
}

void TForm1::btWriteClick()
{
    // An escape goes to the end in either mode, even into a hex line, where the key filter
    // would refuse a typed backslash.
    const QByteArray escape = console::specialCharText(ui->cbSpecS->currentIndex());
    ui->edCOMout->setText(ui->edCOMout->text() + QString::fromLatin1(escape));
}

void TForm1::btOutCOMClick()
{
    // The operator's input is held while a send or a connect runs, so only a call of the
    // program's own could get here then; a send never starts inside another.
    if (hold_->busy())
        return;
    // Nothing typed while the port is away is kept to go out when it is back.
    if (portWait_->waiting()) {
        showSendWhileWaiting(this);
        return;
    }
    const bool hex = ui->rbOutHex->isChecked();
    const console::PreparedSend out =
        console::prepareOutgoing(ui->edCOMout->text(), hex,
                                 hex ? ui->cbOutHexSym->isChecked() : ui->cbOutSymHex->isChecked());
    if (out.refused != console::LineRefused::None) {
        showLineRefused(this, out.refused);
        return;
    }
    ui->mmCOMin->addLine(out.echo);
    // The echo is in the log, but a screen reader's user hears it only where it says something
    // the typed line did not: a hex line that went out as other bytes.
    if (!out.sentAsTyped)
        confirm(QStringLiteral("отправлено: %1")
                    .arg(QString::fromLatin1(out.bytes.toHex(' ').toUpper())));
    sender_->send(out.bytes);
}

void TForm1::CPDrvReceiveData(QObject *Sender, const char *DataPtr, int DataSize)
{
    Q_UNUSED(Sender);
    if (!receiver_->take(DataPtr, DataSize))
        return;
    FlashRxLamp();
    receiver_->ShowReceived();
}

void TForm1::btCountClrClick()
{
    receiver_->resetCount();
    confirm(QStringLiteral("счетчик: 0"));
}

void TForm1::FlashTxLamp()
{
    ui->spCOMTxled->setColor(console::lampColors::txLit);
    // A running timer is left alone, so under steady traffic the lamp blinks.
    if (!trTx->isActive())
        trTx->start();
}

void TForm1::FlashRxLamp()
{
    ui->spCOMRxled->setColor(console::lampColors::rxLit);
    if (!trRx->isActive())
        trRx->start();
}

void TForm1::trTxTimer()
{
    ui->spCOMTxled->setColor(console::lampColors::idle);
    trTx->stop();
}

void TForm1::trRxTimer()
{
    ui->spCOMRxled->setColor(console::lampColors::idle);
    trRx->stop();
}
