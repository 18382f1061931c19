// SPDX-License-Identifier: GPL-3.0-or-later
// Names of ports on another machine: rfc2217://HOST:PORT (the Telnet COM-port option) and
// tcp://HOST:PORT (raw bytes), each also over TLS (rfc2217+tls://, tcp+tls://, with
// ?ca=PATH, ?cert=PATH&key=PATH and #sha256=PIN), as a ports-folder entry's link target holds them.
#pragma once

#include <QByteArray>
#include <QString>

namespace serial {

struct RemoteUrl
{
    enum Kind { Rfc2217, RawTcp };
    Kind kind = Rfc2217;
    QString host; // a name, an IPv4 address or an IPv6 address (without its brackets)
    int port = 0; // 1 to 65535
    bool tls = false;
    // Over TLS only: files as the URL names them (relative ones are the ports folder's), and
    // the SHA-256 of the server's certificate (32 bytes) when pinned.
    QString caFile;
    QString certFile;
    QString keyFile;
    QByteArray pin;
};

// Whether text has the look of a URL, right or mistyped: a word and "://", or a relative link
// target with a colon in its first part ("rfc2217:/host:1", "host:7001"). Such a link target is
// never taken for a path.
bool looksLikeUrl(const QString &text);

// The remote port text names; false, with the reason in English in *why, for anything else
// (a control character anywhere, a NUL included, is refused before any part is read).
bool parseRemoteUrl(const QString &text, RemoteUrl *url, QString *why = nullptr);

// What is wrong with text as a remote port's name and the two forms that are right, in Russian,
// for the status and the COM item; empty when text names a remote port.
QString remoteUrlMistake(const QString &text);

// What a COM item that maps to a URL says of it, under the URL, in Russian.
QString remotePortDescription(const QString &url);

} // namespace serial
