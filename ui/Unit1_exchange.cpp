// SPDX-License-Identifier: GPL-3.0-or-later
// Send, receive and activity-lamp handlers.
#include "ui/Unit1.h"
#include "ui_Unit1.h"

#include "codec/cp1251.h"
#include "codec/render.h"
#include "console/inputhold.h"
#include "console/lampcolors.h"
#include "console/sendfield.h"
#include "console/sendline.h"
#include "serial/CPDrv.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QStringList>
#include <QTimer>

QByteArray RxData;
qint64 RxTotal = 0;

namespace {

QString attention()
{
    return QStringLiteral("Внимание");
}

// Lines were once at most this long, and for them every byte fails on its own, with its own
// box. A longer line would mean a box per byte without bound, each wanting a click (and half a
// second each on a stalled line): it ends at its first failure instead.
constexpr qsizetype boxPerByteLineLimit = 255;

} // namespace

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
    // The operator's input is held while a send runs, so only a call of the program's own
    // could get here then; a send never starts inside another.
    if (sendHold_)
        return;
    const QString text = ui->edCOMout->text();
    if (text.isEmpty()) {
        showMessage(attention(), QStringLiteral("Пустая строка на вывод."),
                    QMessageBox::Information);
        return;
    }
    // The field's guard keeps every character in the code page, so this holds; should text
    // ever get past it, nothing is sent rather than a byte the operator did not type.
    const std::optional<QByteArray> line = codec::encode(text);
    if (!line) {
        showMessage(attention(), QStringLiteral("Строка содержит символы вне кодовой страницы."),
                    QMessageBox::Information);
        return;
    }
    const bool hex = ui->rbOutHex->isChecked();
    const console::PreparedSend out = console::prepareOutgoing(
        *line, hex, hex ? ui->cbOutHexSym->isChecked() : ui->cbOutSymHex->isChecked());
    ui->mmCOMin->addLine(out.echo);
    sendLine(out.bytes);
}

void TForm1::sendLine(const QByteArray &bytes)
{
    const bool endAtFirstFailure = bytes.size() > boxPerByteLineLimit;
    lostInSend_ = false;
    closeAfterSend_ = false;
    sendHold_ = std::make_unique<console::InputHold>(this);
    for (const char b : bytes) {
        if (sendStopRequested())
            break;
        if (!SendByteChecked(static_cast<unsigned char>(b)) && endAtFirstFailure)
            break;
    }
    // Shown before the held input is handed over: a click given to a window that a modal box
    // blocks would be lost.
    if (lostInSend_)
        showDeviceLost();
    sendHold_.reset();
    if (closeAfterSend_) {
        closeAfterSend_ = false;
        // After the input that came before it.
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
    }
}

bool TForm1::sendStopRequested() const
{
    return lostInSend_ || (sendHold_ && sendHold_->stopRequested());
}

bool TForm1::sendWait()
{
    if (!sendHold_)
        return true;
    // Timers (the receive poll, the lamps) and painting go on; the operator's input is held
    // by sendHold_, which also sees Esc.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !sendStopRequested();
}

bool TForm1::SendByteChecked(unsigned char b)
{
    if (!CPDrv->IsOpen()) {
        showMessage(attention(), QStringLiteral("Нет соединения с COM-портом."),
                    QMessageBox::Information);
        return false;
    }
    if (CPDrv->WriteByte(b)) {
        FlashTxLamp();
        return true;
    }
    // Stopped by Esc, or the device went away: no byte was refused.
    if (!sendStopRequested())
        ShowSendFailure();
    return false;
}

void TForm1::ShowSendFailure()
{
    const QStringList lines = {
        QStringLiteral("Could not send data."),
        QStringLiteral("Please, check connections and try again."),
        QStringLiteral(
            "Turn serial device on or, try setting Device Check to On in the settings dialog box."),
        QStringLiteral("Also, disable Hardware Flow Control if you are using a two wires cable."),
    };
    showMessage(QStringLiteral("Warning"), lines.join(QStringLiteral("\r\n")),
                QMessageBox::Information);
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
    ui->mmCOMin->appendText(
        codec::renderBytes(std::string_view(RxData.constData(), size_t(RxData.size())),
                           sym ? codec::ByteView::Char : codec::ByteView::Hex,
                           sym ? ui->cbInSymHex->isChecked() : ui->cbInHexSym->isChecked()));
    if (ui->cbCountOn->isChecked()) {
        RxTotal += RxData.size();
        ui->lbCount->setText(QString::number(RxTotal));
    }
}

void TForm1::btCountClrClick()
{
    ui->lbCount->setText(QStringLiteral("0"));
    RxTotal = 0;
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
