// SPDX-License-Identifier: GPL-3.0-or-later
// A close that output which cannot go does not hold: a tty's last close waits up to its closing
// time (30 s) for its output to drain, and this one is interrupted after a bound.
#pragma once

namespace serial {

// Closes fd; should the close still wait after ms, the wait is interrupted (the descriptor goes
// all the same). Where no interrupt can be had (no free real-time signal, no timer) it closes
// without one.
void closeWithin(int fd, int ms);

} // namespace serial
