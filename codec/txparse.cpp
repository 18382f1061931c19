// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/txparse.h"

#include "hexconv/hexconv.h"

std::vector<unsigned char> TxBuf(256, 0);
std::size_t TxCount = 0;

namespace {

// Grows TxBuf to hold at least n bytes; it never shrinks, so bytes beyond a shorter parse
// stay as they were.
void reserveTx(std::size_t n)
{
    if (TxBuf.size() < n)
        TxBuf.resize(n, 0);
}

unsigned char lowByte(std::string_view digits)
{
    return static_cast<unsigned char>(static_cast<std::uint32_t>(HexStrToInt(digits)) & 0xFFu);
}

} // namespace

void ParseHexLine(std::string_view line)
{
    // Tokens are separated by at least one space, so a line of n characters holds at most
    // (n + 1) / 2 of them.
    reserveTx((line.size() + 1) / 2);
    TxCount = 0;

    auto convert = [](std::string_view token) {
        if (token.empty())
            return;
        // A longer token keeps only its last two characters.
        if (token.size() > 2)
            token.remove_prefix(token.size() - 2);
        TxBuf[TxCount++] = lowByte(token);
    };

    std::size_t tokenStart = 0;
    for (std::size_t k = 0; k < line.size(); ++k) {
        if (line[k] == ' ') {
            convert(line.substr(tokenStart, k - tokenStart));
            tokenStart = k + 1;
        }
    }
    convert(line.substr(tokenStart));
}

void ParseEscapedLine(std::string_view line)
{
    // Every character yields at most one byte.
    reserveTx(line.size());
    TxCount = 0;

    enum { Outside, ExpectFirst, ExpectSecond } state = Outside;
    char first = 0;
    for (const char c : line) {
        switch (state) {
        case Outside:
            if (c == '\\')
                state = ExpectFirst;
            else
                TxBuf[TxCount++] = static_cast<unsigned char>(c);
            break;
        case ExpectFirst:
            if (c == '\\') {
                TxBuf[TxCount++] = 0x5C;
                state = Outside;
            } else {
                first = c;
                state = ExpectSecond;
            }
            break;
        case ExpectSecond: {
            const char pair[2] = {first, c};
            TxBuf[TxCount++] = lowByte(std::string_view(pair, 2));
            state = Outside;
            break;
        }
        }
    }
    // An escape still open at the end stores nothing.
}
