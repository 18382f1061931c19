// SPDX-License-Identifier: GPL-3.0-or-later
// The names of remote ports on any link target: a name is taken, with its parts in range, or
// refused with a reason in both languages, never both; a socket's path made absolute against a
// folder stays a socket of the same kind; TLS's files and pin only on a +tls name, a pin whole,
// a client certificate never without its key, no control character in a file's name.
#include "serial/porttypes.h"
#include "serial/remote/url.h"
#include "serial/view/remoteport.h"

#include <QFile>
#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto length = qsizetype(std::min<std::size_t>(size, 4096));
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), length);
    serial::RemoteUrl url;
    QString why;
    const bool taken = serial::parseRemoteUrl(text, &url, &why);
    const QString mistake = serial::remoteUrlMistake(text);
    if (taken != why.isEmpty() || taken != mistake.isEmpty())
        std::abort();
    if (!taken)
        return 0;
    if (serial::portKind(text) != serial::PortKind::Remote)
        std::abort();
    const auto controlFree = [](const QString &name) {
        return std::none_of(name.begin(), name.end(), [](QChar c) {
            return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
        });
    };
    if (!url.tls && (!url.caFile.isEmpty() || !url.certFile.isEmpty() || !url.keyFile.isEmpty() ||
                     !url.pin.isEmpty()))
        std::abort();
    if ((!url.pin.isEmpty() && url.pin.size() != 32) ||
        url.certFile.isEmpty() != url.keyFile.isEmpty() || !controlFree(url.caFile) ||
        !controlFree(url.certFile) || !controlFree(url.keyFile) || (url.tls && url.isUnix()))
        std::abort();
    if (url.isUnix()) {
        if (!url.host.isEmpty() || url.port != 0 ||
            QFile::encodeName(url.socketPath).size() > serial::maxSocketPath)
            std::abort();
        const QString absolute =
            serial::socketPathInFolder(text, QStringLiteral("/home/op/.config/comterm/ports"));
        serial::RemoteUrl moved;
        // Made longer it may be refused, but as what it is: never taken as another kind.
        if (serial::parseRemoteUrl(absolute, &moved) &&
            (!moved.isUnix() || moved.kind != url.kind || !moved.socketPath.startsWith('/')))
            std::abort();
    } else if (url.host.isEmpty() || url.port < 1 || url.port > 65535 ||
               !url.socketPath.isEmpty()) {
        std::abort();
    }
    return 0;
}
