// SPDX-License-Identifier: GPL-3.0-or-later
// A remote-port server on 127.0.0.1 that misbehaves as a broken or malicious peer may: floods
// of commands or junk, data right behind the answer to the purge, a stream from the first
// moment, wrong answers, answers byte by byte, a close or a reset at a chosen moment. It runs on
// a thread of its own, as the connect it serves holds the test's thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

class HostileServer
{
public:
    enum class Mode {
        Honest,                // answers each COM-port command with the value asked
        NopFlood,              // IAC NOP without end
        OptionFlood,           // requests for ever other options (DO, WILL, DONT, WONT)
        HugeSubnegotiations,   // subnegotiations of a megabyte each, one after another
        EndlessSubnegotiation, // one subnegotiation that never ends
        Stream,                // DO COM-PORT-OPTION, then a sequence of data (stream()) from
                               // the first moment on
        FfData,                // 100,000 data bytes 0xFF then "END", with the purge's answer
        Banner,                // a board's banner in the same write as the purge's answer
        WrongValues,           // every setting answered with another value
        Trickle,               // every byte of every answer alone, 2 ms apart
        CloseAtOnce,           // accepts and closes without a word
        BusyWords,             // "Port already in use", then closes (as ser2net does)
        CloseInNegotiation,    // says DO COM-PORT-OPTION, then closes
        ResetInNegotiation,    // says DO COM-PORT-OPTION, then resets (RST)
        SuspendInNegotiation,  // FLOWCONTROL-SUSPEND right after DO COM-PORT-OPTION
        EarlyPurgeAnswer,      // "STALE1" with DO COM-PORT-OPTION; with the rate's answer one to
                               // a purge nobody asked for yet, then "STALE2"; at the client's
                               // purge its answer, then "FRESH"
        NoPurgeAnswer,         // "STALE" with DO COM-PORT-OPTION; answers all but the purge, and
                               // sends "AFTER" once the purge came
        SlowSettings,          // the negotiation at once, the settings' answers a byte a second
    };
    // When a flood starts: from the first byte, answering nothing, or once the connect is done
    // (after the answer to the purge). It lasts floodMs at most, so that a client that cannot
    // get out of it fails a test rather than hangs it; a connected client then gets "END".
    enum class Start { FirstByte, Connected };
    explicit HostileServer(Mode mode, Start start = Start::Connected, int floodMs = 8000);
    ~HostileServer();
    HostileServer(const HostileServer &) = delete;
    HostileServer &operator=(const HostileServer &) = delete;

    int port() const { return port_; }
    QString url() const;
    // The sequence of Mode::Stream from index from: no run of 512 bytes of it comes again
    // within 16 MiB, so a piece lost shows.
    static QByteArray stream(qint64 from, qint64 size);
    // For Mode::Stream: the index of the first byte sent after the answer to the purge; -1
    // before it went.
    qint64 streamAtPurge() const { return streamAtPurge_; }
    // The data bytes the client sent (IAC IAC undone), and raw bytes sent meanwhile.
    QByteArray data() const;
    qint64 rawSent() const { return rawSent_; }
    bool flooding() const { return flooding_; }
    // Connections accepted so far.
    int accepted() const { return accepted_; }
    // Sends a COM-port command of the server's (its code plus 100) on the open connection.
    void sendComPort(int command);

private:
    void run();
    void serve(int client);

    Mode mode_;
    Start start_;
    int floodMs_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> flooding_{false};
    std::atomic<int> accepted_{0};
    std::atomic<qint64> streamAtPurge_{-1};
    std::atomic<qint64> rawSent_{0};
    mutable std::mutex mutex_;
    QByteArray data_;
    std::string inject_; // wire bytes a test asks to send
    std::thread thread_;
};
