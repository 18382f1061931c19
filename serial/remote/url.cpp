// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remote/url.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace serial {

namespace {

// What is wrong with a link target meant as a remote port's name, with what it names.
struct Mistake
{
    enum Kind {
        None,
        Control,       // a NUL or another control character
        Space,         // white space anywhere
        UnknownScheme, // "ssh://", "serial://"
        Slashes,       // a scheme of ours without its two slashes: "rfc2217:/h:1", "tcp:h:1"
        SocketHost,    // "unix://name/x": a socket has no host, its path follows "unix:"
        NoPath,        // "unix:" with nothing after it
        PathTooLong,   // more than the kernel takes for a socket's path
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
    for (const char *scheme : {"rfc2217", "tcp", "telnet"})
        if (word.compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The schemes of a socket and what each speaks; the longest first, as "unix:" ends the others.
struct SocketScheme
{
    const char *name;
    RemoteUrl::Kind kind;
};
constexpr SocketScheme socketSchemes[] = {{"rfc2217+unix:", RemoteUrl::Rfc2217},
                                          {"telnet+unix:", RemoteUrl::Telnet},
                                          {"unix:", RemoteUrl::RawTcp}};

// The socket scheme text starts with, or null.
const SocketScheme *socketScheme(QStringView text)
{
    for (const SocketScheme &s : socketSchemes)
        if (text.startsWith(QLatin1String(s.name), Qt::CaseInsensitive))
            return &s;
    return nullptr;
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
                : scheme.compare(QLatin1String("telnet"), Qt::CaseInsensitive) == 0
                    ? RemoteUrl::Telnet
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
    if (const SocketScheme *scheme = socketScheme(text)) {
        QString path = text.mid(qsizetype(std::strlen(scheme->name)));
        // unix:///run/x is unix:/run/x written as a URL; unix://x/y would read x as a host.
        if (path.startsWith(QLatin1String("//"))) {
            if (!path.startsWith(QLatin1String("///")))
                return mistake(Mistake::SocketHost, QString::fromLatin1(scheme->name));
            path = path.mid(2);
        }
        if (path.isEmpty())
            return mistake(Mistake::NoPath, QString::fromLatin1(scheme->name));
        if (QFile::encodeName(path).size() > maxSocketPath)
            return mistake(Mistake::PathTooLong, QString::number(QFile::encodeName(path).size()));
        u.kind = scheme->kind;
        u.socketPath = path;
        if (url)
            *url = u;
        return {};
    }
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
    case Mistake::SocketHost:
        return quoted + QStringLiteral(": a socket is written %1PATH or %1///PATH").arg(m.part);
    case Mistake::NoPath:
        return quoted + QStringLiteral(" names no socket path");
    case Mistake::PathTooLong:
        return quoted + QStringLiteral(": the socket path is %1 bytes long, the system takes "
                                       "at most %2")
                            .arg(m.part)
                            .arg(maxSocketPath);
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
    case Mistake::SocketHost:
        return QStringLiteral("у сокета нет имени машины: путь пишется сразу после «%1» "
                              "(%1/run/console.sock) или после трёх косых черт")
            .arg(m.part);
    case Mistake::NoPath:
        return QStringLiteral("после «%1» не указан путь к сокету").arg(m.part);
    case Mistake::PathTooLong:
        return QStringLiteral("путь к сокету длиной %1 байт, а система принимает не длиннее %2")
            .arg(m.part)
            .arg(maxSocketPath);
    case Mistake::NoScheme:
        return QStringLiteral("не указана схема (rfc2217://, telnet:// или tcp://) перед именем "
                              "машины");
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
                          "rfc2217://ИМЯ:ПОРТ, telnet://ИМЯ:ПОРТ или tcp://ИМЯ:ПОРТ, "
                          "а за сокетом — unix:ПУТЬ.")
        .arg(russianText(m));
}

QString remotePortDescription(const QString &text)
{
    if (const QString wrong = remoteUrlMistake(text); !wrong.isEmpty())
        return wrong;
    RemoteUrl url;
    parseRemoteUrl(text, &url);
    const QString where = url.isUnix() ? QStringLiteral("Порт за сокетом %1").arg(url.socketPath)
                                       : QStringLiteral("Порт на другой машине");
    switch (url.kind) {
    case RemoteUrl::Rfc2217:
        return where + QStringLiteral(" (RFC 2217): настройки и линии DTR/RTS передаются серверу");
    case RemoteUrl::Telnet:
        return where + QStringLiteral(" (Telnet): такой порт не передаёт настроек, скорость, "
                                      "формат и линии DTR/RTS задаются на сервере");
    case RemoteUrl::RawTcp:
        break;
    }
    return where + (url.isUnix() ? QStringLiteral(" (поток байтов)") : QStringLiteral(" (TCP)")) +
           QStringLiteral(": такой порт не передаёт настроек, скорость, формат и линии DTR/RTS "
                          "задаются на сервере");
}

QString socketPathInFolder(const QString &text, const QString &folder)
{
    RemoteUrl url;
    const SocketScheme *scheme = socketScheme(text);
    // Not QDir::isAbsolutePath, which takes ":name" for one of Qt's resources.
    if (!scheme || !parseRemoteUrl(text, &url) || url.socketPath.startsWith(QLatin1Char('/')) ||
        folder.isEmpty())
        return text;
    return text.left(qsizetype(std::strlen(scheme->name))) +
           QDir::cleanPath(folder + QLatin1Char('/') + url.socketPath);
}

} // namespace serial
