// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a rig adapter as an operator reaches it: through the by-id link udev would make.
#pragma once

#include <QString>

class ScopedFolderVariable;
class WindowOnPty;

// Links name in the by-id folder to tty, lets the window number the adapters and connects the
// started window at 115200 under the adapter's COM number; that number, 0 on failure.
int connectWindowByItsLink(WindowOnPty &window, ScopedFolderVariable &byId, const QString &name,
                           const QString &tty);
