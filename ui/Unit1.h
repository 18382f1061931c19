// SPDX-License-Identifier: GPL-3.0-or-later
// TForm1: the terminal's one window. Its handlers read the controls, call the codec, the
// port component and the console, and write the controls back; the behaviour lives there.
#pragma once

#include <QByteArray>
#include <QMessageBox>
#include <QWidget>
#include <memory>
#include <optional>

class QKeyEvent;
class QTimer;
class TCommPortDriver;

namespace console {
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
    // The constructor's parts.
    void setUpFonts();
    void nameForScreenReaders();
    void bindEvents();
    // The DTR/RTS selectors' item hints, and a typed text that never selects an item.
    void setUpLineSelectors();

    // The send field's line in the code page; nothing (and a box) when it is empty or, should
    // text ever get past the field's guard, holds a character outside the code page.
    std::optional<QByteArray> lineToSend();
    // A close asked for while a send or a connect ran, carried out once it has ended.
    void closeIfAsked();
    void showNotConnected();
    void showConnectFailure();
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
    // Where the operator works next: after a connect the send field (or «Разъединить» when the
    // exchange page is not shown); after a disconnect or a loss «Соединить», when the control
    // that had the focus is going to be disabled.
    void placeFocusAfterConnection(bool connected);
    // The status label's new text, told to screen readers wherever the focus is.
    void showStatus(const QByteArray &status);
    // True while the program itself sets the DTR/RTS selectors, which is no operator's change.
    bool settingLineSelectors_ = false;
    // The byte-by-byte send, which also holds the operator's input during a connect.
    std::unique_ptr<console::LineSender> sender_;
    // What screen readers say of the device's text; owned by the log.
    console::ReplySpeech *replySpeech_ = nullptr;
};
