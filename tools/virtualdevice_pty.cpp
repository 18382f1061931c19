// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/virtualdevice_pty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>

// Fills the line settings before openpty, so the slave never exists with the default echo and line
// editing.
bool openRawPty(int &master, int &slave, QString &slavePath, QString *why)
{
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&raw, B9600);
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
        if (why)
            *why = QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        master = slave = -1;
        return false;
    }
    // F_SETFL replaces the status flags as a whole, so the current ones are read first and
    // O_NONBLOCK is added to them.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    slavePath = QString::fromLocal8Bit(name);
    return true;
}
