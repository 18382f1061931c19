// SPDX-License-Identifier: GPL-3.0-or-later
// The send command's work on a line: parse it into the transmit buffer by the chosen mode
// and build the echo the log shows for it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <string>

namespace console {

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

} // namespace console
