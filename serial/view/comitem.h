// SPDX-License-Identifier: GPL-3.0-or-later
// What a COM item of the port list says of itself, in Russian: its tooltip and accessible
// description.
#pragma once

#include "serial/names/comassign.h"

#include <QString>
#include <QStringList>

namespace serial {

// The tooltip and accessible description of item index (0 for COM1): the device, whether it is
// present now, what it is (maker, product, serial number, driver, USB port, how long ago it was
// plugged), for an adapter its by-id name and, for a number given to a USB port, the port, and
// what the system did to it: a USB adapter without a tty, and why; ModemManager probing it.
QString comItemDescription(const ComMap &map, int index);
// Every item's, in order.
QStringList comItemDescriptions(const ComMap &map);

} // namespace serial
