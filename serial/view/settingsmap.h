// SPDX-License-Identifier: GPL-3.0-or-later
// How the six settings selectors' item indices map onto the port component's settings, and the
// names the state report gives those settings.
#pragma once

#include "serial/CPDrv.h"

#include <QByteArray>
#include <QList>

namespace serial {

// Item indices of the six selectors, as the window holds them.
struct SelectorChoice
{
    int port = 0;    // COM1..COM16
    int baud = 6;    // "110".."256000 ", default "9600"
    int format = 3;  // "5".."8"
    int parity = 0;  // None, Odd, Even, Mark, Space
    int stop = 0;    // "1", "1,5", "2"
    int control = 0; // None RTS off, None RTS on, RTS/CTS, Xon/Xoff
};

// Writes PortName, BaudRate, DataBits, Parity, StopBits, HwFlow and SwFlow, in that order.
// An index outside its list (no item chosen) falls back to the selector's default item.
void applySelectors(TCommPortDriver &port, const SelectorChoice &choice);

// The connection report: three lines for an open port, read back from the component, or the
// single line "Нет соединения". Lines are Windows-1251 bytes.
QList<QByteArray> stateReport(const TCommPortDriver &port);

// Every line a report can hold, of every port with every setting the selectors offer, and
// "Нет соединения": what the report box must be able to show whole.
QList<QByteArray> possibleReportLines();

// Report names of each setting, by its ordinal.
const char *dataBitsName(TDataBits d);
const char *parityName(TParity p);
const char *stopBitsName(TStopBits s);
const char *hwFlowName(THwFlowControl h);
const char *swFlowName(TSwFlowControl s);

} // namespace serial
