// SPDX-License-Identifier: GPL-3.0-or-later
// What a serial device is and what the system did to a USB adapter, in Russian words an operator
// acts on: the facts are serial/names/usbcause's.
#pragma once

#include "serial/names/usbcause.h"

#include <QString>
#include <QStringList>

namespace serial {

// The lines that tell why an adapter has no tty: what happened, to which device, what to do.
QString missingTtyText(const MissingTty &missing);

// The warning for a USB tty that ModemManager (running as pid, 0 when it does not) may probe:
// empty when it does not run or the device is marked for it to leave alone.
QString modemManagerText(const TtyFacts &facts, qint64 pid);

// The lines a COM item's tooltip gains for a present device: its maker and product, serial
// number, driver, USB port and how long ago it was plugged; empty lines are left out.
QStringList ttyFactsLines(const TtyFacts &facts);

// "5 мин назад", for a time that many seconds ago.
QString agoText(qint64 secs);

} // namespace serial
