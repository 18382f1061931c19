// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/receive.h"

#include "codec/render.h"

#include <string_view>

namespace console {

std::string renderReceived(QByteArrayView chunk, ReceiveView view, bool duplicate)
{
    const std::string_view bytes(chunk.data(), size_t(chunk.size()));
    std::string out;
    if (view == ReceiveView::Hex)
        codec::appendRenderedHex(out, bytes, duplicate);
    else
        codec::appendRenderedChar(out, bytes, duplicate);
    return out;
}

} // namespace console
