// SPDX-License-Identifier: GPL-3.0-or-later
// Names of ports on another machine: rfc2217://HOST:PORT (the Telnet COM-port option) and
// tcp://HOST:PORT (raw bytes), as a ports-folder entry's link target holds them.
#pragma once

#include <QString>

namespace serial {

struct RemoteUrl
{
    enum Kind { Rfc2217, RawTcp };
    Kind kind = Rfc2217;
    QString host; // a name, an IPv4 address or an IPv6 address (without its brackets)
    int port = 0; // 1 to 65535
};

// Whether text has the look of a URL (letters, then "://"): such a link target is never a path.
bool looksLikeUrl(const QString &text);

// The remote port text names; false, with the reason in English in *why, for anything else.
bool parseRemoteUrl(const QString &text, RemoteUrl *url, QString *why = nullptr);

// What a COM item that maps to a URL says of it, under the URL, in Russian.
QString remotePortDescription(const QString &url);

} // namespace serial
