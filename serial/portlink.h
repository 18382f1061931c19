// SPDX-License-Identifier: GPL-3.0-or-later
// The link behind the port component: a local tty or a port on another machine. A link opens
// itself from one request and says why it could not; the component keeps the queue, the receive
// poll, the write timeout and the loss path, and a link only moves bytes and says what it holds.
#pragma once

#include "serial/porttypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstring>

namespace serial {

// The longest a wait that keeps the window alive goes without calling its wait hook, in ms: a
// send waiting for room, and a connect.
constexpr int waitSliceMs = 10;
// The time a connect to a port on another machine may take in all, in ms, unless set otherwise.
constexpr int connectTimeoutMs = 3000;

// The system's words for an errno, for the English detail of a failure or a loss.
inline QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// What an open link sets and carries, and what it learned of the far end, for what the window
// tells once a connect worked.
struct LinkFacts
{
    bool setsLine = true;         // the rate, frame and flow control are set from here
    bool drivesModemLines = true; // DTR and RTS reach the line
    bool telnet = false;          // the stream speaks Telnet (rfc2217:// or telnet://)
    bool comPortOffered = false;  // a telnet:// server asked for the COM-port option anyway
    bool speaksTelnet = false;    // a raw server (tcp://, unix:) opened with Telnet commands
    bool speaksComPort = false;   // ... and asked for the COM-port option among them
};

class PortLink
{
public:
    // What an open asks of either kind of link; each kind takes options of its own beside it
    // (TtyLink::Options, RemoteLink::Options).
    struct Request
    {
        QString device; // a device path, or a remote port's URL (serial/remote/url.h)
        PortSettings settings;
        bool dtr = true; // the modem lines once open
        bool rts = false;
    };
    // Why an open failed: the kind, an English detail, the settings the far end did not take
    // and, for Busy, the processes seen holding the device.
    struct Failure
    {
        PortError kind = PortError::None;
        QString why;
        QList<SettingField> refused;
        QList<qint64> holders;
        // For a refused certificate: the server's, as it was checked.
        TlsPeer peer;

        // The one way a failure is told: sets the kind, the detail and the settings at fault,
        // and returns false for the step that failed.
        bool set(PortError k, const QString &detail, QList<SettingField> settings = {})
        {
            kind = k;
            why = detail;
            refused = std::move(settings);
            return false;
        }
    };

    enum class Put { Taken, Full, Lost };
    // How a link ends: everything queued went out, some is dropped, or the link is gone.
    enum class End { Drained, Undrained, Lost };

    virtual ~PortLink() = default;

    // Moves what the link has received into in, up to max bytes, without waiting; false once
    // the link is gone (the bytes it still had are in in), with the reason in lostReason.
    virtual bool take(QByteArray &in, qsizetype max) = 0;
    // Bytes accepted but not yet sent; -1 once the link is gone.
    virtual int queued() = 0;
    // Hands one byte to the link.
    virtual Put put(unsigned char b) = 0;
    // Waits at most ms for the link to take bytes again after Full; false once it is gone.
    virtual bool waitWritable(int ms) = 0;
    // Asserts (on) or negates (off) a modem line; a link that has none, or refuses, does nothing.
    virtual void setModemLine(ModemLine line, bool on) = 0;
    // Lets the link go.
    virtual void close(End how) = 0;
    QString lostReason() const { return lostReason_; }
    // What the open could not make sure of, in English (a server that did not confirm the
    // purge); empty when nothing.
    QString caveat() const { return caveat_; }
    virtual LinkFacts facts() const { return {}; }
    // The server's certificate of an encrypted link, as the connect checked it.
    virtual TlsPeer tlsPeer() const { return {}; }

    // The idle path: a port that stayed quiet is not polled again until this descriptor turns
    // readable, which it must on input and on hang-up (and may on traffic that
    // carries no data: the next take reads it away, a bounded amount at a time).
    virtual int readableFd() const = 0;
    // Polls in a row that find nothing before the port goes idle: a link whose input comes in
    // bursts with gaps of a poll or more (a server forwarding what it read) asks for several,
    // so a stream does not go idle and wake again between its bursts.
    virtual int quietPollsToIdle() const = 0;
    // Whether the link holds what only further takes move, so the port must not go idle: output
    // the far end has not taken yet, or input already read from the descriptor.
    virtual bool needsPoll() const = 0;

protected:
    // Refuses, before the device is touched (its lines stay as they are), a combination of
    // settings no driver takes.
    static bool possible(const PortSettings &settings, Failure &failure)
    {
        QString why;
        SettingField which = SettingField::Rate;
        if (possibleSettings(settings, &why, &which))
            return true;
        return failure.set(PortError::SettingRefused,
                           QStringLiteral("settings refused: %1").arg(why), {which});
    }

    // Keeps the first reason: what follows a loss is its consequence.
    void lose(const QString &why)
    {
        if (lostReason_.isEmpty())
            lostReason_ = why;
    }

    QString lostReason_;
    QString caveat_;
};

} // namespace serial
