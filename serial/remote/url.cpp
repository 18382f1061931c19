// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remote/url.h"

#include <QStringList>
#include <algorithm>
#include <arpa/inet.h>

namespace serial {

namespace {

// What is wrong with a link target meant as a remote port's name, with what it names.
struct Mistake
{
    enum Kind {
        None,
        Control,       // a NUL or another control character
        Space,         // white space anywhere
        UnknownScheme, // "telnet://", "ssh://"
        Slashes,       // a scheme of ours without its two slashes: "rfc2217:/h:1", "tcp:h:1"
        NoScheme,      // "host:7001", "[::1]:7001"
        NoHost,        // "tcp://:7000"
        BadHost,       // a host that is no name
        Unbracketed,   // an IPv6 address without its brackets
        Ipv6Form,      // "[..." with no "]:" after it
        BadIpv6,       // brackets round something that is no IPv6 address
        NoPort,        // "rfc2217://host", "rfc2217://host:"
        BadPort,       // not a number from 1 to 65535
    };
    Kind kind = None;
    QString part; // the scheme, host or port it is about
};

bool isAsciiAlnum(QChar c)
{
    return c.unicode() < 128 && c.isLetterOrNumber();
}

bool isWord(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isAsciiAlnum);
}

bool isOurScheme(QStringView word)
{
    return word.compare(QLatin1String("rfc2217"), Qt::CaseInsensitive) == 0 ||
           word.compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0;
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
            if (!isAsciiAlnum(c) && c != QLatin1Char('-') && c != QLatin1Char('_'))
                return false;
    }
    return true;
}

Mistake mistake(Mistake::Kind kind, const QString &part = {})
{
    return {kind, part};
}

// Which of our two schemes text starts with, and what follows it; a mistake when neither.
Mistake splitScheme(const QString &text, RemoteUrl::Kind *kind, QString *rest)
{
    const qsizetype sep = text.indexOf(QStringLiteral("://"));
    if (sep > 0) {
        const QStringView scheme = QStringView(text).left(sep);
        if (!isOurScheme(scheme))
            return mistake(Mistake::UnknownScheme, scheme.toString());
        *kind = scheme.compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0 ? RemoteUrl::RawTcp
                                                                               : RemoteUrl::Rfc2217;
        *rest = text.mid(sep + 3);
        return {};
    }
    // No "://": a word of ours with a colon or slashes missing, or a host with no scheme at all.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const qsizetype end = colon < 0 ? slash : slash < 0 ? colon : std::min(colon, slash);
    const QStringView word = QStringView(text).left(end < 0 ? 0 : end);
    if (isWord(word) && (isOurScheme(word) || (colon == end && slash == colon + 1)))
        return isOurScheme(word) ? mistake(Mistake::Slashes, word.toString())
                                 : mistake(Mistake::UnknownScheme, word.toString());
    return mistake(Mistake::NoScheme);
}

Mistake check(const QString &text, RemoteUrl *url)
{
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return mistake(Mistake::Control);
        if (c.isSpace())
            return mistake(Mistake::Space);
    }
    RemoteUrl u;
    QString rest;
    if (const Mistake m = splitScheme(text, &u.kind, &rest); m.kind != Mistake::None)
        return m;
    // A slash after the port is tolerated, as URLs often end with one.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    qsizetype colon = -1;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0 || close + 1 >= rest.size() || rest.at(close + 1) != QLatin1Char(':'))
            return mistake(Mistake::Ipv6Form);
        u.host = rest.mid(1, close - 1);
        if (u.host.isEmpty())
            return mistake(Mistake::NoHost);
        in6_addr address{};
        if (inet_pton(AF_INET6, u.host.toLatin1().constData(), &address) != 1)
            return mistake(Mistake::BadIpv6, u.host);
        colon = close + 1;
    } else {
        colon = rest.lastIndexOf(QLatin1Char(':'));
        u.host = colon < 0 ? rest : rest.left(colon);
        if (u.host.isEmpty())
            return mistake(Mistake::NoHost);
        if (u.host.contains(QLatin1Char(':')))
            return mistake(Mistake::Unbracketed, u.host);
        if (!validHostName(u.host))
            return mistake(Mistake::BadHost, u.host);
        if (colon < 0)
            return mistake(Mistake::NoPort);
    }
    const QString portText = rest.mid(colon + 1);
    if (portText.isEmpty())
        return mistake(Mistake::NoPort);
    bool ok = false;
    const int port = portText.toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535 || !portText.at(0).isDigit())
        return mistake(Mistake::BadPort, portText);
    u.port = port;
    if (url)
        *url = u;
    return {};
}

QString englishText(const QString &text, const Mistake &m)
{
    const QString quoted = QLatin1Char('"') + text + QLatin1Char('"');
    switch (m.kind) {
    case Mistake::None:
        return {};
    case Mistake::Control:
        return QStringLiteral("the URL holds a control character (a NUL or another)");
    case Mistake::Space:
        return quoted + QStringLiteral(" holds white space, which no URL does");
    case Mistake::UnknownScheme:
        return quoted + QStringLiteral(": %1 is no scheme of a remote port").arg(m.part);
    case Mistake::Slashes:
        return quoted + QStringLiteral(": %1: must be followed by two slashes").arg(m.part);
    case Mistake::NoScheme:
        return quoted + QStringLiteral(" names no scheme");
    case Mistake::NoHost:
        return quoted + QStringLiteral(" names no host");
    case Mistake::BadHost:
        return quoted + QStringLiteral(": \"%1\" is no host name").arg(m.part);
    case Mistake::Unbracketed:
    case Mistake::Ipv6Form:
        return quoted + QStringLiteral(": an IPv6 address is written [ADDRESS]:PORT");
    case Mistake::BadIpv6:
        return quoted + QStringLiteral(": %1 is no IPv6 address").arg(m.part);
    case Mistake::NoPort:
        return quoted + QStringLiteral(" names no port (HOST:PORT)");
    case Mistake::BadPort:
        return quoted + QStringLiteral(": the port must be a number from 1 to 65535");
    }
    return {};
}

QString russianText(const Mistake &m)
{
    switch (m.kind) {
    case Mistake::None:
        return {};
    case Mistake::Control:
        return QStringLiteral("в ней управляющий символ (нулевой байт или другой), каких в адресе "
                              "не бывает");
    case Mistake::Space:
        return QStringLiteral("в ней пробел, а в адресе пробелов не бывает");
    case Mistake::UnknownScheme:
        return QStringLiteral("схема «%1://» не поддерживается").arg(m.part);
    case Mistake::Slashes:
        return QStringLiteral("после «%1:» нужны две косые черты").arg(m.part);
    case Mistake::NoScheme:
        return QStringLiteral("не указана схема, rfc2217:// или tcp:// перед именем машины");
    case Mistake::NoHost:
        return QStringLiteral("не указано имя машины");
    case Mistake::BadHost:
        return QStringLiteral("«%1» — не имя машины (в имени латинские буквы, цифры, «-» и «_», "
                              "части через точку)")
            .arg(m.part);
    case Mistake::Unbracketed:
        return QStringLiteral("адрес IPv6 пишется в квадратных скобках: [%1]:ПОРТ").arg(m.part);
    case Mistake::Ipv6Form:
        return QStringLiteral("адрес IPv6 пишется в квадратных скобках, за ними двоеточие и порт: "
                              "[АДРЕС]:ПОРТ");
    case Mistake::BadIpv6:
        return QStringLiteral("«%1» — не адрес IPv6").arg(m.part);
    case Mistake::NoPort:
        return QStringLiteral("не указан сетевой порт, двоеточие и номер после имени машины");
    case Mistake::BadPort:
        return QStringLiteral("сетевой порт «%1» — не число от 1 до 65535").arg(m.part);
    }
    return {};
}

} // namespace

bool looksLikeUrl(const QString &text)
{
    if (text.isEmpty() || text.startsWith(QLatin1Char('/')))
        return false;
    // No device path is relative to the ports folder with a colon in its first part: such a
    // target is a URL, right or mistyped ("rfc2217:/host:1", "host:7001").
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QStringView first = QStringView(text).left(slash < 0 ? text.size() : slash);
    if (first.contains(QLatin1Char(':')))
        return true;
    // "tcp//host:1": a scheme that lost its colon.
    return isWord(first) && QStringView(text).mid(slash).startsWith(QLatin1String("//")) &&
           text.contains(QLatin1Char(':'));
}

bool parseRemoteUrl(const QString &text, RemoteUrl *url, QString *why)
{
    const Mistake m = check(text, url);
    if (m.kind == Mistake::None)
        return true;
    if (why)
        *why = englishText(text, m);
    return false;
}

QString remoteUrlMistake(const QString &text)
{
    const Mistake m = check(text, nullptr);
    if (m.kind == Mistake::None)
        return {};
    return QStringLiteral("Неверная ссылка: %1. Порт на другой машине задаётся так: "
                          "rfc2217://ИМЯ:ПОРТ или tcp://ИМЯ:ПОРТ.")
        .arg(russianText(m));
}

QString remotePortDescription(const QString &text)
{
    if (const QString wrong = remoteUrlMistake(text); !wrong.isEmpty())
        return wrong;
    RemoteUrl url;
    parseRemoteUrl(text, &url);
    if (url.kind == RemoteUrl::Rfc2217)
        return QStringLiteral("Порт на другой машине (RFC 2217): настройки и линии DTR/RTS "
                              "передаются серверу");
    return QStringLiteral("Порт на другой машине (TCP): такой порт не передаёт настроек, "
                          "скорость, формат и линии DTR/RTS остаются на стороне сервера");
}

} // namespace serial
