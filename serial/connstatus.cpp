// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/connstatus.h"

#include "serial/fixedtext.h"

namespace serial {

// A closed port gives the same text whatever after is; for an open one, only StatusAfter::Connect
// adds the trailing space.
QByteArray connectionStatus(const TCommPortDriver &port, StatusAfter after)
{
    if (!port.IsOpen())
        return fixedText("Нет соединения");
    QByteArray text = fixedText("Соединение с портом ") + '"' + port.PortName() + '"';
    if (after == StatusAfter::Connect)
        text += ' ';
    return text;
}

} // namespace serial
