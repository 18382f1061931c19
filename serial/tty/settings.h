// SPDX-License-Identifier: GPL-3.0-or-later
// Serial settings as termios flags: building the flags the component applies, and comparing what
// the driver reports back, kept pure so a table test can cover formats that no pty can show.
#pragma once

#include "serial/porttypes.h"

#include <QString>
#include <termios.h>

namespace serial {

// Turns t into a raw-mode termios with the given format and flow control (the rate is set apart,
// through termios2). Speed bits already in t are kept. The settings are ones possibleSettings
// took: the open refuses any other before it touches the device, once for both kinds of link.
void buildTermios(const PortSettings &settings, termios &t);

// Which of the asked flags the driver did not keep, in English ("7 data bits, even parity"), or
// empty when it kept them all. A pseudo-terminal keeps 8 data bits without parity whatever is set,
// so with pty true data bits and parity are not compared. *which, when given, gets the settings
// the phrases stand for.
QString termiosMismatch(const termios &asked, const termios &got, bool pty,
                        QList<SettingField> *which = nullptr);

} // namespace serial
