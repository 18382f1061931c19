// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows-1251 code page: every byte the program holds is a character of it, and
// conversion to Qt's Unicode happens only at widget boundaries, through this table.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace codec {

// Unicode of a byte; all 256 bytes are defined (0x98 maps to U+0098).
char16_t toUnicode(unsigned char b);

// The byte of a Unicode character, or nothing when the code page lacks it.
std::optional<unsigned char> fromUnicode(char16_t c);

QString decode(QByteArrayView bytes);

// The bytes of text, or nothing when any character is outside the code page
// (a surrogate pair is always outside).
std::optional<QByteArray> encode(QStringView text);

// True when every character of text is in the code page.
bool encodable(QStringView text);

} // namespace codec
