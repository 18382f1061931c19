// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remote/unixsocket.h"

#include "serial/remote/url.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace serial {

namespace {

// A descriptor's way of failing: -1, the reason told as every failure is.
int fail(PortLink::Failure &failure, PortError kind, const QString &why)
{
    failure.set(kind, why);
    return -1;
}

} // namespace

int connectUnixSocket(const QString &path, PortLink::Failure &failure)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || name.size() > maxSocketPath || name.contains('\0'))
        return fail(failure, PortError::BadName,
                    QStringLiteral("\"%1\" is no socket path the system takes (1 to %2 bytes)")
                        .arg(path)
                        .arg(maxSocketPath));
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(failure, PortError::IoError,
                    QStringLiteral("cannot make a socket: %1").arg(errnoText(errno)));
    // A Unix socket's connect does not wait: it is made, or refused, at once.
    int err = 0;
    do
        err = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
                  ? 0
                  : errno;
    while (err == EINTR);
    if (err == 0)
        return fd;
    ::close(fd);
    struct stat st
    {
    };
    const bool exists = ::stat(name.constData(), &st) == 0;
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return fail(failure, PortError::NotFound,
                    QStringLiteral("there is no socket %1 (%2): its server may not be running")
                        .arg(path, errnoText(err)));
    case EACCES:
    case EPERM:
        return fail(failure, PortError::PermissionDenied,
                    QStringLiteral("no permission to connect to the socket %1 (it takes write "
                                   "permission on the socket and search on its folders)")
                        .arg(path));
    case ECONNREFUSED:
        // The kernel says the same of a file that is no socket and of a socket nobody listens on.
        if (exists && !S_ISSOCK(st.st_mode))
            return fail(failure, PortError::NotASocket,
                        QStringLiteral("%1 is no socket but a %2")
                            .arg(path, S_ISDIR(st.st_mode)    ? QStringLiteral("folder")
                                       : S_ISCHR(st.st_mode)  ? QStringLiteral("character device")
                                       : S_ISFIFO(st.st_mode) ? QStringLiteral("named pipe")
                                                              : QStringLiteral("file")));
        return fail(failure, PortError::ConnectionRefused,
                    QStringLiteral("nothing listens on the socket %1 (a server that ended may "
                                   "have left it behind)")
                        .arg(path));
    case EPROTOTYPE:
        return fail(failure, PortError::NotASocket,
                    QStringLiteral("%1 is a socket of another type (datagrams or packets), not a "
                                   "stream")
                        .arg(path));
    case EAGAIN:
        return fail(failure, PortError::Busy,
                    QStringLiteral("the server on the socket %1 takes no more connections now "
                                   "(its queue of waiting ones is full)")
                        .arg(path));
    default:
        return fail(
            failure, PortError::IoError,
            QStringLiteral("cannot connect to the socket %1: %2").arg(path, errnoText(err)));
    }
}

} // namespace serial
