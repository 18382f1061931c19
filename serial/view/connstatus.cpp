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

QString openCaveatText(const TCommPortDriver &port)
{
    // The purge is the one thing a link may leave unconfirmed.
    if (port.openCaveat().isEmpty())
        return {};
    return QStringLiteral("Сервер порта не подтвердил очистку буферов: в журнале могут "
                          "оказаться байты, переданные устройством до соединения.");
}

QByteArray openCaveatLogLine(const TCommPortDriver &port)
{
    const QString caveat = port.openCaveat();
    if (caveat.isEmpty())
        return {};
    return "comterm: " + port.PortName() + ": " + caveat.toLocal8Bit() + '\n';
}

} // namespace serial
