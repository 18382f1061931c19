// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/render.h"

#include "hexconv/hexconv.h"

#include <array>
#include <cstring>

namespace {

// The receive path renders ~150,000 bytes a second, so every byte's four renderings are
// built once and copied from then on.
struct Rendering
{
    char text[8];
    unsigned char size;
};

using RenderTable = std::array<Rendering, 256>;
enum View { Hex, HexWithChar, Char, CharWithHex, ViewCount };
// The longest rendering in each view: "41 ", "41(A) ", "[.]", "[.](0D)".
constexpr std::size_t longest[ViewCount] = {3, 6, 3, 7};

bool isControl(unsigned char b)
{
    return b <= 0x20;
}

Rendering make(const std::string &s)
{
    Rendering r{};
    std::memcpy(r.text, s.data(), s.size());
    r.size = static_cast<unsigned char>(s.size());
    return r;
}

std::array<RenderTable, ViewCount> buildTables()
{
    std::array<RenderTable, ViewCount> t{};
    for (int v = 0; v < 256; ++v) {
        const auto b = static_cast<unsigned char>(v);
        const std::string hex = IntToHexStr(b, 2);
        const std::string ch = isControl(b) ? std::string() : std::string(1, static_cast<char>(b));
        t[Hex][b] = make(hex + " ");
        t[HexWithChar][b] = make(hex + (isControl(b) ? "(.)" : "(" + ch + ")") + " ");
        t[Char][b] = make(isControl(b) ? "[.]" : ch);
        t[CharWithHex][b] = make((isControl(b) ? "[.]" : ch) + "(" + hex + ")");
    }
    return t;
}

const std::array<RenderTable, ViewCount> &tables()
{
    static const std::array<RenderTable, ViewCount> t = buildTables();
    return t;
}

std::string render(View view, unsigned char b)
{
    const Rendering &r = tables()[view][b];
    return std::string(r.text, r.size);
}

void appendRendered(std::string &out, std::string_view bytes, View view)
{
    const RenderTable &t = tables()[view];
    // Room for the longest rendering of every byte, plus slack so each byte is one fixed-size
    // copy of its whole slot; the unused tail is cut off afterwards.
    const std::size_t start = out.size();
    out.resize(start + bytes.size() * longest[view] + sizeof(Rendering::text));
    char *p = out.data() + start;
    for (const char c : bytes) {
        const Rendering &r = t[static_cast<unsigned char>(c)];
        std::memcpy(p, r.text, sizeof r.text);
        p += r.size;
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

} // namespace

std::string RenderByteHex(unsigned char b, bool withChar)
{
    return render(withChar ? HexWithChar : Hex, b);
}

std::string RenderByteChar(unsigned char b, bool withHex)
{
    return render(withHex ? CharWithHex : Char, b);
}

namespace codec {

void appendRenderedHex(std::string &out, std::string_view bytes, bool withChar)
{
    appendRendered(out, bytes, withChar ? HexWithChar : Hex);
}

void appendRenderedChar(std::string &out, std::string_view bytes, bool withHex)
{
    appendRendered(out, bytes, withHex ? CharWithHex : Char);
}

std::string renderBytes(std::string_view bytes, ByteView view, bool duplicate)
{
    std::string out;
    if (view == ByteView::Hex)
        appendRenderedHex(out, bytes, duplicate);
    else
        appendRenderedChar(out, bytes, duplicate);
    return out;
}

std::string echoLine(std::string_view body)
{
    std::string line;
    line.reserve(body.size() + 5);
    line.append("> ").append(body).append(" < ");
    return line;
}

} // namespace codec
