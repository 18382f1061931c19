// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/tty/settings.h"

#include <QStringList>
#include <algorithm>
#include <cstdlib>

namespace serial {

// The character sizes by TDataBits ordinal: 5 to 8 bits.
static constexpr tcflag_t charSizes[] = {CS5, CS6, CS7, CS8};

void buildTermios(const PortSettings &s, termios &t)
{
    Q_ASSERT(possibleSettings(s));

    // Raw mode as cfmakeraw sets it, spelt out so the test sees exactly what is cleared.
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                           IXOFF | IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    t.c_cflag |= charSizes[s.dataBits];
    switch (s.parity) {
    case ptNONE:
        break;
    case ptODD:
        t.c_cflag |= PARENB | PARODD;
        break;
    case ptEVEN:
        t.c_cflag |= PARENB;
        break;
    case ptMARK:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case ptSPACE:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    }
    if (s.stopBits != sb1BITS)
        t.c_cflag |= CSTOPB;
    if (s.hwFlow == hfRTSCTS)
        t.c_cflag |= CRTSCTS;
    if (s.swFlow == sfXONXOFF)
        t.c_iflag |= IXON | IXOFF;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
}

static QString dataBitsText(tcflag_t cflag)
{
    // CSIZE holds one of the four sizes whatever the rest of the flags.
    const auto size = std::find(std::begin(charSizes), std::end(charSizes), cflag & CSIZE);
    return QStringLiteral("%1 data bits")
        .arg(dataBitsCount(TDataBits(size - std::begin(charSizes))));
}

static QString parityText(tcflag_t cflag)
{
    if (!(cflag & PARENB))
        return QStringLiteral("no parity");
    const bool odd = cflag & PARODD;
    if (cflag & CMSPAR)
        return odd ? QStringLiteral("mark parity") : QStringLiteral("space parity");
    return odd ? QStringLiteral("odd parity") : QStringLiteral("even parity");
}

QString termiosMismatch(const termios &asked, const termios &got, bool pty,
                        QList<SettingField> *which)
{
    QStringList refused;
    auto refuse = [&](SettingField setting, const QString &text) {
        refused << text;
        if (which)
            *which << setting;
    };
    using enum SettingField;
    const tcflag_t a = asked.c_cflag, g = got.c_cflag;
    if (!pty) {
        if ((a & CSIZE) != (g & CSIZE))
            refuse(DataBits, dataBitsText(a));
        const tcflag_t parityBits = PARENB | PARODD | CMSPAR;
        const tcflag_t ap = a & parityBits, gp = g & parityBits;
        // Without PARENB the other two bits mean nothing.
        if ((ap & PARENB) != (gp & PARENB) || ((ap & PARENB) && ap != gp))
            refuse(Parity, parityText(a));
    }
    if ((a & CSTOPB) != (g & CSTOPB))
        refuse(StopBits, !(a & CSTOPB)        ? QStringLiteral("1 stop bit")
                         : (a & CSIZE) == CS5 ? QStringLiteral("1.5 stop bits")
                                              : QStringLiteral("2 stop bits"));
    if ((a & CRTSCTS) != (g & CRTSCTS))
        refuse(HwFlow, (a & CRTSCTS) ? QStringLiteral("RTS/CTS flow control")
                                     : QStringLiteral("no RTS/CTS flow control"));
    const tcflag_t sw = IXON | IXOFF;
    if ((asked.c_iflag & sw) != (got.c_iflag & sw) ||
        ((asked.c_iflag & sw) &&
         (asked.c_cc[VSTART] != got.c_cc[VSTART] || asked.c_cc[VSTOP] != got.c_cc[VSTOP])))
        refuse(SwFlow, (asked.c_iflag & sw) ? QStringLiteral("XON/XOFF flow control")
                                            : QStringLiteral("no XON/XOFF flow control"));
    // Not one of the operator's settings: no entry in which.
    if ((a & (CLOCAL | CREAD)) != (g & (CLOCAL | CREAD)))
        refused << QStringLiteral("local mode with receiver on");
    return refused.join(QStringLiteral(", "));
}

} // namespace serial
