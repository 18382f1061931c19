// SPDX-License-Identifier: GPL-3.0-or-later
// Tells a pseudo-terminal from a real serial line: a pty has no line, so it keeps 8 data bits
// without parity whatever is set and refuses the modem-line calls.
#pragma once

#include <QString>
#include <sys/types.h>

namespace serial {

// True when the character device rdev belongs to a pseudo-terminal driver: the majors that
// /proc/devices lists as "pts", "ptm", "ttyp" or "pty" (Unix98 and legacy BSD slaves and masters),
// or, when /proc is not readable, the kernel's fixed majors for them (136-143, 128-135, 2, 3),
// plus /dev/ptmx itself (5:2).
bool isPseudoTerminalDevice(dev_t rdev);

// The pseudo-terminal multiplexer (5:2, /dev/ptmx and /dev/pts/ptmx): opening it makes a new,
// unconnected pty.
bool isPtyMultiplexerDevice(dev_t rdev);

// isPseudoTerminalDevice for the open descriptor fd; false when fd is not a character device.
bool isPseudoTerminal(int fd);

// Whether path (after every link) is the pseudo-terminal multiplexer, /dev/ptmx or
// /dev/pts/ptmx: opening it makes a fresh pty nobody listens to, never a serial port.
bool isPtyMultiplexer(const QString &path);

} // namespace serial
