// SPDX-License-Identifier: GPL-3.0-or-later
// Send, receive and activity-lamp handlers.
#include "ui/Unit1.h"
#include "ui_Unit1.h"

#include "codec/cp1251.h"
#include "codec/render.h"
#include "console/accessible/replyspeech.h"
#include "console/lampcolors.h"
#include "console/linesender.h"
#include "console/sendfield.h"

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
    if (sender_->busy())
        return;
    const std::optional<QByteArray> line = lineToSend();
    if (!line)
        return;
    const bool hex = ui->rbOutHex->isChecked();
    const console::PreparedSend out = console::prepareOutgoing(
        *line, hex, hex ? ui->cbOutHexSym->isChecked() : ui->cbOutSymHex->isChecked());
    ui->mmCOMin->addLine(out.echo);
    sender_->send(out.bytes);
    closeIfAsked();
}

std::optional<QByteArray> TForm1::lineToSend()
{
    const QString text = ui->edCOMout->text();
    if (text.isEmpty()) {
        showMessage(attention(), QStringLiteral("Пустая строка на вывод."),
                    QMessageBox::Information);
        return std::nullopt;
    }
    // The field's guard keeps every character in the code page, so this holds; should text
    // ever get past it, nothing is sent rather than a byte the operator did not type.
    const std::optional<QByteArray> line = codec::encode(text);
    if (!line)
        showMessage(attention(), QStringLiteral("Строка содержит символы вне кодовой страницы."),
                    QMessageBox::Information);
    return line;
}

void TForm1::closeIfAsked()
{
    // After the input that came before the request.
    if (sender_->takeCloseRequest())
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
}

void TForm1::showNotConnected()
{
    showMessage(attention(), QStringLiteral("Нет соединения с COM-портом."),
                QMessageBox::Information);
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
    const std::string shown =
        codec::renderBytes(std::string_view(RxData.constData(), size_t(RxData.size())),
                           sym ? codec::ByteView::Char : codec::ByteView::Hex,
                           sym ? ui->cbInSymHex->isChecked() : ui->cbInHexSym->isChecked());
    ui->mmCOMin->appendText(shown);
    if (ui->cbCountOn->isChecked()) {
        RxTotal += RxData.size();
        ui->lbCount->setText(QString::number(RxTotal));
    }
    replySpeech_->received(shown, RxData.size());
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
