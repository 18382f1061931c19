// Connection, state report and control-line handlers.
#include "Unit1.h"
#include "ui_Unit1.h"

#include "CPDrv.h"
#include "connstatus.h"
#include "cp1251.h"
#include "linecontrol.h"
#include "settingsmap.h"

#include <QScopedValueRollback>

namespace {

// The six settings selectors: usable only while disconnected, so the settings shown are always
// those of the open port.
void enableSettings(Ui::TForm1 *ui, bool on)
{
    for (QWidget *w : {ui->cbCOM, ui->cbBOD, ui->cbFORM, ui->cbCHECK, ui->cbSTOP, ui->cbCONTROL})
        w->setEnabled(on);
}

// A COM name may be linked to another device at any time, so the tooltips are read afresh.
void refreshComToolTips(QComboBox *cb)
{
    for (int i = 0; i < cb->count(); ++i)
        cb->setItemData(i, comItemToolTip(i), Qt::ToolTipRole);
}

// Qt keeps the previous item current while the operator types, so the field's modified flag
// tells whether an item is still selected: typing sets it; a pick, or the program putting an
// item's text there, clears it. The form turns off completion and the matching of typed text,
// which would put an item's text there on the operator's behalf.
int selectedItem(const QComboBox *cb)
{
    const QLineEdit *field = cb->lineEdit();
    return selectedLineItem(cb->currentIndex(), field && field->isModified());
}

} // namespace

void TForm1::btCOMonClick()
{
    refreshComToolTips(ui->cbCOM);
    applySelectors(*CPDrv, {ui->cbCOM->currentIndex(), ui->cbBOD->currentIndex(),
                            ui->cbFORM->currentIndex(), ui->cbCHECK->currentIndex(),
                            ui->cbSTOP->currentIndex(), ui->cbCONTROL->currentIndex()});
    CPDrv->setCheckLineStatus(false);
    if (!CPDrv->IsOpen() && !CPDrv->OpenPort())
        showMessage(QStringLiteral("Ошибка установки связи"),
                    QStringLiteral("Программа не может установить связь\r\n"
                                   "с заданным последовательным портом.\r\n"
                                   "Проверьте установки порта и попробуйте опять."),
                    QMessageBox::Critical);
    if (CPDrv->IsOpen()) {
        enableSettings(ui, false);
        ui->btCOMon->setEnabled(false);
        ui->btCOMoff->setEnabled(true);
        {
            // The program's own choice is no operator's change: btDTR and btRTS stay as they are.
            const QScopedValueRollback guard(settingLineSelectors_, true);
            ui->cbRTSd->setCurrentIndex(rtsItemOnConnect);
            ui->cbDTRd->setCurrentIndex(dtrItemOnConnect);
        }
        ui->cbDTRd->setEnabled(true);
        ui->cbRTSd->setEnabled(true);
    }
    ui->lbCOM->setText(cp1251::decode(connectionStatus(*CPDrv, StatusAfter::Connect)));
}

void TForm1::btCOMoffClick()
{
    if (CPDrv->IsOpen()) {
        CPDrv->ClosePort();
        enableSettings(ui, true);
        ui->btCOMon->setEnabled(true);
        ui->btCOMoff->setEnabled(false);
        ui->cbDTRd->setEnabled(false);
        ui->cbRTSd->setEnabled(false);
    }
    ui->lbCOM->setText(cp1251::decode(connectionStatus(*CPDrv, StatusAfter::Disconnect)));
}

void TForm1::btTekClick()
{
    for (const QByteArray &line : stateReport(*CPDrv))
        ui->mmTek->addLine(line);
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
    applyLineItem(*CPDrv, ModemLines::DTR, selectedItem(ui->cbDTRd));
    ui->btDTR->setEnabled(false);
}

void TForm1::btRTSClick()
{
    applyLineItem(*CPDrv, ModemLines::RTS, selectedItem(ui->cbRTSd));
    ui->btRTS->setEnabled(false);
}
