// SPDX-License-Identifier: GPL-3.0-or-later
// Send, receive and activity-lamp handlers.
#include "ui/Unit1.h"
#include "ui_Unit1.h"

#include "codec/render.h"
#include "console/accessible/notification.h"
#include "console/accessible/replyspeech.h"
#include "console/inputhold.h"
#include "console/lampcolors.h"
#include "console/linesender.h"
#include "console/sendfield.h"
#include "ui/messages.h"

#include <QKeyEvent>
#include <QTimer>

QByteArray RxData;
qint64 RxTotal = 0;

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
    const std::optional<QByteArray> line = lineToSend(this, ui->edCOMout->text());
    if (!line)
        return;
    const bool hex = ui->rbOutHex->isChecked();
    const console::PreparedSend out = console::prepareOutgoing(
        *line, hex, hex ? ui->cbOutHexSym->isChecked() : ui->cbOutSymHex->isChecked());
    ui->mmCOMin->addLine(out.echo);
    // The echo is in the log, but a screen reader's user hears it only where it says something
    // the typed line did not: a hex line that went out as other bytes.
    if (hex && !console::hexLineSentAsTyped(*line, out.bytes))
        confirm(QStringLiteral("отправлено: %1")
                    .arg(QString::fromLatin1(out.bytes.toHex(' ').toUpper())));
    sender_->send(out.bytes);
}

void TForm1::CPDrvReceiveData(QObject *Sender, const char *DataPtr, int DataSize)
{
    Q_UNUSED(Sender);
    RxData = DataPtr && DataSize > 0 ? QByteArray(DataPtr, DataSize) : QByteArray();
    if (RxData.isEmpty())
        return;
    FlashRxLamp();
    ShowReceived();
}

void TForm1::ShowReceived()
{
    // The whole chunk goes in with one append: the log ends as if each piece had been
    // appended in turn, at a fraction of the cost.
    const bool sym = ui->rbCOMinSym->isChecked();
    const std::string shown =
        codec::renderBytes(std::string_view(RxData.constData(), size_t(RxData.size())),
                           sym ? codec::ByteView::Char : codec::ByteView::Hex,
                           sym ? ui->cbInSymHex->isChecked() : ui->cbInHexSym->isChecked());
    ui->mmCOMin->appendText(shown);
    if (ui->cbCountOn->isChecked()) {
        RxTotal += RxData.size();
        ui->lbCount->setText(QString::number(RxTotal));
    }
    replySpeech_->received(RxData, !sym);
}

void TForm1::btCountClrClick()
{
    ui->lbCount->setText(QStringLiteral("0"));
    RxTotal = 0;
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
