// SPDX-License-Identifier: GPL-3.0-or-later
// Colours of the activity lamps: lit for a byte sent or a chunk received, grey when idle.
#pragma once

#include <QColor>

namespace console::lampColors {
inline const QColor txLit(0, 255, 0);     // lime
inline const QColor rxLit(166, 202, 240); // sky blue
inline const QColor idle(128, 128, 128);  // grey
} // namespace console::lampColors
