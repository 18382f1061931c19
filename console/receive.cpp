#include "receive.h"

#include "render.h"

#include <string_view>

std::string renderReceived(QByteArrayView chunk, ReceiveView view, bool duplicate)
{
    const std::string_view bytes(chunk.data(), size_t(chunk.size()));
    std::string out;
    if (view == ReceiveView::Hex)
        appendRenderedHex(out, bytes, duplicate);
    else
        appendRenderedChar(out, bytes, duplicate);
    return out;
}
