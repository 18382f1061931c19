// SPDX-License-Identifier: GPL-3.0-or-later
// A local tty as the port component's link: opened for exclusive use (flock, TIOCEXCL and a lock
// file), its settings applied and read back, then the kernel's queues and the modem-line calls.
#pragma once

#include "serial/portlink.h"
#include "serial/tty/lockfile.h"
#include "serial/tty/modemcalls.h"

#include <memory>

struct termios;

namespace serial {

class TtyLink : public PortLink
{
public:
    // What only a tty's open takes.
    struct Options
    {
        ModemLineCalls *modemLineCalls = nullptr; // null for the real ones
    };

    // Opens request.device, applies and reads back the settings, sets the modem lines and takes
    // the lock file; null, with the reason in failure, when any of it did not work out (nothing
    // is left open or locked then).
    static std::unique_ptr<TtyLink> open(const Request &request, const Options &options,
                                         Failure &failure);
    ~TtyLink() override;

    bool take(QByteArray &in, qsizetype max) override;
    int readableFd() const override { return fd_; }
    int queued() override;
    Put put(unsigned char b) override;
    bool waitWritable(int ms) override;
    // The kernel's queue holds everything: input wakes the descriptor, and what waits to go out
    // is the driver's, so one quiet poll is idle.
    int quietPollsToIdle() const override { return 1; }
    bool needsPoll() const override { return false; }
    void setModemLine(ModemLine line, bool on) override;
    void close(End how) override;

private:
    TtyLink(const QString &device, ModemLineCalls *lines);

    // The open's steps, in order; each returns false with failure filled in.
    bool openExclusive(Failure &failure);
    bool applySettings(const PortSettings &settings, termios &asked, Failure &failure);
    bool verifySettings(const PortSettings &settings, const termios &asked, Failure &failure);

    QString device_;
    ModemLineCalls *lines_;
    int fd_ = -1;
    bool marked_ = false;    // the tty's exclusive mark is ours to clear
    int sentSinceEmpty_ = 0; // bytes written since the output queue last read empty
    PortLockFile lockFile_;
};

} // namespace serial
