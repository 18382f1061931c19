// Send, receive and activity-lamp handlers.
#include "Unit1.h"
#include "ui_Unit1.h"

#include "CPDrv.h"
#include "cp1251.h"
#include "lampcolors.h"
#include "outline.h"
#include "receive.h"
#include "sendline.h"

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
    const HexKeyVerdict verdict = filterHexKey(*event);
    if (verdict.kind == HexKeyVerdict::Replace)
        ui->edCOMout->insert(verdict.text);
    return verdict.kind != HexKeyVerdict::Take;
}

void TForm1::btWriteClick()
{
    // An escape goes to the end in either mode, even into a hex line, where the key filter
    // would refuse a typed backslash.
    const QByteArray escape = specialCharText(ui->cbSpecS->currentIndex());
    ui->edCOMout->setText(ui->edCOMout->text() + QString::fromLatin1(escape));
}

void TForm1::btOutCOMClick()
{
    const QString text = ui->edCOMout->text();
    if (text.isEmpty()) {
        showMessage(attention(), QStringLiteral("Пустая строка на вывод."),
                    QMessageBox::Information);
        return;
    }
    // The field's guard keeps every character in the code page, so this holds; should text
    // ever get past it, nothing is sent rather than a byte the operator did not type.
    const std::optional<QByteArray> line = cp1251::encode(text);
    if (!line) {
        showMessage(attention(), QStringLiteral("Строка содержит символы вне кодовой страницы."),
                    QMessageBox::Information);
        return;
    }
    const bool hex = ui->rbOutHex->isChecked();
    const OutgoingLine out = prepareOutgoing(
        *line, hex, hex ? ui->cbOutHexSym->isChecked() : ui->cbOutSymHex->isChecked());
    ui->mmCOMin->addLine(out.echo);
    for (const char b : out.bytes)
        SendByteChecked(static_cast<unsigned char>(b));
}

void TForm1::SendByteChecked(unsigned char b)
{
    if (!CPDrv->IsOpen()) {
        showMessage(attention(), QStringLiteral("Нет соединения с COM-портом."),
                    QMessageBox::Information);
        return;
    }
    if (CPDrv->WriteByte(b))
        FlashTxLamp();
    else
        ShowSendFailure();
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
        renderReceived(RxData, sym ? ReceiveView::Char : ReceiveView::Hex,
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
    ui->spCOMTxled->setColor(lampColors::txLit);
    // A running timer is left alone, so under steady traffic the lamp blinks.
    if (!trTx->isActive())
        trTx->start();
}

void TForm1::FlashRxLamp()
{
    ui->spCOMRxled->setColor(lampColors::rxLit);
    if (!trRx->isActive())
        trRx->start();
}

void TForm1::trTxTimer()
{
    ui->spCOMTxled->setColor(lampColors::idle);
    trTx->stop();
}

void TForm1::trRxTimer()
{
    ui->spCOMRxled->setColor(lampColors::idle);
    trRx->stop();
}
