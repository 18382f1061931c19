// SPDX-License-Identifier: GPL-3.0-or-later
#include "hexconv/hexconv.h"

int HexDigitValue(std::string_view s)
{
    if (s.size() != 1)
        return 0;
    const char c = s.front();
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

void HexDigitChar(int value, std::string &out)
{
    if (value < 0 || value > 15)
        return;
    out.assign(1, "0123456789ABCDEF"[value]);
}

std::int64_t Pow16(int i)
{
    // 16^16 is 2^64, so every higher power is 0 modulo 2^64; 16^15 = 2^60 still fits.
    if (i < 0 || i > 15)
        return 0;
    return std::int64_t{1} << (4 * i);
}

std::int32_t HexStrToInt(std::string_view s)
{
    // The low 32 bits of 16^i vanish from i = 8 on, so only the last eight digits can
    // contribute; Horner's rule over them gives the same wrapped sum without a power table.
    // Unsigned arithmetic keeps the wrap defined.
    const std::size_t start = s.size() > 8 ? s.size() - 8 : 0;
    std::uint32_t sum = 0;
    for (std::size_t k = start; k < s.size(); ++k)
        sum = sum * 16u + static_cast<std::uint32_t>(HexDigitValue(s.substr(k, 1)));
    return static_cast<std::int32_t>(sum);
}

std::string IntToHexStr(std::int64_t value, int width)
{
    char digits[16];
    int n = 0;
    auto v = static_cast<std::uint64_t>(value);
    do {
        digits[n++] = "0123456789ABCDEF"[v & 0xF];
        v >>= 4;
    } while (v != 0);

    std::string out;
    const int pad = width > n ? width - n : 0;
    out.reserve(static_cast<std::size_t>(pad + n));
    out.append(static_cast<std::size_t>(pad), '0');
    while (n > 0)
        out.push_back(digits[--n]);
    return out;
}
