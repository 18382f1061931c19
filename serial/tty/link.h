// SPDX-License-Identifier: GPL-3.0-or-later
// A local tty as the port component's link: opened for exclusive use (flock, TIOCEXCL and a lock
// file), its settings applied and read back, then the kernel's queues and the modem-line calls.
#pragma once

#include "serial/names/portlock.h"
#include "serial/portlink.h"

#include <memory>

struct termios;

namespace serial {

// The real modem-line calls, used unless a test installs its own.
class IoctlModemLines : public ModemLines
{
public:
    bool setLine(int fd, Line line, bool on) override;
};

class TtyLink : public PortLink
{
public:
    // Opens request.device, applies and reads back the settings, sets the modem lines and takes
    // the lock file; null, with the reason in failure, when any of it did not work out (nothing
    // is left open or locked then).
    static std::unique_ptr<TtyLink> open(const Request &request, Failure &failure);
    ~TtyLink() override;

    bool take(QByteArray &in, qsizetype max) override;
    int readableFd() const override { return fd_; }
    int queued() override;
    Put put(unsigned char b) override;
    bool waitWritable(int ms) override;
    void setModemLine(ModemLines::Line line, bool on) override;
    void close(End how) override;

private:
    TtyLink(const QString &device, ModemLines *lines);

    // The open's steps, in order; each returns false with failure filled in.
    bool openExclusive(Failure &failure);
    bool applySettings(const PortSettings &settings, termios &asked, Failure &failure);
    bool verifySettings(const PortSettings &settings, const termios &asked, Failure &failure);
    bool fail(Failure &failure, PortError kind, const QString &why,
              QList<PortSetting> refused = {}) const;

    QString device_;
    ModemLines *lines_;
    int fd_ = -1;
    bool marked_ = false;    // the tty's exclusive mark is ours to clear
    int sentSinceEmpty_ = 0; // bytes written since the output queue last read empty
    PortLockFile lockFile_;
};

} // namespace serial
