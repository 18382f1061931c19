// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/view/remoteport.h"

#include "serial/remote/tls.h"
#include "serial/remote/url.h"

namespace serial {

namespace {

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

QString mistakeText(const UrlMistake &m)
{
    switch (m.kind) {
    case UrlMistake::None:
        return {};
    case UrlMistake::Control:
        return QStringLiteral("в ней управляющий символ (нулевой байт или другой), каких в адресе "
                              "не бывает");
    case UrlMistake::Space:
        return QStringLiteral("в ней пробел, а в адресе пробелов не бывает");
    case UrlMistake::UnknownScheme:
        return QStringLiteral("схема «%1://» не поддерживается").arg(m.part);
    case UrlMistake::Slashes:
        return QStringLiteral("после «%1:» нужны две косые черты").arg(m.part);
    case UrlMistake::SocketHost:
        return QStringLiteral("у сокета нет имени машины: путь пишется сразу после «%1» "
                              "(%1/run/console.sock) или после трёх косых черт")
            .arg(m.part);
    case UrlMistake::NoPath:
        return QStringLiteral("после «%1» не указан путь к сокету").arg(m.part);
    case UrlMistake::PathTooLong:
        return QStringLiteral("путь к сокету длиной %1 байт, а система принимает не длиннее %2")
            .arg(m.part)
            .arg(maxSocketPath);
    case UrlMistake::NoScheme:
        return QStringLiteral("не указана схема (rfc2217://, telnet:// или tcp://) перед именем "
                              "машины");
    case UrlMistake::NoHost:
        return QStringLiteral("не указано имя машины");
    case UrlMistake::BadHost:
        return QStringLiteral("«%1» — не имя машины (в имени латинские буквы, цифры, «-» и «_», "
                              "части через точку)")
            .arg(m.part);
    case UrlMistake::Unbracketed:
        return QStringLiteral("адрес IPv6 пишется в квадратных скобках: [%1]:ПОРТ").arg(m.part);
    case UrlMistake::Ipv6Form:
        return QStringLiteral("адрес IPv6 пишется в квадратных скобках, за ними двоеточие и порт: "
                              "[АДРЕС]:ПОРТ");
    case UrlMistake::BadIpv6:
        return QStringLiteral("«%1» — не адрес IPv6").arg(m.part);
    case UrlMistake::NoPort:
        return QStringLiteral("не указан сетевой порт, двоеточие и номер после имени машины");
    case UrlMistake::BadPort:
        return QStringLiteral("сетевой порт «%1» — не число от 1 до 65535").arg(m.part);
    case UrlMistake::PlainOptions:
        return QStringLiteral("«?ca=», «?cert=», «?key=» и «#sha256=» бывают только у "
                              "зашифрованных адресов (rfc2217+tls://, tcp+tls://)");
    case UrlMistake::BadOption:
        return QStringLiteral("«%1» — не ca=ФАЙЛ, cert=ФАЙЛ или key=ФАЙЛ").arg(m.part);
    case UrlMistake::TwiceOption:
        return QStringLiteral("«%1=» указан дважды").arg(m.part);
    case UrlMistake::CertKeyPair:
        return QStringLiteral("для сертификата клиента нужны оба файла: cert=ФАЙЛ и key=ФАЙЛ");
    case UrlMistake::BadPin:
        return QStringLiteral("отпечаток задаётся так: #sha256= и 64 шестнадцатеричные цифры, "
                              "парами через двоеточие или подряд");
    }
    return {};
}

} // namespace

QString remoteUrlMistake(const QString &text)
{
    const UrlMistake m = urlMistake(text);
    if (m.kind == UrlMistake::None)
        return {};
    return QStringLiteral("Неверная ссылка: %1. Порт на другой машине задаётся так: "
                          "rfc2217://ИМЯ:ПОРТ, telnet://ИМЯ:ПОРТ или tcp://ИМЯ:ПОРТ, "
                          "а за сокетом — unix:ПУТЬ; с шифрованием (TLS) — rfc2217+tls://, "
                          "telnet+tls:// или tcp+tls://.")
        .arg(mistakeText(m));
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

} // namespace serial
