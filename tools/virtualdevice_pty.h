// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a raw pseudo-terminal pair, shared by the virtual device and the test fixtures.
#pragma once

#include <QString>

// Opens a pty pair already set raw at 9600 baud with CLOCAL|CREAD (termios calls on a master
// act on its slave, so this is done before anyone opens the slave), both ends close-on-exec and
// the master non-blocking. False with why filled on failure; master and slave are then -1.
bool openRawPty(int &master, int &slave, QString &slavePath, QString *why);
