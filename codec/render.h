// SPDX-License-Identifier: GPL-3.0-or-later
// The two views in which bytes are shown, hex and character, each with an optional
// duplicate in the other view, and the framing of the echo of a sent line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// "41 ", or "41(A) " / "20(.) " with the character duplicate.
std::string RenderByteHex(unsigned char b, bool withChar);
// "A" / "[.]", or "A(41)" / "[.](0D)" with the hex duplicate.
std::string RenderByteChar(unsigned char b, bool withHex);

namespace codec {

// The concatenated renderings of a run of bytes, appended to out (the receive path's form:
// no per-byte allocation).
void appendRenderedHex(std::string &out, std::string_view bytes, bool withChar);
void appendRenderedChar(std::string &out, std::string_view bytes, bool withHex);

// How the log shows a run of bytes: the character view with the optional hex duplicate, or the
// hex view with the optional character duplicate.
enum class ByteView { Char, Hex };

// The concatenated renderings of every byte of bytes in view, as one string: a received chunk
// goes into the log with one append.
std::string renderBytes(std::string_view bytes, ByteView view, bool duplicate);

// "> " + body + " < "
std::string echoLine(std::string_view body);

} // namespace codec
