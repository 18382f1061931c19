// SPDX-License-Identifier: GPL-3.0-or-later
// The component's port on a fresh pty pair, opened by the slave's path: the test plays the
// device on the master; and the component on a COM name that maps to a remote port's URL.
#pragma once

#include "serial/CPDrv.h"
#include "tests/common/ptypair.h"

#include <QString>

// Points port at a device by its path, as the form's custom port does.
void useDevice(TCommPortDriver &port, const QString &path);

struct PortOnPty
{
    PortOnPty();

    // The pair is valid and the port opened; why() says what failed otherwise.
    bool open();
    QString why() const;

    PtyPair pty;
    TCommPortDriver port;
};

// Every byte value through the open port to the device on pty's master, 0xFF (Telnet's IAC)
// and CR NUL included, then 40 times as much back, in chunks of at most InBufSize: empty when
// every byte came through exactly, else what went wrong.
QString everyByteBothWays(TCommPortDriver &port, PtyPair &pty);

// The component on COM5, whose entry is a link to url, as an operator would make it; a connect
// may take 1500 ms.
struct RemoteCom
{
    explicit RemoteCom(const QString &url);
    ScopedPortsFolder ports;
    TCommPortDriver port;
};
