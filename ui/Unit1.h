// SPDX-License-Identifier: GPL-3.0-or-later
// TForm1: the terminal's one window. Its handlers read the controls, call the codec, the
// port component and the console, and write the controls back; the behaviour lives there.
#pragma once

#include <QByteArray>
#include <QMessageBox>
#include <QWidget>
#include <memory>

class QKeyEvent;
class QTimer;
class TCommPortDriver;

namespace console {
class InputHold;
}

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

    // A modal box of the application with one OK button; returns when it is closed.
    void showMessage(const QString &caption, const QString &text, QMessageBox::Icon icon);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Sends the line byte by byte with the operator's input held (Esc stops it).
    void sendLine(const QByteArray &bytes);
    // False when the byte did not go: its box was shown, or the send was stopped meanwhile.
    bool SendByteChecked(unsigned char b);
    // The component's wait hook: keeps the window painting, the receive poll and the lamps
    // going while a send waits; false once the send is to stop.
    bool sendWait();
    bool sendStopRequested() const;
    void showDeviceLost();
    // Why the last connect failed, or that the device was lost: the status label's tooltip
    // and one line on standard error.
    void showPortFailure();
    void ShowSendFailure();
    void ShowReceived();
    // Each COM item's tooltip and accessible description name the device it maps to, whether
    // it is present and which adapter it is; links and adapters may change at any time, so this
    // numbers new adapters first.
    void refreshComToolTips();
    // Refreshes the COM tooltips now and each time the COM list opens.
    void watchComList();
    // The controls that follow the connection state: the six selectors and "Соединить" only
    // while disconnected; "Разъединить" and the DTR/RTS selectors only while connected.
    void showConnected(bool connected);
    // True while the program itself sets the DTR/RTS selectors, which is no operator's change.
    bool settingLineSelectors_ = false;
    // While a send runs: the operator's input held, and what came up meanwhile.
    std::unique_ptr<console::InputHold> sendHold_;
    // The device was lost during the send: the rest of the line is dropped, and the loss box
    // comes once the send has ended.
    bool lostInSend_ = false;
    bool closeAfterSend_ = false; // a close request waits for the send
};
