// SPDX-License-Identifier: GPL-3.0-or-later
// The component's port on a fresh pty pair, opened by the slave's path: the test plays the
// device on the master.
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
