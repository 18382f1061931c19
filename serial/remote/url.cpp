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
        PlainOptions,  // a query or a fragment on a URL without TLS
        BadOption,     // a query part that is not ca=, cert= or key= with a value
        TwiceOption,   // one of them twice
        CertKeyPair,   // cert= without key= or the other way round
        BadPin,        // a fragment that is not sha256= and 64 hex digits
    };
    Kind kind = None;
    QString part; // the scheme, host or port it is about
};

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

// How an encrypted port's server is checked, in Russian.
QString tlsDescription(const RemoteUrl &url)
{
    QString text = QStringLiteral("Соединение зашифровано (TLS); сертификат сервера проверяется ");
    if (!url.pin.isEmpty())
        text +=
            QStringLiteral("по отпечатку SHA-256 из ссылки: %1").arg(tls::fingerprintText(url.pin));
    else if (!url.caFile.isEmpty())
        text += QStringLiteral("по файлу удостоверяющего центра %1 и по имени «%2»")
                    .arg(url.caFile, url.host);
    else
        text +=
            QStringLiteral("по системному хранилищу сертификатов и по имени «%1»").arg(url.host);
    if (!url.certFile.isEmpty())
        text += QStringLiteral("; сертификат клиента — %1").arg(url.certFile);
    return text;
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

Mistake mistake(Mistake::Kind kind, const QString &part = {})
{
    return {kind, part};
}

// Which of our two schemes text starts with, and what follows it; a mistake when neither.
Mistake splitScheme(const QString &text, RemoteUrl *url, QString *rest)
{
    const qsizetype sep = text.indexOf(QStringLiteral("://"));
    if (sep > 0) {
        const QString scheme = text.left(sep).toLower();
        if (!isOurScheme(scheme))
            return mistake(Mistake::UnknownScheme, scheme);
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
        return isOurScheme(word) ? mistake(Mistake::Slashes, word.toString())
                                 : mistake(Mistake::UnknownScheme, word.toString());
    return mistake(Mistake::NoScheme);
}

// Takes the fragment and the query off rest into url: a pin, a CA file, a client certificate.
Mistake splitOptions(QString *rest, RemoteUrl *url)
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
        return mistake(Mistake::PlainOptions);
    if (hash >= 0) {
        const QString prefix = QStringLiteral("sha256=");
        if (!fragment.startsWith(prefix, Qt::CaseInsensitive) ||
            !tls::parsePin(fragment.mid(prefix.size()), &url->pin))
            return mistake(Mistake::BadPin, fragment);
    }
    if (question < 0)
        return {};
    for (const QString &part : query.split(QLatin1Char('&'))) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString key = part.left(eq).toLower();
        QString value;
        if (eq <= 0 || !percentDecode(part.mid(eq + 1), &value) || value.isEmpty())
            return mistake(Mistake::BadOption, part);
        if (hasControl(value))
            return mistake(Mistake::Control);
        QString *slot = key == QLatin1String("ca")     ? &url->caFile
                        : key == QLatin1String("cert") ? &url->certFile
                        : key == QLatin1String("key")  ? &url->keyFile
                                                       : nullptr;
        if (!slot)
            return mistake(Mistake::BadOption, part);
        if (!slot->isEmpty())
            return mistake(Mistake::TwiceOption, key);
        *slot = value;
    }
    if (url->certFile.isEmpty() != url->keyFile.isEmpty())
        return mistake(Mistake::CertKeyPair);
    return {};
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
    if (const Mistake m = splitScheme(text, &u, &rest); m.kind != Mistake::None)
        return m;
    if (const Mistake m = splitOptions(&rest, &u); m.kind != Mistake::None)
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
    case Mistake::PlainOptions:
        return quoted + QStringLiteral(": ?ca=, ?cert=, ?key= and #sha256= are for +tls URLs");
    case Mistake::BadOption:
        return quoted +
               QStringLiteral(": \"%1\" is not ca=PATH, cert=PATH or key=PATH").arg(m.part);
    case Mistake::TwiceOption:
        return quoted + QStringLiteral(": %1= is given twice").arg(m.part);
    case Mistake::CertKeyPair:
        return quoted + QStringLiteral(": a client certificate needs both cert=PATH and key=PATH");
    case Mistake::BadPin:
        return quoted + QStringLiteral(": the pin must be #sha256= and 64 hex digits, in pairs "
                                       "with colons or without");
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
    case Mistake::PlainOptions:
        return QStringLiteral("«?ca=», «?cert=», «?key=» и «#sha256=» бывают только у "
                              "зашифрованных адресов (rfc2217+tls://, tcp+tls://)");
    case Mistake::BadOption:
        return QStringLiteral("«%1» — не ca=ФАЙЛ, cert=ФАЙЛ или key=ФАЙЛ").arg(m.part);
    case Mistake::TwiceOption:
        return QStringLiteral("«%1=» указан дважды").arg(m.part);
    case Mistake::CertKeyPair:
        return QStringLiteral("для сертификата клиента нужны оба файла: cert=ФАЙЛ и key=ФАЙЛ");
    case Mistake::BadPin:
        return QStringLiteral("отпечаток задаётся так: #sha256= и 64 шестнадцатеричные цифры, "
                              "парами через двоеточие или подряд");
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
    return isSchemeWord(first) && QStringView(text).mid(slash).startsWith(QLatin1String("//")) &&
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
                          "а за сокетом — unix:ПУТЬ; с шифрованием (TLS) — rfc2217+tls://, "
                          "telnet+tls:// или tcp+tls://.")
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
    QString kind;
    switch (url.kind) {
    case RemoteUrl::Rfc2217:
        kind = where + QStringLiteral(" (RFC 2217): настройки и линии DTR/RTS передаются серверу");
        break;
    case RemoteUrl::Telnet:
        kind = where + QStringLiteral(" (Telnet): такой порт не передаёт настроек, скорость, "
                                      "формат и линии DTR/RTS задаются на сервере");
        break;
    case RemoteUrl::RawTcp:
        kind = where +
               (url.isUnix() ? QStringLiteral(" (поток байтов)") : QStringLiteral(" (TCP)")) +
               QStringLiteral(": такой порт не передаёт настроек, скорость, формат и линии "
                              "DTR/RTS задаются на сервере");
        break;
    }
    if (!url.tls)
        return kind;
    return kind + QLatin1Char('.') + QLatin1Char('\n') + tlsDescription(url);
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
