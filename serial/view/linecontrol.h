// SPDX-License-Identifier: GPL-3.0-or-later
// The DTR and RTS selectors: which item stands for which level of its line, and which item
// counts as selected once the operator may have typed into the selector's field.
#pragma once

#include "serial/CPDrv.h"

#include <QString>

namespace serial {

// The items the connect command sets, matching the lines as the port opens: DTR asserted
// (item 0, +12 V on the pin) and, with the default flow control, RTS negated (item 1, -12 V).
constexpr int dtrItemOnConnect = 0;
constexpr int rtsItemOnConnect = 1;

// The selected item: none (-1) once the operator has typed over the field, whatever the field
// then reads, until an item is picked again; else the current one.
int selectedLineItem(int currentIndex, bool typedOver);

// Sets one line from the selected item: 0 asserts it, 1 negates it, anything else (no item
// selected) leaves it alone. The component ignores it while the port is closed.
void applyLineItem(TCommPortDriver &port, ModemLine line, int item);

// The tooltip of a selector's item, which a screen reader reads as its description: whether it
// asserts or negates the line. The items name the pin's voltage, "Выкл." the positive one that
// asserts the line, so they read backwards to an operator who takes them for the line's state.
// Its second line: what the button does to an Arduino Uno and an ESP32 DevKit, whose reset
// circuits hang on DTR and RTS. Empty for an item the selectors do not have.
QString lineItemToolTip(ModemLine line, int item);

// The tooltip of the DTR or RTS button while the port is open, which a screen reader reads as its
// description: that the line cannot be reached when the port's link does not carry it (a remote
// port whose server keeps the lines); empty otherwise.
QString lineButtonToolTip(const TCommPortDriver &port, ModemLine line);

// The tooltip of a flow-control item: the lines a connect with it leaves, and what that does to
// an Arduino Uno and an ESP32 DevKit. Empty for an item the selector does not have.
QString flowItemToolTip(int item);

// What a screen reader says after the DTR or RTS button: the line's new state, or why it was
// left as it was (the port closed, no item selected).
QString lineAppliedText(ModemLine line, int item, bool portOpen);

} // namespace serial
