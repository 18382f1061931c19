// SPDX-License-Identifier: GPL-3.0-or-later
// TForm1: the terminal's one window, as its table of events. Its handlers read the controls, call
// the port component and the console, and write the controls back; the behaviour lives there,
// what the controls show of the connection in ui/controlstates, and the window's message boxes in
// ui/messages.
#pragma once

#include "console/portwait.h"
#include "console/receiver.h" // RxData and RxTotal, which the receive handler fills
#include "ui/controlstates.h"

#include <QByteArray>
#include <QWidget>
#include <memory>

class QComboBox;
class QKeyEvent;
class QPushButton;
class QTimer;
class TCommPortDriver;

namespace console {
class Announcer;
class CommandHold;
class LineSender;
} // namespace console

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    Ui::TForm1 *ui;
    TCommPortDriver *CPDrv;
    QTimer *trTx;
    QTimer *trRx;

    // Event handlers, bound in the constructor.
    void FormClose();
    void btCOMonClick();
    void btCOMoffClick();
    void btTekClick();
    void btTekClrClick();
    // Returns true when the key is to be discarded.
    bool edCOMoutKeyPress(QKeyEvent *event);
    void btWriteClick();
    void btOutCOMClick();
    void CPDrvReceiveData(QObject *Sender, const char *DataPtr, int DataSize);
    void CPDrvDeviceLost();
    // The lost port waited for: it is open again, a try found it but could not open it, or it
    // stays away past a quick return.
    void PortWaitReconnected(qint64 awayMs);
    void PortWaitTryFailed();
    void PortWaitStaysAway();
    void btCOMinClrClick();
    void btCountClrClick();
    void trTxTimer();
    void trRxTimer();
    void cbDTRdChange();
    void cbRTSdChange();
    void btDTRClick();
    void btRTSClick();

    void FlashTxLamp();
    void FlashRxLamp();

    // The wait for a lost port (its backoff can be shortened for tests).
    console::PortWait &portWait() { return *portWait_; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void bindEvents();
    // The status label's new text, told to screen readers wherever the focus is.
    void showStatus(const QByteArray &status);
    // A command's confirmation, heard in a word or two wherever the focus is.
    void confirm(const QString &text);
    // One try of the waited-for port, with the window's input held (a press on «Разъединить»
    // ends it); not while another command holds the input.
    console::PortWait::Try tryReconnect();

    // True while the program itself sets the DTR/RTS selectors, which is no operator's change.
    bool settingModemSelectors_ = false;
    bool connectPressedWhileBusy_ = false; // «Соединить» went down while a command ran
    // The operator's input held while a send or a connect waits on the port.
    std::unique_ptr<console::CommandHold> hold_;
    // The byte-by-byte send, run by hold_.
    std::unique_ptr<console::LineSender> sender_;
    // Each delivered chunk shown, counted and heard.
    std::unique_ptr<console::Receiver> receiver_;
    // The lost port waited for; owned by the window.
    console::PortWait *portWait_ = nullptr;
    // What the status tooltip said of the loss, and the last try's failure told on standard error.
    QString lossToolTip_;
    QByteArray lastTryLogLine_;
    PendingModemButtons pendingModemButtons_;
    // What screen readers say of the commands' effects.
    std::unique_ptr<console::Announcer> commandSpeech_;
};
