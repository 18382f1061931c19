// SPDX-License-Identifier: GPL-3.0-or-later
// What the connect and disconnect commands show: the status line under the window, as plain
// values.
#pragma once

#include "serial/CPDrv.h"

#include <QByteArray>
#include <QString>

namespace serial {

// The command the status line follows: after connect the connected text ends with a space,
// after disconnect it does not.
enum class StatusAfter { Connect, Disconnect };

// «Соединение с портом "<PortName>" » while the port is open (without the trailing space after
// disconnect), else "Нет соединения". The port name is shown exactly as PortName holds it.
// Windows-1251 bytes.
QByteArray connectionStatus(const TCommPortDriver &port, StatusAfter after);

// The same status as a screen reader says it: the port by its COM name alone («Соединение с
// портом COM1»), since a synthesizer reads the quotes and backslashes of "\\.\COM1" one by one.
QString spokenConnectionStatus(const TCommPortDriver &port);

// A port name as it is said: "\\.\COM1" is «COM1»; any other name as it stands.
QString spokenPortName(const QByteArray &portName);

} // namespace serial
