// SPDX-License-Identifier: GPL-3.0-or-later
// The Telnet receive parser on anything a server may send, cut into pieces where the input's
// first byte says: what comes out must never exceed what went in, nor a kept subnegotiation its
// bound, and the pieces must not change the result.
#include "serial/remote/telnet.h"

#include <cstdlib>

namespace tn = serial::telnet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t step = data[0] % 16 + 1;
    const char *wire = reinterpret_cast<const char *>(data + 1);
    const std::size_t n = size - 1;

    tn::Parser whole;
    std::string wholeData;
    std::vector<tn::Event> wholeEvents;
    whole.feed(wire, n, wholeData, wholeEvents);

    tn::Parser pieces;
    std::string pieceData;
    std::vector<tn::Event> pieceEvents;
    for (std::size_t at = 0; at < n; at += step)
        pieces.feed(wire + at, std::min(step, n - at), pieceData, pieceEvents);

    if (wholeData.size() > n || wholeData != pieceData || wholeEvents.size() != pieceEvents.size())
        std::abort();
    for (std::size_t i = 0; i < wholeEvents.size(); ++i) {
        const tn::Event &a = wholeEvents[i], &b = pieceEvents[i];
        if (a.kind != b.kind || a.option != b.option || a.payload != b.payload ||
            a.overlong != b.overlong || a.payload.size() > tn::maxSubnegotiation)
            std::abort();
    }
    return 0;
}
