// SPDX-License-Identifier: GPL-3.0-or-later
// A local tty as the port component's line: the descriptor of an exclusive open, the kernel's
// queues, and the modem-line calls.
#pragma once

#include "serial/portlink.h"

namespace serial {

class TtyLine : public PortLine
{
public:
    // Takes fd over (opened, locked and marked exclusive by the component).
    explicit TtyLine(int fd) : fd_(fd) {}
    ~TtyLine() override;

    bool take(QByteArray &in, qsizetype max) override;
    int readableFd() const override { return fd_; }
    int queued() override;
    Put put(unsigned char b) override;
    bool waitWritable(int ms) override;
    void setModemLine(ModemLines &lines, ModemLines::Line line, bool on) override;
    void close(End how) override;

private:
    int fd_;
    int sentSinceEmpty_ = 0; // bytes written since the output queue last read empty
};

} // namespace serial
