// SPDX-License-Identifier: GPL-3.0-or-later
// The window's message boxes: each failure the operator is told of, in a modal box of the
// application with one OK button.
#pragma once

#include "console/linesender.h"
#include "serial/porttypes.h"

#include <QByteArray>
#include <QMessageBox>
#include <QString>

class QWidget;

// A modal box of the application with one OK button; returns when it is closed.
void showMessage(QWidget *parent, const QString &caption, const QString &text,
                 QMessageBox::Icon icon);

// Why the send field's line was not sent: it is empty or, should text ever get past the field's
// guard, holds a character outside the code page.
void showLineRefused(QWidget *parent, console::LineRefused why);

// A byte of a send found the port closed.
void showNotConnected(QWidget *parent);
// The port refused a byte; this one box speaks English.
void ShowSendFailure(QWidget *parent);
// A connect failed.
void showConnectFailure(QWidget *parent);
// The port was lost while connected and has stayed away; a port on another machine is lost with
// its server or the network rather than with a device. The window waits for it meanwhile, which
// the box says.
void showDeviceLost(QWidget *parent, serial::PortKind kind);
// A line to send while the lost port is waited for: nothing is sent, nothing kept for later.
void showSendWhileWaiting(QWidget *parent);
