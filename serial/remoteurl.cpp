// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remoteurl.h"

#include <QStringList>
#include <arpa/inet.h>

namespace serial {

namespace {

bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

// A host name as resolvers take it: labels of letters, digits, '-' and '_', joined by dots.
bool validHostName(const QString &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (const QString &label : host.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63)
            return false;
        for (QChar c : label)
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') &&
                c != QLatin1Char('_'))
                return false;
    }
    return true;
}

} // namespace

bool looksLikeUrl(const QString &text)
{
    const qsizetype sep = text.indexOf(QStringLiteral("://"));
    if (sep <= 0)
        return false;
    for (qsizetype i = 0; i < sep; ++i)
        if (!text.at(i).isLetterOrNumber() || text.at(i).unicode() >= 128)
            return false;
    return true;
}

bool parseRemoteUrl(const QString &text, RemoteUrl *url, QString *why)
{
    RemoteUrl u;
    QString rest;
    if (text.startsWith(QStringLiteral("rfc2217://"), Qt::CaseInsensitive)) {
        u.kind = RemoteUrl::Rfc2217;
        rest = text.mid(10);
    } else if (text.startsWith(QStringLiteral("tcp://"), Qt::CaseInsensitive)) {
        u.kind = RemoteUrl::RawTcp;
        rest = text.mid(6);
    } else {
        return fail(why, QStringLiteral("\"%1\" is neither an absolute device path nor "
                                        "rfc2217://HOST:PORT or tcp://HOST:PORT")
                             .arg(text));
    }
    // A slash after the port is tolerated, as URLs often end with one.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    qsizetype colon = -1;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0 || close + 1 >= rest.size() || rest.at(close + 1) != QLatin1Char(':'))
            return fail(
                why, QStringLiteral("\"%1\": an IPv6 address is written [ADDRESS]:PORT").arg(text));
        u.host = rest.mid(1, close - 1);
        in6_addr address{};
        if (inet_pton(AF_INET6, u.host.toLatin1().constData(), &address) != 1)
            return fail(why, QStringLiteral("\"%1\": %2 is no IPv6 address").arg(text, u.host));
        colon = close + 1;
    } else {
        colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return fail(why, QStringLiteral("\"%1\" names no port (HOST:PORT)").arg(text));
        u.host = rest.left(colon);
        if (!validHostName(u.host))
            return fail(why, QStringLiteral("\"%1\": \"%2\" is no host name").arg(text, u.host));
    }
    const QString portText = rest.mid(colon + 1);
    bool ok = false;
    const int port = portText.toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535 || !portText.at(0).isDigit())
        return fail(why,
                    QStringLiteral("\"%1\": the port must be a number from 1 to 65535").arg(text));
    u.port = port;
    if (url)
        *url = u;
    return true;
}

QString remotePortDescription(const QString &text)
{
    RemoteUrl url;
    if (!parseRemoteUrl(text, &url))
        return QStringLiteral("Неверная ссылка: нужен путь к устройству, rfc2217://ИМЯ:ПОРТ или "
                              "tcp://ИМЯ:ПОРТ");
    if (url.kind == RemoteUrl::Rfc2217)
        return QStringLiteral("Порт на другой машине (RFC 2217): настройки и линии DTR/RTS "
                              "передаются серверу");
    return QStringLiteral("Порт на другой машине (TCP): такой порт не передаёт настроек, "
                          "скорость, формат и линии DTR/RTS остаются на стороне сервера");
}

} // namespace serial
