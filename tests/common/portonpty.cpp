// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/portonpty.h"

void useDevice(TCommPortDriver &port, const QString &path)
{
    port.setPort(pnCustom);
    port.setPortName(path.toLocal8Bit());
}

PortOnPty::PortOnPty()
{
    useDevice(port, pty.slavePath());
}

bool PortOnPty::open()
{
    return pty.isValid() && port.OpenPort();
}

QString PortOnPty::why() const
{
    return pty.isValid() ? port.lastErrorDetail() : pty.error();
}
