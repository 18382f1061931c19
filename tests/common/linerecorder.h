// SPDX-License-Identifier: GPL-3.0-or-later
// LineRecorder: the modem-line seam of the component, recording what it was asked, since
// pseudo-terminals refuse the real calls.
#pragma once

#include "serial/tty/modemcalls.h"

#include <QString>
#include <QStringList>
#include <utility>

// Records each line change as "DTR+" (asserted) or "RTS-" (negated).
class LineRecorder : public serial::ModemLineCalls
{
public:
    bool setLine(int, serial::ModemLine line, bool on) override
    {
        calls << QString::fromLatin1(line == serial::ModemLine::Dtr ? "DTR" : "RTS") +
                     QLatin1Char(on ? '+' : '-');
        return true;
    }
    QStringList take() { return std::exchange(calls, {}); }
    QStringList calls;
};
