// SPDX-License-Identifier: GPL-3.0-or-later
// Names of ports on another machine or behind a local socket, as a ports-folder entry's link
// target holds them: rfc2217://HOST:PORT (Telnet with the COM-port option), telnet://HOST:PORT
// (plain Telnet), tcp://HOST:PORT (raw bytes), unix:PATH (raw bytes over a Unix-domain socket)
// and rfc2217+unix:PATH, telnet+unix:PATH; and over TLS rfc2217+tls://, telnet+tls://,
// tcp+tls://, with ?ca=PATH, ?cert=PATH&key=PATH and #sha256=PIN.
#pragma once

#include <QByteArray>
#include <QString>

namespace serial {

struct RemoteUrl
{
    // What the stream speaks: Telnet with the COM-port option, raw bytes, or plain Telnet.
    enum Kind { Rfc2217, RawTcp, Telnet };
    Kind kind = Rfc2217;
    QString host; // a name, an IPv4 address or an IPv6 address (without its brackets)
    int port = 0; // 1 to 65535
    // A Unix-domain socket's path instead of host and port; relative only as written in a link
    // (the ports folder makes it absolute, see socketPathInFolder).
    QString socketPath;
    bool isUnix() const { return !socketPath.isEmpty(); }
    bool tls = false;
    // Over TLS only: files as the URL names them (relative ones are the ports folder's), and
    // the SHA-256 of the server's certificate (32 bytes) when pinned.
    QString caFile;
    QString certFile;
    QString keyFile;
    QByteArray pin;
};

// The longest socket path the kernel takes (sun_path without its NUL).
constexpr int maxSocketPath = 107;

// Whether text has the look of a URL, right or mistyped: a word and "://", or a relative link
// target with a colon in its first part ("rfc2217:/host:1", "host:7001", "unix:console.sock").
// Such a link target is never taken for a path.
bool looksLikeUrl(const QString &text);

// The remote port text names; false, with the reason in English in *why, for anything else
// (a control character anywhere, a NUL included, is refused before any part is read).
bool parseRemoteUrl(const QString &text, RemoteUrl *url, QString *why = nullptr);

// text with a relative socket path made absolute against folder, as a link's relative target
// is; any other text as it is.
QString socketPathInFolder(const QString &text, const QString &folder);

// What is wrong with text as a remote port's name and the forms that are right, in Russian,
// for the status and the COM item; empty when text names a remote port.
QString remoteUrlMistake(const QString &text);

// What a COM item that maps to a URL says of it, under the URL, in Russian: what the form
// sets and what stays on the server.
QString remotePortDescription(const QString &url);

} // namespace serial
