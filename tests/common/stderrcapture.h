// SPDX-License-Identifier: GPL-3.0-or-later
// StderrCapture: what the code under test writes to standard error while the capture lives
// (the descriptor itself is redirected, so plain fputs and qWarning alike are caught).
#pragma once

#include <QByteArray>
#include <QTemporaryFile>

class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Ends the capture and returns what was written.
    QByteArray text();

private:
    void restore();

    QTemporaryFile file_;
    int saved_ = -1;
};
