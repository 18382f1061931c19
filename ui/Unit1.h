// SPDX-License-Identifier: GPL-3.0-or-later
// TForm1: the terminal's one window. Its handlers read the controls, call the codec, the
// port component and the console, and write the controls back; the behaviour lives there, and
// the window's message boxes in ui/messages.
#pragma once

#include "console/portwait.h"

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
class ReplySpeech;
} // namespace console

namespace Ui {
class TForm1;
}

// Module-level receive state: the last delivered chunk and the running count of bytes
// counted while counting was on (64 bits, so a long capture never turns negative).
extern QByteArray RxData;
extern qint64 RxTotal;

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
    // The constructor's parts.
    void setUpFonts();
    void nameForScreenReaders();
    void bindEvents();
    // The DTR/RTS selectors' and the flow items' hints, and a typed text that never selects a
    // line item.
    void setUpLineSelectors();

    // What the handlers share. The controls that follow the connection state: the six
    // selectors and "Соединить" only while disconnected; "Разъединить" and the DTR/RTS
    // selectors only while connected.
    void showConnected(bool connected);
    // The status tooltip after a connect: what the open could not make sure of, or nothing.
    void showOpenCaveat();
    // Applies the selected item to the line, tells the line's new state and disables button.
    void applyLine(bool dtr, QComboBox *selector, QPushButton *button);
    // Where the operator works next: after a connect the send field (or «Разъединить» when the
    // exchange page is not shown); after a disconnect or a loss «Соединить», when the control
    // that had the focus is going to be disabled.
    void placeFocusAfterConnection(bool connected);
    // The status label's new text, told to screen readers wherever the focus is.
    void showStatus(const QByteArray &status);
    // A command's confirmation, heard in a word or two wherever the focus is.
    void confirm(const QString &text);
    // Keys that read the device's replies again: F9 the last one whole (Shift+F9 the one before,
    // a step further back at each press), F8 and Shift+F8 its next and previous line.
    void bindReplyKeys();
    // Why the last connect failed, or that the device was lost: the status label's tooltip
    // and one line on standard error.
    void showPortFailure();
    // The delivered chunk in the log and the count, and what screen readers hear of it.
    void ShowReceived();
    // The controls while a lost port is waited for: the settings stay as while connected,
    // «Разъединить» is the way out, the DTR/RTS selectors wait with the port; false: as connected.
    void showWaiting(bool waiting);
    // One try of the waited-for port, with the window's input held (a press on «Разъединить»
    // ends it); not while another command holds the input.
    console::PortWait::Try tryReconnect();
    void stopWaiting();

    // True while the program itself sets the DTR/RTS selectors, which is no operator's change.
    bool settingLineSelectors_ = false;
    bool connectPressedWhileBusy_ = false; // «Соединить» went down while a command ran
    // The operator's input held while a send or a connect waits on the port.
    std::unique_ptr<console::CommandHold> hold_;
    // The byte-by-byte send, run by hold_.
    std::unique_ptr<console::LineSender> sender_;
    // What screen readers say of the device's text; owned by the log.
    console::ReplySpeech *replySpeech_ = nullptr;
    // The lost port waited for; owned by the window.
    console::PortWait *portWait_ = nullptr;
    // What the status tooltip said of the loss, and the last try's failure told on standard error.
    QString lossToolTip_;
    QByteArray lastTryLogLine_;
    // The DTR/RTS buttons' state when the wait began, given back with the port.
    bool dtrPending_ = false;
    bool rtsPending_ = false;
    // What screen readers say of the commands' effects.
    std::unique_ptr<console::Announcer> commandSpeech_;
    // How far back Shift+F9 has gone.
    int replyBack_ = 0;
};
