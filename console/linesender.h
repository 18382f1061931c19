// SPDX-License-Identifier: GPL-3.0-or-later
// The send command's work: the outgoing line parsed into the transmit buffer with the echo the
// log shows for it, and sent byte by byte through the port with the operator's input held.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <string>

class TCommPortDriver;

namespace console {

class CommandHold;

// Why a typed line is not sent: nothing is echoed, nothing goes out.
enum class LineRefused {
    None,
    Empty,           // the field is empty
    OutsideCodePage, // a character the code page has no byte for: never one the operator
                     // did not type
};

struct PreparedSend
{
    LineRefused refused = LineRefused::None;
    // A copy of TxBuf[0 .. TxCount-1]: what is sent, byte by byte. It is the send loop's own,
    // so nothing handled while a message box is open can change which bytes go out.
    QByteArray bytes;
    // "> " + the bytes' rendering + " < "
    std::string echo;
    // False for a hex line the parser read otherwise than typed (a letter that is no hex digit,
    // a token of three digits, more than the buffer holds): the bytes are not what the echo's
    // reader would take from the line, and are said.
    bool sentAsTyped = true;
};

// The send field's text, in the code page, parsed into the transmit buffer with its echo.
// hexMode: ParseHexLine and the hex view (duplicate = the character duplicate); otherwise
// ParseEscapedLine and the character view (duplicate = the hex duplicate). Fills TxBuf and
// TxCount as the parsers do; a refused line leaves them as they were.
PreparedSend prepareOutgoing(const QString &text, bool hexMode, bool duplicate);

// What the window does as a send goes; each is called on the GUI thread, and a box it opens is
// modal, so the send waits for it.
struct SendCallbacks
{
    std::function<void()> notConnected; // a byte found the port closed
    std::function<void()> byteSent;     // WriteByte took a byte
    std::function<void()> byteRefused;  // WriteByte gave a byte up, with no stop or loss
    std::function<void()> lostDevice;   // the device went away during the send; called once
};

class LineSender
{
public:
    // hold runs each send; it outlives the sender.
    LineSender(CommandHold &hold, TCommPortDriver &port, SendCallbacks callbacks);

    // Sends bytes one by one, each through SendByteChecked. A line of at most 255 bytes has a
    // box for every byte that fails; a longer one ends at its first failure, rather than asking
    // for a click per byte without bound (half a second each on a stalled port). A loss of the
    // device or Esc ends it at once; the loss box comes as it ends, before the held input is
    // handed over, since a click given to a window that a modal box blocks would be lost.
    void send(const QByteArray &bytes);

private:
    // False when the byte did not go: its box was shown, or the send was stopped meanwhile.
    bool SendByteChecked(unsigned char b);

    CommandHold &hold_;
    TCommPortDriver &port_;
    SendCallbacks callbacks_;
};

} // namespace console
