// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions between hexadecimal text and integers, used by the line parser, the byte
// renderings and the special-character insert. Pure functions over single-byte strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Value 0..15 of a one-character hex digit, either case. Anything else (a non-digit, an
// empty or longer string) yields 0, so a stray character contributes nothing to a sum.
int HexDigitValue(std::string_view s);

// Writes "0".."9", "A".."F" for 0..15 into out; any other value leaves out untouched.
void HexDigitChar(int value, std::string &out);

// 16 to the power i, modulo 2^64: exact for 0..15, and 0 from 16 on (16^16 = 2^64).
// A negative exponent yields 0.
std::int64_t Pow16(int i);

// The value of a string of hex digits, each weighted by the low 32 bits of its power of 16;
// the 32-bit sum wraps. Empty gives 0; digits beyond the eighth from the right add nothing.
std::int32_t HexStrToInt(std::string_view s);

// Upper-case hex of value, left-padded with "0" to width; a longer result is not cut.
// A negative value is taken as its 64-bit two's-complement pattern.
std::string IntToHexStr(std::int64_t value, int width);
