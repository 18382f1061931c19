// SPDX-License-Identifier: GPL-3.0-or-later
// Connection, state report and control-line handlers.
#include "ui/Unit1.h"
#include "ui_Unit1.h"

#include "codec/cp1251.h"
#include "console/linesender.h"
#include "serial/CPDrv.h"
#include "serial/names/comassign.h"
#include "serial/remote/url.h"
#include "serial/view/connstatus.h"
#include "serial/view/linecontrol.h"
#include "serial/view/portfailure.h"
#include "serial/view/settingsmap.h"

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QScopedValueRollback>
#include <QTime>
#include <cstdio>
#include <functional>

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

// Runs a function each time a combo box's list is about to show. The box itself stays as it is:
// the filter sits on the popup window that holds its list.
class ListOpening : public QObject
{
public:
    ListOpening(QComboBox *box, std::function<void()> onOpen)
        : QObject(box), onOpen_(std::move(onOpen))
    {
        box->view()->window()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            onOpen_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onOpen_;
};

// The busy pointer over the program's windows while a connect waits, whichever way it ends.
class BusyPointer
{
public:
    BusyPointer() { QGuiApplication::setOverrideCursor(Qt::BusyCursor); }
    ~BusyPointer() { QGuiApplication::restoreOverrideCursor(); }
    BusyPointer(const BusyPointer &) = delete;
    BusyPointer &operator=(const BusyPointer &) = delete;
};

} // namespace

void TForm1::watchComList()
{
    // An adapter plugged in while the program runs gets its number, and its item says so, by
    // the time the operator looks at the list.
    new ListOpening(ui->cbCOM, [this] { refreshComToolTips(); });
    refreshComToolTips();
}

void TForm1::refreshComToolTips()
{
    const serial::ComMap map = serial::updateComNumbers();
    for (int i = 0; i < ui->cbCOM->count(); ++i) {
        const QString text = serial::comItemDescription(map, i);
        ui->cbCOM->setItemData(i, text, Qt::ToolTipRole);
        ui->cbCOM->setItemData(i, text, Qt::AccessibleDescriptionRole); // read by screen readers
    }
}

void TForm1::showConnected(bool connected)
{
    // The selectors cannot change while connected, so the settings shown are those of the port.
    const QList<QWidget *> whileDisconnected{ui->cbCOM,  ui->cbBOD,     ui->cbFORM, ui->cbCHECK,
                                             ui->cbSTOP, ui->cbCONTROL, ui->btCOMon};
    const QList<QWidget *> whileConnected{ui->btCOMoff, ui->cbDTRd, ui->cbRTSd};
    for (QWidget *w : whileDisconnected)
        w->setEnabled(!connected);
    for (QWidget *w : whileConnected)
        w->setEnabled(connected);
}

void TForm1::btCOMonClick()
{
    refreshComToolTips();
    serial::applySelectors(*CPDrv, {ui->cbCOM->currentIndex(), ui->cbBOD->currentIndex(),
                                    ui->cbFORM->currentIndex(), ui->cbCHECK->currentIndex(),
                                    ui->cbSTOP->currentIndex(), ui->cbCONTROL->currentIndex()});
    CPDrv->setCheckLineStatus(false);
    if (!CPDrv->IsOpen())
        // A port on another machine may take seconds to connect: meanwhile the window keeps
        // painting and holds the operator's input as during a long send, and Esc gives up.
        sender_->holdInputWhile([this] {
            bool opened = false;
            {
                const BusyPointer busy;
                opened = CPDrv->OpenPort();
            }
            // Before the held input is handed over, as after a send. A connect given up with
            // Esc was the operator's own choice: the status says so, and no box.
            if (opened)
                return;
            if (CPDrv->lastErrorKind() == serial::PortError::Cancelled)
                showPortFailure();
            else
                showConnectFailure();
        });
    if (CPDrv->IsOpen()) {
        ui->lbCOM->setToolTip({});
        showConnected(true);
        // The program's own choice is no operator's change: btDTR and btRTS stay as they are.
        const QScopedValueRollback guard(settingLineSelectors_, true);
        ui->cbRTSd->setCurrentIndex(serial::rtsItemOnConnect);
        ui->cbDTRd->setCurrentIndex(serial::dtrItemOnConnect);
    }
    ui->lbCOM->setText(
        codec::decode(serial::connectionStatus(*CPDrv, serial::StatusAfter::Connect)));
    closeIfAsked();
}

void TForm1::showConnectFailure()
{
    showPortFailure();
    showMessage(QStringLiteral("Ошибка установки связи"),
                QStringLiteral("Программа не может установить связь\r\n"
                               "с заданным последовательным портом.\r\n"
                               "Проверьте установки порта и попробуйте опять."),
                QMessageBox::Critical);
}

void TForm1::CPDrvDeviceLost()
{
    // The component has closed the port: what disconnect does, and the operator is told.
    showConnected(false);
    ui->lbCOM->setText(
        codec::decode(serial::connectionStatus(*CPDrv, serial::StatusAfter::Disconnect)));
    showPortFailure();
    // A send ends at once and shows the box as it ends, instead of a box per byte.
    if (!sender_->keepDeviceLoss())
        showDeviceLost();
}

void TForm1::showDeviceLost()
{
    // A port on another machine is lost with its server or the network, not with a device.
    const bool remote = serial::looksLikeUrl(CPDrv->devicePath());
    showMessage(QStringLiteral("Потеря связи"),
                remote ? QStringLiteral("Программа потеряла связь\r\n"
                                        "с сервером порта.\r\n"
                                        "Проверьте сеть и сервер и соединитесь опять.")
                       : QStringLiteral("Программа потеряла связь\r\n"
                                        "с последовательным портом.\r\n"
                                        "Проверьте подключение устройства и соединитесь опять."),
                QMessageBox::Critical);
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
    ui->lbCOM->setText(
        codec::decode(serial::connectionStatus(*CPDrv, serial::StatusAfter::Disconnect)));
}

void TForm1::btTekClick()
{
    for (const QByteArray &line : serial::stateReport(*CPDrv))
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
    serial::applyLineItem(*CPDrv, serial::ModemLines::DTR, selectedItem(ui->cbDTRd));
    ui->btDTR->setEnabled(false);
}

void TForm1::btRTSClick()
{
    serial::applyLineItem(*CPDrv, serial::ModemLines::RTS, selectedItem(ui->cbRTSd));
    ui->btRTS->setEnabled(false);
}
