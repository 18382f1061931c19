// SPDX-License-Identifier: GPL-3.0-or-later
// The line behind the port component: a local tty or a port on another machine. The component
// keeps the queue, the receive poll, the write timeout and the loss path; a line only moves
// bytes and says what it holds.
#pragma once

#include "serial/porttypes.h"

#include <QByteArray>
#include <QString>
#include <cstring>

namespace serial {

// The system's words for an errno, for the English detail of a failure or a loss.
inline QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

class PortLine
{
public:
    enum class Put { Taken, Full, Lost };
    // How a line ends: everything queued went out, some is dropped, or the line is gone.
    enum class End { Drained, Undrained, Lost };

    virtual ~PortLine() = default;

    // Moves what the line has received into in, up to max bytes, without waiting; false once
    // the line is gone (the bytes it still had are in in), with the reason in lostReason.
    virtual bool take(QByteArray &in, qsizetype max) = 0;
    // Bytes accepted but not yet sent; -1 once the line is gone.
    virtual int queued() = 0;
    // Hands one byte to the line.
    virtual Put put(unsigned char b) = 0;
    // Waits at most ms for the line to take bytes again after Full; false once it is gone.
    // Asked only of a line whose put can say Full.
    virtual bool waitWritable(int ms)
    {
        Q_UNUSED(ms);
        return true;
    }
    virtual void setModemLine(ModemLines &lines, ModemLines::Line line, bool on) = 0;
    // Lets the line go.
    virtual void close(End how) = 0;
    QString lostReason() const { return lostReason_; }
    // A descriptor that turns readable when the line has input or hangs up, so an idle port
    // need not be polled; -1 if only a poll can tell.
    virtual int readableFd() const { return -1; }

protected:
    // Keeps the first reason: what follows a loss is its consequence.
    void lose(const QString &why)
    {
        if (lostReason_.isEmpty())
            lostReason_ = why;
    }

    QString lostReason_;
};

} // namespace serial
