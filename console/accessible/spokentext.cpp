// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/accessible/spokentext.h"

#include "codec/cp1251.h"

#include <array>

namespace console {

namespace {

bool isLineEnd(unsigned char b)
{
    return b == '\r' || b == '\n';
}

// A byte that stands for no character of text: said by its name, and counted against the text
// when a chunk may be binary.
bool isControl(unsigned char b)
{
    return (b < 0x20 && b != '\t' && !isLineEnd(b)) || b == 0x7F || b == 0x98;
}

// The block 0x80-0xBF of the code page is mostly symbols and letters of other languages, which
// text in Russian or English seldom holds; random bytes fall there one time in four. The ones a
// device's text does carry are text here.
bool isRareInText(unsigned char b)
{
    if (b < 0x80 || b > 0xBF)
        return false;
    switch (b) {
    case 0x85: // …
    case 0x91: // ‘ ’ “ ”
    case 0x92:
    case 0x93:
    case 0x94:
    case 0x96: // – —
    case 0x97:
    case 0xA0: // no-break space
    case 0xA8: // Ё
    case 0xAB: // « »
    case 0xBB:
    case 0xB0: // ° ±
    case 0xB1:
    case 0xB8: // ё
    case 0xB9: // №
        return false;
    default:
        return true;
    }
}

bool looksBinary(QByteArrayView bytes)
{
    if (bytes.size() < spoken::binaryMin)
        return false;
    qsizetype noText = 0;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        noText += isControl(b) || isRareInText(b);
    }
    return noText * spoken::binaryShare > bytes.size();
}

QString emptyLines(int n)
{
    return n < spoken::namedRun ? QStringLiteral("конец строки")
                                : QStringLiteral("пустых строк: %1").arg(n);
}

} // namespace

QString controlByteName(unsigned char b)
{
    static constexpr std::array<const char *, 32> names{
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    if (b < names.size())
        return QString::fromLatin1(names[b]);
    if (b == 0x7F)
        return QStringLiteral("DEL");
    if (b == 0x98)
        return QStringLiteral("байт 98");
    return {};
}

SpokenText spokenChars(QByteArrayView bytes)
{
    SpokenText out;
    if (bytes.isEmpty())
        return out;
    if (looksBinary(bytes)) {
        out.binary = true;
        out.lines << QStringLiteral("двоичные данные, байт: %1").arg(bytes.size());
        return out;
    }

    // The lines as the device ended them, empty ones included; a word of a control byte keeps a
    // space on either side of it.
    QStringList raw{QString()};
    bool anyLineEnd = false;
    qsizetype spaces = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (isLineEnd(b)) {
            anyLineEnd = true;
            raw << QString();
            i += b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1;
            continue;
        }
        QString &line = raw.last();
        if (isControl(b)) {
            qsizetype j = i;
            while (j < bytes.size() && isControl(static_cast<unsigned char>(bytes[j])))
                ++j;
            QStringList words;
            if (j - i <= spoken::namedRun)
                for (qsizetype k = i; k < j; ++k)
                    words << controlByteName(static_cast<unsigned char>(bytes[k]));
            else
                words << QStringLiteral("управляющих байт: %1").arg(j - i);
            if (!line.isEmpty() && !line.endsWith(QLatin1Char(' ')))
                line += QLatin1Char(' ');
            line += words.join(QLatin1Char(' ')) + QLatin1Char(' ');
            i = j;
            continue;
        }
        if (b == ' ' || b == '\t') {
            line += QLatin1Char(' ');
            ++spaces;
        } else {
            line += QChar(codec::toUnicode(b));
            ++out.textChars;
        }
        ++i;
    }

    for (QString &line : raw)
        line = line.trimmed();
    qsizetype first = 0, last = raw.size() - 1;
    while (first <= last && raw[first].isEmpty())
        ++first;
    while (last >= first && raw[last].isEmpty())
        --last;
    if (first > last) {
        // Nothing but line ends and spaces: still something came, and it is said.
        out.lines << (anyLineEnd ? emptyLines(int(raw.size() - 1))
                                 : QStringLiteral("пробелов: %1").arg(spaces));
        return out;
    }
    int empty = 0;
    for (qsizetype i = first; i <= last; ++i) {
        if (raw[i].isEmpty()) {
            ++empty;
            continue;
        }
        if (empty > 0)
            out.lines << emptyLines(empty);
        empty = 0;
        out.lines << raw[i];
    }
    return out;
}

SpokenText spokenHex(QByteArrayView bytes)
{
    SpokenText out;
    for (qsizetype i = 0; i < bytes.size(); i += spoken::hexPerLine) {
        const QByteArrayView part =
            bytes.sliced(i, std::min<qsizetype>(spoken::hexPerLine, bytes.size() - i));
        out.lines << QString::fromLatin1(part.toByteArray().toHex(' ').toUpper());
        out.textChars += 2 * part.size();
    }
    return out;
}

} // namespace console
