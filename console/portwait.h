// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting for a lost port to come back, at no cost while it stays away: a local port is tried
// again when the folders on the way to its device change (inotify), a port on another machine
// after a backoff of 1 s doubling to 30 s; a try reopens it as it was
// (TCommPortDriver::ReopenPort).
#pragma once

#include <QDateTime>
#include <QObject>
#include <functional>

class QTimer;
class TCommPortDriver;

namespace serial {
class PortWatch;
}

namespace console {

class PortWait : public QObject
{
    Q_OBJECT
public:
    // What a try came to; NotNow: the window is busy (a send, a box's own wait), try again soon.
    enum class Try { Opened, Failed, NotNow };
    // A device that is back within this long was a board's own reset, no loss to be boxed.
    static constexpr int quickReturnMs = 3000;

    // attempt reopens the port (the window runs it with its input held).
    PortWait(TCommPortDriver &port, std::function<Try()> attempt, QObject *parent = nullptr);
    ~PortWait() override;

    // The port was just lost: wait for it.
    void start();
    // The operator ends the wait: nothing more is tried.
    void stop();
    bool waiting() const { return waiting_; }
    QDateTime since() const { return since_; }
    // The step after a failed try of a remote port (or a busy local one): first, then doubled
    // up to longest (ms).
    void setBackoff(int firstMs, int longestMs);
    // The time to the next try of a remote port; -1 when none is due.
    int nextTryMs() const;
    int tries() const { return tries_; }

signals:
    // The port is open again, away for awayMs.
    void reconnected(qint64 awayMs);
    // A try failed; the port's lastErrorKind and lastErrorDetail say why. For a local port the
    // device was there, so it came back but could not be opened.
    void tryFailed();
    // quickReturnMs passed and it is still away; told once a wait.
    void staysAway();

private:
    bool remote() const { return remote_; }
    void tryNow();
    void scheduleRetry();

    TCommPortDriver &port_;
    std::function<Try()> attempt_;
    serial::PortWatch *watch_;
    QTimer *retry_;    // the remote backoff, or a try the window could not take yet
    QTimer *quickEnd_; // the end of a quick return
    bool waiting_ = false;
    bool remote_ = false;
    bool trying_ = false;
    int firstMs_ = 1000;
    int longestMs_ = 30000;
    int stepMs_ = 1000;
    int tries_ = 0;
    QDateTime since_;
};

} // namespace console
