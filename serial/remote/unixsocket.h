// SPDX-License-Identifier: GPL-3.0-or-later
// A connection to a Unix-domain stream socket (QEMU's and libvirt's consoles, ser2net's unix
// accepter, socat), with the reasons a connect fails told apart.
#pragma once

#include "serial/portlink.h"

#include <QString>

namespace serial {

// A non-blocking stream socket connected to path; -1, with the reason in failure, when the
// connect failed: no such socket, no socket at all, no permission, nothing listening (a socket
// its server left behind) or a server whose queue of waiting connections is full.
int connectUnixSocket(const QString &path, PortLink::Failure &failure);

} // namespace serial
