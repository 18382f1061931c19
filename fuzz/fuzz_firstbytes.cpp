// SPDX-License-Identifier: GPL-3.0-or-later
// What a server's first bytes tell of it, on anything a server may send: every prefix's answer
// agrees with the whole's (once told, more bytes change a Telnet server only into one that asks
// for the COM-port option, and a raw port stays one), and the bound holds.
#include "serial/remote/firstbytes.h"

#include <cstdlib>

namespace tn = serial::telnet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view first(reinterpret_cast<const char *>(data), size);
    const tn::Opening whole = tn::classifyOpening(first);
    if (size > 0 && whole == tn::Opening::Undecided && size >= 3)
        std::abort(); // three bytes always tell
    for (std::size_t n = 0; n <= std::min(size, tn::openingLimit + 8); ++n) {
        const tn::Opening part = tn::classifyOpening(first.substr(0, n));
        switch (part) {
        case tn::Opening::Undecided:
            break;
        case tn::Opening::NotTelnet:
            if (whole != tn::Opening::NotTelnet)
                std::abort();
            break;
        case tn::Opening::Telnet:
            if (whole != tn::Opening::Telnet && whole != tn::Opening::TelnetComPort)
                std::abort();
            break;
        case tn::Opening::TelnetComPort:
            if (whole != tn::Opening::TelnetComPort)
                std::abort();
            break;
        }
    }
    // Nothing past the bound counts.
    if (size > tn::openingLimit && tn::classifyOpening(first.substr(0, tn::openingLimit)) != whole)
        std::abort();
    return 0;
}
