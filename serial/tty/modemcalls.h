// SPDX-License-Identifier: GPL-3.0-or-later
// A tty's modem-line calls (TIOCMBIS / TIOCMBIC) behind one seam, so tests can record what the
// component asks of the lines: pseudo-terminals refuse these calls.
#pragma once

#include "serial/porttypes.h"

namespace serial {

class ModemLineCalls
{
public:
    virtual ~ModemLineCalls() = default;
    // Asserts (on) or negates (off) one line of the open descriptor fd; false if refused.
    virtual bool setLine(int fd, ModemLine line, bool on) = 0;
};

// The real calls, used unless a test installs its own.
class IoctlModemLineCalls : public ModemLineCalls
{
public:
    bool setLine(int fd, ModemLine line, bool on) override;
};

} // namespace serial
