// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/view/connstatus.h"

#include "codec/cp1251.h"
#include "codec/fixedtext.h"
#include "serial/remote/url.h"

#include <QStringList>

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

QString connectedToolTip(const TCommPortDriver &port)
{
    if (!port.IsOpen())
        return {};
    const serial::LinkFacts facts = port.linkFacts();
    RemoteUrl url;
    const bool socket = parseRemoteUrl(port.devicePath(), &url) && url.isUnix();
    QStringList lines;
    if (const QString security = connectionSecurity(port.tlsPeer()); !security.isEmpty())
        lines << security;
    if (!facts.setsLine)
        lines << QStringLiteral("Скорость, формат и управление потоком задаются на сервере, а не "
                                "здесь: выбранные в окне настройки к порту не применяются, а "
                                "линии DTR и RTS отсюда недоступны.");
    if (facts.comPortOffered)
        lines << QStringLiteral("Сервер предлагает управление портом (RFC 2217), но ссылка %1 "
                                "использует его как простой Telnet; чтобы задавать настройки "
                                "отсюда, укажите %2.")
                     .arg(socket ? QStringLiteral("telnet+unix:") : QStringLiteral("telnet://"),
                          socket ? QStringLiteral("rfc2217+unix:ПУТЬ")
                                 : QStringLiteral("rfc2217://ИМЯ:ПОРТ"));
    if (facts.speaksTelnet) {
        const QString fits =
            facts.speaksComPort
                ? (socket ? QStringLiteral("rfc2217+unix:ПУТЬ (настройки и линии задаются "
                                           "отсюда)")
                          : QStringLiteral("rfc2217://ИМЯ:ПОРТ (настройки и линии задаются "
                                           "отсюда)"))
                : (socket ? QStringLiteral("telnet+unix:ПУТЬ")
                          : QStringLiteral("telnet://ИМЯ:ПОРТ"));
        lines << QStringLiteral("Сервер говорит по Telnet, а ссылка %1 передаёт его команды как "
                                "данные: для него подходит %2.")
                     .arg(socket ? QStringLiteral("unix:") : QStringLiteral("tcp://"), fits);
    }
    return lines.join(QLatin1Char('\n'));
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

QString spokenPortName(const QByteArray &portName)
{
    static const QByteArray device = QByteArrayLiteral("\\\\.\\");
    return codec::decode(portName.startsWith(device) ? portName.sliced(device.size()) : portName);
}

QString spokenStatus(const TCommPortDriver &port, const QByteArray &status)
{
    return codec::decode(status)
        .replace(codec::decode('"' + port.PortName() + '"'), spokenPortName(port.PortName()))
        .trimmed();
}

} // namespace serial
