// SPDX-License-Identifier: GPL-3.0-or-later
// What the connect and disconnect commands show: the status line under the window and, once
// connected, its tooltip, as plain values.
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

// What the status says of an open connection's privacy, for its tooltip: over TLS, that it is
// encrypted and whose certificate was checked and how; empty for a port without TLS.
QString connectionSecurity(const TlsPeer &peer);

// For the status label's tooltip once connected: what the open could not make sure of (a
// server that did not confirm the purge), in Russian; empty when nothing.
QString openCaveatText(const TCommPortDriver &port);
// The same for standard error: "comterm: <PortName>: <English detail>\n", or empty.
QByteArray openCaveatLogLine(const TCommPortDriver &port);
// The status line's tooltip while the port is open, in Russian: what the port's link cannot set
// from here (a remote port whose settings are the server's) and what fits better a server that
// speaks more than the link asked, and over TLS whose certificate was checked; empty when there is
// nothing to tell.
QString connectedToolTip(const TCommPortDriver &port);

// While a lost port is waited for: «Ожидание порта "<PortName>" с ЧЧ:ММ:СС», and once it came
// back but could not be opened, «…: порт вернулся, но не открывается» (the tooltip says why).
QByteArray waitingStatus(const TCommPortDriver &port, QTime since, bool refused);
// The lost port is open again: «Соединение с портом "<PortName>" восстановлено».
QByteArray reconnectedStatus(const TCommPortDriver &port);
// "comterm: <PortName>: reconnected to <device> after 1.2 s away", for standard error.
QByteArray reconnectLogLine(const TCommPortDriver &port, qint64 awayMs);

// A status line as a screen reader says it: the port by its COM name alone («Соединение с
// портом COM1», «Ожидание порта COM1 с …»), since a synthesizer reads the quotes and backslashes
// of "\\.\COM1" one by one.
QString spokenStatus(const TCommPortDriver &port, const QByteArray &status);

// A port name as it is said: "\\.\COM1" is «COM1»; any other name as it stands.
QString spokenPortName(const QByteArray &portName);

} // namespace serial
