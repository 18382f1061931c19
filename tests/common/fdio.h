// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing a non-blocking descriptor (a pty master, a serial port) from a test while
// the code under test keeps running: every wait handles Qt events, so its timers still fire.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Handles pending Qt events, then waits up to ms for events (poll's) on fd.
void waitOn(int fd, short events, int ms);
// Reads until count bytes came or timeoutMs passed; returns what came.
QByteArray readFromFd(int fd, qsizetype count, int timeoutMs);
// Reads everything that arrives until the line has been quiet for quietMs (or timeoutMs passed).
QByteArray readFromFdUntilQuiet(int fd, int quietMs, int timeoutMs);
// Writes all of data, waiting for room up to timeoutMs; false if not all of it went.
bool writeToFd(int fd, QByteArrayView data, int timeoutMs);
