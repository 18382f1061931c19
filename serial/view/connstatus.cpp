// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/view/connstatus.h"

#include "codec/cp1251.h"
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

QString spokenPortName(const QByteArray &portName)
{
    static const QByteArray device = QByteArrayLiteral("\\\\.\\");
    return codec::decode(portName.startsWith(device) ? portName.sliced(device.size()) : portName);
}

QString spokenConnectionStatus(const TCommPortDriver &port)
{
    if (!port.IsOpen())
        return QStringLiteral("Нет соединения");
    return QStringLiteral("Соединение с портом %1").arg(spokenPortName(port.PortName()));
}

} // namespace serial
