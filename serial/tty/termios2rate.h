// SPDX-License-Identifier: GPL-3.0-or-later
// Any bit rate through termios2 (BOTHER): kept in a translation unit of its own because the
// kernel's termios headers clash with glibc's. Plain functions, no termios types.
#pragma once

namespace serial {

// Sets input and output rate of the open tty fd to rate bits per second, keeping every other
// flag. 0 on success, -1 with errno set.
int setCustomRate(int fd, int rate);

// Reads the rates the driver holds now. 0 on success, -1 with errno set.
int readRate(int fd, int *in, int *out);

} // namespace serial
