// SPDX-License-Identifier: GPL-3.0-or-later
// Why a connect failed or a connection was lost, in Russian words an operator can act on (the
// status label's tooltip), and the one line for standard error; built from plain values.
#pragma once

#include "serial/CPDrv.h"
#include "serial/tty/lockfile.h"
#include "serial/tty/permission.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

namespace serial {

struct PortFailure
{
    PortError kind = PortError::None;
    QByteArray portName;         // as PortName holds it: "\\.\COM3", or a device path
    QString device;              // the device it mapped to; empty when it mapped to none
    QString detail;              // the component's English detail (named for IoError)
    QList<SettingField> refused; // for SettingRefused: what the driver did not take
    PortSettings asked;          // the settings the connect tried
    QStringList holders;         // for Busy: who holds the device, "1234 (picocom)", if seen
    QTime when;                  // for DeviceLost: when it was noticed
    AccessFacts access;          // for PermissionDenied: who may open the device, and who we are
    StaleLock staleLock;         // for Busy: another user's stale lock file, left where it was
    TlsPeer peer;                // for a refused certificate: the server's
    // What the system did to the device, in its own records: for NotFound and DeviceLost, a USB
    // adapter left without a tty and why; for Busy, ModemManager probing it.
    QStringList systemCauses;
    bool causeKnown = false; // the causes are of this very device, not of others plugged in
};

// The component's last failure as plain values; when is the time to give a loss.
PortFailure portFailure(const TCommPortDriver &port, QTime when = {});

// Two lines: which port and device, then the reason and what to do. Empty for PortError::None.
QString portFailureText(const PortFailure &failure);

// "comterm: \\.\COM3: <English detail>", for people who start the program from a terminal.
QByteArray portFailureLogLine(const PortFailure &failure);

} // namespace serial
