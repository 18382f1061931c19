// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a rig adapter as an operator reaches it: through the by-id link udev would make,
// and the exchange every device of the rig answers, «AT\0D» sent and OK shown.
#pragma once

#include <QString>

class BoxCatcher;
class ScopedFolderVariable;
class WindowOnPty;

// Links name in the by-id folder to tty, lets the window number the adapters and connects the
// started window at 115200 under the adapter's COM number; that number, 0 on failure.
int connectWindowByItsLink(WindowOnPty &window, ScopedFolderVariable &byId, const QString &name,
                           const QString &tty);

// The window after its adapter went away: waiting for it, as its status says, with «Разъединить»
// the way out and «Соединить» and the settings as while connected, and not spinning. False,
// with why, when it is not so within 5 s.
bool windowWaitsForItsPort(WindowOnPty &window, QString *why);
// The window after its adapter went away and stays away: waiting (windowWaitsForItsPort), a line
// sent meanwhile refused by a box and nothing of it shown, and the loss box once the quick return
// is over. False, with why, when any of it is not so.
bool windowWaitsAndTellsTheLoss(WindowOnPty &window, BoxCatcher &boxes, QString *why);
// Waits up to ms for the window to have connected again by itself, as its status says.
bool windowReconnected(WindowOnPty &window, int ms, QString *why);

// Sends «AT\0D» with «Передать» from the connected window and waits up to 5 s (the reply may
// come over several polls) for the log to show the echo and the device's OK; false, with the
// log in log, when it does not. What the device heard is the caller's to check.
bool windowSendsAt(WindowOnPty &window, QString *log);
