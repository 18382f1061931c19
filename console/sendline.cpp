// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/sendline.h"

#include "codec/render.h"
#include "codec/txparse.h"

#include <string_view>

namespace console {

PreparedSend prepareOutgoing(QByteArrayView line, bool hexMode, bool duplicate)
{
    const std::string_view text(line.data(), size_t(line.size()));
    if (hexMode)
        ParseHexLine(text);
    else
        ParseEscapedLine(text);

    PreparedSend out;
    out.bytes = QByteArray(reinterpret_cast<const char *>(TxBuf.data()), qsizetype(TxCount));
    const std::string_view bytes(out.bytes.constData(), size_t(out.bytes.size()));
    out.echo = codec::echoLine(codec::renderBytes(
        bytes, hexMode ? codec::ByteView::Hex : codec::ByteView::Char, duplicate));
    return out;
}

} // namespace console
