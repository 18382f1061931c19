// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/view/connstatus.h"

#include "codec/fixedtext.h"

namespace serial {

QByteArray connectionStatus(const TCommPortDriver &port, StatusAfter after)
{
    if (!port.IsOpen())
        return codec::fixedText("Нет соединения");
    QByteArray text = codec::fixedText("Соединение с портом ") + '"' + port.PortName() + '"';
    if (after == StatusAfter::Connect)
        text += ' ';
    return text;
}

} // namespace serial
