// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/linesender.h"

#include "codec/cp1251.h"
#include "codec/render.h"
#include "codec/txparse.h"
#include "console/inputhold.h"
#include "serial/CPDrv.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

namespace console {

namespace {

// Up to this length every failing byte has a box of its own.
constexpr qsizetype boxPerByteLineLimit = 255;

// Whether a hex line goes out as it was typed: every token of one or two hex digits, each the
// byte it names, in order.
bool hexLineSentAsTyped(QByteArrayView line, QByteArrayView bytes)
{
    qsizetype sent = 0;
    for (const QByteArray &token : line.toByteArray().split(' ')) {
        if (token.isEmpty())
            continue;
        const bool digits =
            token.size() <= 2 && std::all_of(token.begin(), token.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) != 0;
            });
        const int value = digits ? token.toInt(nullptr, 16) : -1;
        if (!digits || sent >= bytes.size() || static_cast<unsigned char>(bytes[sent]) != value)
            return false;
        ++sent;
    }
    return sent == bytes.size();
}

} // namespace

PreparedSend prepareOutgoing(const QString &text, bool hexMode, bool duplicate)
{
    PreparedSend out;
    if (text.isEmpty()) {
        out.refused = LineRefused::Empty;
        return out;
    }
    const std::optional<QByteArray> line = codec::encode(text);
    if (!line) {
        out.refused = LineRefused::OutsideCodePage;
        return out;
    }
    const std::string_view typed(line->constData(), size_t(line->size()));
    if (hexMode)
        ParseHexLine(typed);
    else
        ParseEscapedLine(typed);
    out.bytes = QByteArray(reinterpret_cast<const char *>(TxBuf.data()), qsizetype(TxCount));
    const std::string_view bytes(out.bytes.constData(), size_t(out.bytes.size()));
    out.echo = codec::echoLine(codec::renderBytes(
        bytes, hexMode ? codec::ByteView::Hex : codec::ByteView::Char, duplicate));
    out.sentAsTyped = !hexMode || hexLineSentAsTyped(*line, out.bytes);
    return out;
}

LineSender::LineSender(CommandHold &hold, TCommPortDriver &port, SendCallbacks callbacks)
    : hold_(hold), port_(port), callbacks_(std::move(callbacks))
{
}

void LineSender::send(const QByteArray &bytes)
{
    const bool endAtFirstFailure = bytes.size() > boxPerByteLineLimit;
    hold_.holdInputWhile([&] {
        for (const char b : bytes) {
            if (hold_.stopRequested())
                break;
            if (!SendByteChecked(static_cast<unsigned char>(b)) && endAtFirstFailure)
                break;
        }
        if (hold_.lossKept())
            callbacks_.lostDevice();
    });
}

bool LineSender::SendByteChecked(unsigned char b)
{
    if (!port_.IsOpen()) {
        callbacks_.notConnected();
        return false;
    }
    if (port_.WriteByte(b)) {
        callbacks_.byteSent();
        return true;
    }
    // Stopped by Esc, or the device went away: no byte was refused.
    if (!hold_.stopRequested())
        callbacks_.byteRefused();
    return false;
}

} // namespace console
