// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing of the operator's outgoing line into the transmit buffer: hex tokens separated by
// spaces, or characters with backslash escapes.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// The transmit buffer: each parse writes from index 0 up and sets TxCount. It starts as 256
// zero bytes and grows for a longer line, so a line of any length yields all its bytes;
// bytes past TxCount keep what an earlier parse left there.
extern std::vector<unsigned char> TxBuf;
extern std::size_t TxCount;

void ParseHexLine(std::string_view line);
void ParseEscapedLine(std::string_view line);
