// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remote/url.h"

#include "serial/remote/tls.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace serial {

namespace {

bool isAsciiAlnum(QChar c)
{
    return c.unicode() < 128 && c.isLetterOrNumber();
}

// A URL scheme's shape: a letter or digit, then those and '+', '-', '.'.
bool isSchemeWord(QStringView text)
{
    if (text.isEmpty() || !isAsciiAlnum(text.front()))
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return isAsciiAlnum(c) || c == QLatin1Char('+') || c == QLatin1Char('-') ||
               c == QLatin1Char('.');
    });
}

bool isOurScheme(QStringView word)
{
    for (const char *scheme : {"rfc2217", "tcp", "telnet", "rfc2217+tls", "tcp+tls", "telnet+tls"})
        if (word.compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// %XX undone in a query value; false for a broken escape. The value is a file's name, so its
// bytes are UTF-8, as the file system takes them.
bool percentDecode(const QString &text, QString *out)
{
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8.at(i) != '%') {
            bytes += utf8.at(i);
            continue;
        }
        bool ok = false;
        const int v = i + 2 < utf8.size() ? utf8.mid(i + 1, 2).toInt(&ok, 16) : -1;
        if (!ok || !isxdigit(utf8.at(i + 1)) || !isxdigit(utf8.at(i + 2)))
            return false;
        bytes += char(v);
        i += 2;
    }
    *out = QString::fromUtf8(bytes);
    return true;
}

bool hasControl(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
    });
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

UrlMistake mistake(UrlMistake::Kind kind, const QString &part = {})
{
    return {kind, part};
}

// Which of our two schemes text starts with, and what follows it; a mistake when neither.
UrlMistake splitScheme(const QString &text, RemoteUrl *url, QString *rest)
{
    const qsizetype sep = text.indexOf(QStringLiteral("://"));
    if (sep > 0) {
        const QString scheme = text.left(sep).toLower();
        if (!isOurScheme(scheme))
            return mistake(UrlMistake::UnknownScheme, scheme);
        url->tls = scheme.endsWith(QLatin1String("+tls"));
        url->kind = scheme.startsWith(QLatin1String("tcp"))      ? RemoteUrl::RawTcp
                    : scheme.startsWith(QLatin1String("telnet")) ? RemoteUrl::Telnet
                                                                 : RemoteUrl::Rfc2217;
        *rest = text.mid(sep + 3);
        return {};
    }
    // No "://": a word of ours with a colon or slashes missing, or a host with no scheme at all.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const qsizetype end = colon < 0 ? slash : slash < 0 ? colon : std::min(colon, slash);
    const QStringView word = QStringView(text).left(end < 0 ? 0 : end);
    if (isSchemeWord(word) && (isOurScheme(word) || (colon == end && slash == colon + 1)))
        return isOurScheme(word) ? mistake(UrlMistake::Slashes, word.toString())
                                 : mistake(UrlMistake::UnknownScheme, word.toString());
    return mistake(UrlMistake::NoScheme);
}

// Takes the fragment and the query off rest into url: a pin, a CA file, a client certificate.
UrlMistake splitOptions(QString *rest, RemoteUrl *url)
{
    const qsizetype hash = rest->indexOf(QLatin1Char('#'));
    const QString fragment = hash < 0 ? QString() : rest->mid(hash + 1);
    if (hash >= 0)
        rest->truncate(hash);
    const qsizetype question = rest->indexOf(QLatin1Char('?'));
    const QString query = question < 0 ? QString() : rest->mid(question + 1);
    if (question >= 0)
        rest->truncate(question);
    if ((hash >= 0 || question >= 0) && !url->tls)
        return mistake(UrlMistake::PlainOptions);
    if (hash >= 0) {
        const QString prefix = QStringLiteral("sha256=");
        if (!fragment.startsWith(prefix, Qt::CaseInsensitive) ||
            !tls::parsePin(fragment.mid(prefix.size()), &url->pin))
            return mistake(UrlMistake::BadPin, fragment);
    }
    if (question < 0)
        return {};
    for (const QString &part : query.split(QLatin1Char('&'))) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString key = part.left(eq).toLower();
        QString value;
        if (eq <= 0 || !percentDecode(part.mid(eq + 1), &value) || value.isEmpty())
            return mistake(UrlMistake::BadOption, part);
        if (hasControl(value))
            return mistake(UrlMistake::Control);
        QString *slot = key == QLatin1String("ca")     ? &url->caFile
                        : key == QLatin1String("cert") ? &url->certFile
                        : key == QLatin1String("key")  ? &url->keyFile
                                                       : nullptr;
        if (!slot)
            return mistake(UrlMistake::BadOption, part);
        if (!slot->isEmpty())
            return mistake(UrlMistake::TwiceOption, key);
        *slot = value;
    }
    if (url->certFile.isEmpty() != url->keyFile.isEmpty())
        return mistake(UrlMistake::CertKeyPair);
    return {};
}

UrlMistake check(const QString &text, RemoteUrl *url)
{
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return mistake(UrlMistake::Control);
        if (c.isSpace())
            return mistake(UrlMistake::Space);
    }
    RemoteUrl u;
    if (const SocketScheme *scheme = socketScheme(text)) {
        QString path = text.mid(qsizetype(std::strlen(scheme->name)));
        // unix:///run/x is unix:/run/x written as a URL; unix://x/y would read x as a host.
        if (path.startsWith(QLatin1String("//"))) {
            if (!path.startsWith(QLatin1String("///")))
                return mistake(UrlMistake::SocketHost, QString::fromLatin1(scheme->name));
            path = path.mid(2);
        }
        if (path.isEmpty())
            return mistake(UrlMistake::NoPath, QString::fromLatin1(scheme->name));
        if (QFile::encodeName(path).size() > maxSocketPath)
            return mistake(UrlMistake::PathTooLong,
                           QString::number(QFile::encodeName(path).size()));
        u.kind = scheme->kind;
        u.socketPath = path;
        if (url)
            *url = u;
        return {};
    }
    QString rest;
    if (const UrlMistake m = splitScheme(text, &u, &rest); m.kind != UrlMistake::None)
        return m;
    if (const UrlMistake m = splitOptions(&rest, &u); m.kind != UrlMistake::None)
        return m;
    // A slash after the port is tolerated, as URLs often end with one.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    qsizetype colon = -1;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0 || close + 1 >= rest.size() || rest.at(close + 1) != QLatin1Char(':'))
            return mistake(UrlMistake::Ipv6Form);
        u.host = rest.mid(1, close - 1);
        if (u.host.isEmpty())
            return mistake(UrlMistake::NoHost);
        in6_addr address{};
        if (inet_pton(AF_INET6, u.host.toLatin1().constData(), &address) != 1)
            return mistake(UrlMistake::BadIpv6, u.host);
        colon = close + 1;
    } else {
        colon = rest.lastIndexOf(QLatin1Char(':'));
        u.host = colon < 0 ? rest : rest.left(colon);
        if (u.host.isEmpty())
            return mistake(UrlMistake::NoHost);
        if (u.host.contains(QLatin1Char(':')))
            return mistake(UrlMistake::Unbracketed, u.host);
        if (!validHostName(u.host))
            return mistake(UrlMistake::BadHost, u.host);
        if (colon < 0)
            return mistake(UrlMistake::NoPort);
    }
    const QString portText = rest.mid(colon + 1);
    if (portText.isEmpty())
        return mistake(UrlMistake::NoPort);
    bool ok = false;
    const int port = portText.toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535 || !portText.at(0).isDigit())
        return mistake(UrlMistake::BadPort, portText);
    u.port = port;
    if (url)
        *url = u;
    return {};
}

QString englishText(const QString &text, const UrlMistake &m)
{
    const QString quoted = QLatin1Char('"') + text + QLatin1Char('"');
    switch (m.kind) {
    case UrlMistake::None:
        return {};
    case UrlMistake::Control:
        return QStringLiteral("the URL holds a control character (a NUL or another)");
    case UrlMistake::Space:
        return quoted + QStringLiteral(" holds white space, which no URL does");
    case UrlMistake::UnknownScheme:
        return quoted + QStringLiteral(": %1 is no scheme of a remote port").arg(m.part);
    case UrlMistake::Slashes:
        return quoted + QStringLiteral(": %1: must be followed by two slashes").arg(m.part);
    case UrlMistake::SocketHost:
        return quoted + QStringLiteral(": a socket is written %1PATH or %1///PATH").arg(m.part);
    case UrlMistake::NoPath:
        return quoted + QStringLiteral(" names no socket path");
    case UrlMistake::PathTooLong:
        return quoted + QStringLiteral(": the socket path is %1 bytes long, the system takes "
                                       "at most %2")
                            .arg(m.part)
                            .arg(maxSocketPath);
    case UrlMistake::NoScheme:
        return quoted + QStringLiteral(" names no scheme");
    case UrlMistake::NoHost:
        return quoted + QStringLiteral(" names no host");
    case UrlMistake::BadHost:
        return quoted + QStringLiteral(": \"%1\" is no host name").arg(m.part);
    case UrlMistake::Unbracketed:
    case UrlMistake::Ipv6Form:
        return quoted + QStringLiteral(": an IPv6 address is written [ADDRESS]:PORT");
    case UrlMistake::BadIpv6:
        return quoted + QStringLiteral(": %1 is no IPv6 address").arg(m.part);
    case UrlMistake::NoPort:
        return quoted + QStringLiteral(" names no port (HOST:PORT)");
    case UrlMistake::BadPort:
        return quoted + QStringLiteral(": the port must be a number from 1 to 65535");
    case UrlMistake::PlainOptions:
        return quoted + QStringLiteral(": ?ca=, ?cert=, ?key= and #sha256= are for +tls URLs");
    case UrlMistake::BadOption:
        return quoted +
               QStringLiteral(": \"%1\" is not ca=PATH, cert=PATH or key=PATH").arg(m.part);
    case UrlMistake::TwiceOption:
        return quoted + QStringLiteral(": %1= is given twice").arg(m.part);
    case UrlMistake::CertKeyPair:
        return quoted + QStringLiteral(": a client certificate needs both cert=PATH and key=PATH");
    case UrlMistake::BadPin:
        return quoted + QStringLiteral(": the pin must be #sha256= and 64 hex digits, in pairs "
                                       "with colons or without");
    }
    return {};
}

} // namespace

bool parseRemoteUrl(const QString &text, RemoteUrl *url, QString *why)
{
    const UrlMistake m = check(text, url);
    if (m.kind == UrlMistake::None)
        return true;
    if (why)
        *why = englishText(text, m);
    return false;
}

UrlMistake urlMistake(const QString &text)
{
    return check(text, nullptr);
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
