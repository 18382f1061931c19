// SPDX-License-Identifier: GPL-3.0-or-later
// What two common boards do with the modem lines their USB serial chip drives, from the lines'
// states the chip was given in turn: the ESP32 DevKit's auto-reset (two transistors drive EN and
// IO0 from DTR and RTS) and the Arduino Uno's capacitor from DTR to RESET.
#pragma once

#include <QList>
#include <QString>

struct Lines
{
    bool dtr = false; // asserted: the chip's DTR# pin low
    bool rts = false;
    bool operator==(const Lines &) const = default;
};

enum class BoardOutcome {
    KeepsRunning, // no reset
    Resets,       // reset, and the firmware starts again
    Download,     // reset, and the ROM's download mode (IO0 low as EN rose)
    HeldInReset,  // reset, and still held there
};

struct BoardEffect
{
    BoardOutcome outcome = BoardOutcome::KeepsRunning;
    // ESP32: IO0 held low at the end, so the board's own EN button would start download mode.
    bool io0Low = false;
};

// The ESP32 DevKit: EN is pulled low while RTS is asserted and DTR is not, IO0 while DTR is
// asserted and RTS is not; the chip leaves reset as EN rises, in download mode when IO0 is low
// then. Each state is taken as held long enough for the EN capacitor to follow it.
BoardEffect esp32DevKit(Lines from, const QList<Lines> &steps);
// The Uno: a falling DTR# pin (DTR becoming asserted) pulses RESET low through 100 nF; RTS is not
// wired.
BoardEffect arduinoUno(Lines from, const QList<Lines> &steps);

// "keeps running", "resets", "download mode", "held in reset", with ", IO0 low" where so.
QString effectText(const BoardEffect &effect);
