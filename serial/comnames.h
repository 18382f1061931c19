// COM names on Linux: "\\.\COMn" maps to a device through the ports folder
// ($XDG_CONFIG_HOME/comterm/ports/COMn, a symbolic link), else to /dev/ttyS<n-1>.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// "\\.\COM" followed by index + 1: the name the port selector's item index stands for.
QByteArray portNameForIndex(int index);

// n of "\\.\COMn" (also "COMn", any case), 1 to 9999; 0 for anything else.
int comNumber(QByteArrayView portName);

// $XDG_CONFIG_HOME/comterm/ports, or ~/.config/comterm/ports when that variable is unset, empty
// or not absolute.
QString portsFolder();

// The device a port name stands for: an absolute path as it is; "\\.\COMn" through the ports
// folder entry COMn (the target of the link, absolute, whether or not it exists), else
// /dev/ttyS<n-1>. Empty for a name that is neither. Nothing is opened.
QString deviceForPortName(QByteArrayView portName);
