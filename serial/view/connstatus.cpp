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

QString connectionSecurity(const TlsPeer &peer)
{
    if (!peer.encrypted())
        return {};
    const QString how = peer.checkedBy == TlsPeer::Pin ? QStringLiteral("по отпечатку из ссылки")
                        : peer.checkedBy == TlsPeer::CaFile
                            ? QStringLiteral("по файлу удостоверяющего центра %1").arg(peer.caFile)
                            : QStringLiteral("по системному хранилищу сертификатов");
    return QStringLiteral("Соединение зашифровано (%1). Сертификат сервера проверен %2: %3, "
                          "выдан %4, отпечаток SHA-256 %5.")
        .arg(peer.protocol, how, peer.subject, peer.issuer, peer.fingerprint);
}

} // namespace serial
