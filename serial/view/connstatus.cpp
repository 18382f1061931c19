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

QByteArray waitingStatus(const TCommPortDriver &port, QTime since, bool refused)
{
    QByteArray text = codec::fixedText("Ожидание порта ") + '"' + port.PortName() + "\" " +
                      codec::fixedText("с ") +
                      since.toString(QStringLiteral("HH:mm:ss")).toLatin1();
    if (refused)
        text += codec::fixedText(": порт вернулся, но не открывается");
    return text;
}

QByteArray reconnectedStatus(const TCommPortDriver &port)
{
    return codec::fixedText("Соединение с портом ") + '"' + port.PortName() + '"' +
           codec::fixedText(" восстановлено");
}

QByteArray reconnectLogLine(const TCommPortDriver &port, qint64 awayMs)
{
    return "comterm: " + port.PortName() + ": reconnected to " + port.devicePath().toLocal8Bit() +
           " after " + QByteArray::number(double(awayMs) / 1000.0, 'f', 1) + " s away\n";
}

} // namespace serial
