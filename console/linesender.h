// SPDX-License-Identifier: GPL-3.0-or-later
// The send command's work: the outgoing line parsed into the transmit buffer with the echo the
// log shows for it, and the byte-by-byte send through the port with the operator's input held,
// which also holds a connect that may take seconds.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <memory>
#include <string>

class QWidget;
class TCommPortDriver;

namespace console {

class InputHold;

struct PreparedSend
{
    // A copy of TxBuf[0 .. TxCount-1]: what is sent, byte by byte. It is the send loop's own,
    // so nothing handled while a message box is open can change which bytes go out.
    QByteArray bytes;
    // "> " + the bytes' rendering + " < "
    std::string echo;
};

// hexMode: ParseHexLine and the hex view (duplicate = the character duplicate); otherwise
// ParseEscapedLine and the character view (duplicate = the hex duplicate). Fills TxBuf and
// TxCount as the parsers do.
PreparedSend prepareOutgoing(QByteArrayView line, bool hexMode, bool duplicate);

// What a send shows in the window; each is called on the GUI thread, and a box it opens is
// modal, so the send waits for it.
struct SendWindow
{
    std::function<void()> notConnected; // a byte found the port closed
    std::function<void()> byteSent;     // WriteByte took a byte
    std::function<void()> byteRefused;  // WriteByte gave a byte up, with no stop or loss
    std::function<void()> deviceLost;   // the device went away during the send; called once
};

// Takes the port's wait hook: while a send or a held connect waits, the window keeps painting
// and its timers run (the receive poll, the lamps), its input is held, and Esc stops the wait.
class LineSender
{
public:
    LineSender(QWidget *window, TCommPortDriver &port, SendWindow shows);
    ~LineSender();

    // A send or a held connect runs; the operator's input cannot start anything then.
    bool busy() const { return hold_ != nullptr; }

    // Sends bytes one by one, each through SendByteChecked. A line of at most 255 bytes has a
    // box for every byte that fails; a longer one ends at its first failure, rather than asking
    // for a click per byte without bound (half a second each on a stalled line). A loss of the
    // device or Esc ends it at once; the loss box comes as it ends, before the held input is
    // handed over, since a click given to a window that a modal box blocks would be lost.
    void send(const QByteArray &bytes);

    // Runs work with the input held, as during a send: a connect to a port on another machine
    // may take seconds. A device lost meanwhile is not shown.
    void holdInputWhile(const std::function<void()> &work);

    // The device went away. True when a send or a held connect runs: the loss is kept for its
    // end, and what the window does about it waits too.
    bool keepDeviceLoss();

    // The window is asked to close. True when a send or a held connect runs: the request is kept,
    // for takeCloseRequest once it has ended, since closing the port would pull the line from
    // under it.
    bool keepCloseRequest();
    // The kept close request, which is then gone.
    bool takeCloseRequest();

private:
    // False when the byte did not go: its box was shown, or the send was stopped meanwhile.
    bool SendByteChecked(unsigned char b);
    bool stopRequested() const;
    // The port's wait hook: false once the send is to stop.
    bool wait();

    QWidget *window_;
    TCommPortDriver &port_;
    SendWindow shows_;
    std::unique_ptr<InputHold> hold_;
    bool lost_ = false;
    bool closeRequested_ = false;
};

} // namespace console
