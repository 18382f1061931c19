// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader says of the bytes a device sent: its text as words, line by line, not the
// log's rendering, whose markers a synthesizer reads out symbol by symbol.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace console {

struct SpokenText
{
    // What is said, a line each, never empty for bytes that are not.
    QStringList lines;
    // The characters of text among them, which is what a length limit counts: not the line
    // ends, the names of control bytes or the words around counts.
    qsizetype textChars = 0;
    // Mostly bytes of no character: said as their count.
    bool binary = false;
};

// Limits of what is said as it stands.
namespace spoken {
// A run of control bytes longer than this is said as a count, not by names.
constexpr int namedRun = 3;
// A chunk of at least binaryMin bytes of which more than one in binaryShare is no text is binary.
constexpr int binaryMin = 16;
constexpr int binaryShare = 5;
// The hex view is said as hex, this many bytes a line.
constexpr int hexPerLine = 16;
} // namespace spoken

// The character view: printable text as it is (in the code page), CR, LF and CR LF as line ends
// (a line with no text between two of them is «конец строки»; the first and the last line end
// are no line of their own), control bytes by their names where few («ESC»), as a count where
// many; a chunk that is mostly no text is «двоичные данные, байт: N».
SpokenText spokenChars(QByteArrayView bytes);
// The hex view, chosen by the operator: the bytes' hex digits, hexPerLine a line.
SpokenText spokenHex(QByteArrayView bytes);

// The name a control byte (below 0x20, 0x7F, and 0x98, which the code page leaves undefined) is
// said by; empty for every other byte.
QString controlByteName(unsigned char b);

} // namespace console
