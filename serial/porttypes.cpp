// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/porttypes.h"

#include <QString>
#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace serial {

namespace {

// A URL scheme's shape: a letter or digit, then those and '+', '-', '.'.
bool isSchemeWord(QStringView text)
{
    const auto alnum = [](QChar c) { return c.unicode() < 128 && c.isLetterOrNumber(); };
    if (text.isEmpty() || !alnum(text.front()))
        return false;
    return std::all_of(text.begin(), text.end(), [&alnum](QChar c) {
        return alnum(c) || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
    });
}

} // namespace

PortKind portKind(const QString &text)
{
    if (text.isEmpty() || text.startsWith(QLatin1Char('/')))
        return PortKind::Tty;
    // No device path is relative to the ports folder with a colon in its first part: such a
    // target is a URL, right or mistyped ("rfc2217:/host:1", "host:7001").
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QStringView first = QStringView(text).left(slash < 0 ? text.size() : slash);
    if (first.contains(QLatin1Char(':')))
        return PortKind::Remote;
    // "tcp//host:1": a scheme that lost its colon.
    const bool lostColon = isSchemeWord(first) &&
                           QStringView(text).mid(slash).startsWith(QLatin1String("//")) &&
                           text.contains(QLatin1Char(':'));
    return lostColon ? PortKind::Remote : PortKind::Tty;
}

int baudRateValue(TBaudRate rate)
{
    static const int values[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    const int i = int(rate);
    if (i < 0 || i >= int(std::size(values)))
        return 0;
    return values[i];
}

bool rateTaken(int asked, int got)
{
    if (asked <= 0 || got <= 0)
        return false;
    return std::abs(qint64(asked) - got) * 100 < qint64(asked);
}

bool possibleSettings(const PortSettings &s, QString *why, SettingField *which)
{
    auto refuse = [&](SettingField setting, const QString &text) {
        if (why)
            *why = text;
        if (which)
            *which = setting;
        return false;
    };
    using enum SettingField;
    if (s.rate <= 0)
        return refuse(Rate, QStringLiteral("no baud rate"));
    if (s.dataBits < db5BITS || s.dataBits > db8BITS)
        return refuse(DataBits, QStringLiteral("unknown data bits value %1").arg(int(s.dataBits)));
    if (s.parity < ptNONE || s.parity > ptSPACE)
        return refuse(Parity, QStringLiteral("unknown parity value %1").arg(int(s.parity)));
    if (s.stopBits < sb1BITS || s.stopBits > sb2BITS)
        return refuse(StopBits, QStringLiteral("unknown stop bits value %1").arg(int(s.stopBits)));
    if (s.hwFlow < hfNONE || s.hwFlow > hfRTSCTS)
        return refuse(HwFlow, QStringLiteral("unknown hardware flow value %1").arg(int(s.hwFlow)));
    if (s.swFlow < sfNONE || s.swFlow > sfXONXOFF)
        return refuse(SwFlow, QStringLiteral("unknown software flow value %1").arg(int(s.swFlow)));
    if (!stopBitsFit(s.stopBits, s.dataBits))
        return refuse(StopBits, s.stopBits == sb1HALFBITS
                                    ? QStringLiteral("1.5 stop bits need 5 data bits")
                                    : QStringLiteral("2 stop bits need 6 to 8 data bits"));
    return true;
}

} // namespace serial
