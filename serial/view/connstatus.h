// SPDX-License-Identifier: GPL-3.0-or-later
// What the connect and disconnect commands show: the status line under the window, as plain
// values.
#pragma once

#include "serial/CPDrv.h"

#include <QByteArray>
#include <QString>
#include <QTime>

namespace serial {

// The command the status line follows: after connect the connected text ends with a space,
// after disconnect it does not.
enum class StatusAfter { Connect, Disconnect };

// «Соединение с портом "<PortName>" » while the port is open (without the trailing space after
// disconnect), else "Нет соединения". The port name is shown exactly as PortName holds it.
// Windows-1251 bytes.
QByteArray connectionStatus(const TCommPortDriver &port, StatusAfter after);

// While a lost port is waited for: «Ожидание порта "<PortName>" с ЧЧ:ММ:СС», and once it came
// back but could not be opened, «…: порт вернулся, но не открывается» (the tooltip says why).
QByteArray waitingStatus(const TCommPortDriver &port, QTime since, bool refused);
// The lost port is open again: «Соединение с портом "<PortName>" восстановлено».
QByteArray reconnectedStatus(const TCommPortDriver &port);
// "comterm: <PortName>: reconnected to <device> after 1.2 s away", for standard error.
QByteArray reconnectLogLine(const TCommPortDriver &port, qint64 awayMs);

} // namespace serial
