// SPDX-License-Identifier: GPL-3.0-or-later
// COM names on Linux: "\\.\COMn" maps to a device through the ports folder
// ($XDG_CONFIG_HOME/comterm/ports/COMn, a symbolic link), else to /dev/ttyS<n-1>.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace serial {

// The COM names the program has: COM1 to COM16.
constexpr int lastCom = 16;

// "\\.\COM" followed by index + 1: the name the port selector's item index stands for.
QByteArray portNameForIndex(int index);

// n of "\\.\COMn" (also "COMn", any case), 1 to 9999; 0 for anything else.
int comNumber(QByteArrayView portName);

// The user's home folder: $HOME when it is absolute, else the one the password database gives;
// empty when neither is.
QString homeFolder();

// $XDG_CONFIG_HOME/comterm/ports, or <home folder>/.config/comterm/ports when that variable is
// unset, empty or not absolute; empty when there is no home folder either.
QString portsFolder();

// The folder of udev's stable adapter links: $COMTERM_SERIAL_BY_ID when set and not empty, else
// /dev/serial/by-id.
QString adapterFolder();

// The entry COMn of the ports folder: the target of its link (absolute, whether or not it
// exists), the entry itself when it is no link, else what this run keeps for a folder that could
// not take the entry (see keepForThisRun, and *forThisRun); empty when there is none.
QString portsEntry(int n, bool *forThisRun = nullptr);

// Remembers COMn -> target for the current ports folder until the program ends: used when the
// folder cannot be written, so an adapter still has its number in this run.
void keepForThisRun(int n, const QString &target);

// The device a port name stands for: an absolute path or a URL as it is; "\\.\COMn" through its
// ports entry (whose target may be a URL, a socket's relative path then made absolute against the
// folder), else /dev/ttyS<n-1>. Empty for a name that is none of these. Nothing is opened.
QString deviceForPortName(QByteArrayView portName);

} // namespace serial
