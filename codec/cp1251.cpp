// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/cp1251.h"

#include <algorithm>
#include <array>
#include <utility>

namespace codec {
namespace {

// Bytes 0x80..0xBF, the irregular part of the page: 0x00..0x7F are ASCII, and 0xC0..0xFF
// are the Cyrillic letters U+0410..U+044F in order.
constexpr std::array<char16_t, 64> irregular = {
    // 0x80
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, //
    // 0x90
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, //
    // 0xA0
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, //
    // 0xB0
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, //
};

constexpr std::array<char16_t, 256> makeTable()
{
    std::array<char16_t, 256> t{};
    for (int b = 0; b < 0x80; ++b)
        t[b] = static_cast<char16_t>(b);
    for (int b = 0x80; b < 0xC0; ++b)
        t[b] = irregular[b - 0x80];
    // Byte 0xE0 gives 0x0410 + 0x20 = 0x0430.
    for (int b = 0xC0; b < 0x100; ++b)
        t[b] = static_cast<char16_t>(0x0410 + (b - 0xC0));
    return t;
}

constexpr std::array<char16_t, 256> table = makeTable();

// The upper half sorted by code point, for the reverse lookup.
using Entry = std::pair<char16_t, unsigned char>;
constexpr std::array<Entry, 128> makeReverse()
{
    std::array<Entry, 128> r{};
    for (int b = 0x80; b < 0x100; ++b)
        r[b - 0x80] = {table[b], static_cast<unsigned char>(b)};
    // Pairs compare by code point first, which is the order the binary search in fromUnicode()
    // needs.
    std::sort(r.begin(), r.end());
    return r;
}

constexpr std::array<Entry, 128> reverse = makeReverse();

// Checks at compile time what fromUnicode() relies on. An entry below 0x80 could never be found,
// because ASCII is answered before the search, and of two bytes with the same code point only one
// could come back from encoding.
constexpr bool reverseIsExact()
{
    for (std::size_t k = 0; k < reverse.size(); ++k) {
        if (reverse[k].first < 0x80)
            return false;
        // Equal code points are neighbours after the sort, so comparing each entry with the one
        // before it finds every duplicate.
        if (k > 0 && reverse[k - 1].first == reverse[k].first)
            return false;
    }
    return true;
}
static_assert(reverseIsExact(), "the upper half must map to distinct non-ASCII code points");

} // namespace

char16_t toUnicode(unsigned char b)
{
    return table[b];
}

std::optional<unsigned char> fromUnicode(char16_t c)
{
    if (c < 0x80)
        return static_cast<unsigned char>(c);
    const auto it = std::lower_bound(reverse.begin(), reverse.end(), c,
                                     [](const Entry &e, char16_t key) { return e.first < key; });
    // The search stops at the first entry not below c, which need not be c: U+0400 stops at U+0401
    // and yields nothing.
    if (it == reverse.end() || it->first != c)
        return std::nullopt;
    return it->second;
}

QString decode(QByteArrayView bytes)
{
    // One byte becomes one UTF-16 unit, so the size is known beforehand and the loop fills every
    // unit.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    // Plain char may be signed, and a byte from 0x80 up would then be a negative index.
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
    for (qsizetype k = 0; k < bytes.size(); ++k)
        out[k] = QChar(table[in[k]]);
    return text;
}

std::optional<QByteArray> encode(QStringView text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char *out = bytes.data();
    for (qsizetype k = 0; k < text.size(); ++k) {
        const auto b = fromUnicode(text[k].unicode());
        // One character outside the page discards the whole result, so callers never get part of a
        // text.
        if (!b)
            return std::nullopt;
        out[k] = static_cast<char>(*b);
    }
    return bytes;
}

bool encodable(QStringView text)
{
    // Empty text counts as encodable, just as encode() returns an empty array for it.
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return fromUnicode(c.unicode()).has_value(); });
}

} // namespace codec
