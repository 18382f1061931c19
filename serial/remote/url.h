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

// What is wrong with a link target meant as a remote port's name, with what it names.
struct UrlMistake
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

// The longest socket path the kernel takes (sun_path without its NUL).
constexpr int maxSocketPath = 107;

// The remote port text names; false, with the reason in English in *why, for anything else
// (a control character anywhere, a NUL included, is refused before any part is read).
bool parseRemoteUrl(const QString &text, RemoteUrl *url, QString *why = nullptr);

// text with a relative socket path made absolute against folder, as a link's relative target
// is; any other text as it is.
QString socketPathInFolder(const QString &text, const QString &folder);

// What is wrong with text as a remote port's name; kind None when it names one. The words for
// the operator are the view's (serial/view/remoteport.h).
UrlMistake urlMistake(const QString &text);

} // namespace serial
