// SPDX-License-Identifier: GPL-3.0-or-later
// The two parsers of the operator's outgoing line on any line: the first byte picks hex or
// escaped text. Each parse must fit its bytes in the transmit buffer, never more than the line
// could make.
#include "codec/txparse.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view line(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] & 1)
        ParseHexLine(line);
    else
        ParseEscapedLine(line);
    if (TxCount > TxBuf.size() || TxCount > line.size() + 1)
        std::abort();
    return 0;
}
