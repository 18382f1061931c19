// SPDX-License-Identifier: GPL-3.0-or-later
// A port on another machine as the port component's link: a non-blocking TCP or Unix-socket
// connection, raw, plain Telnet, or Telnet with the COM-port option (RFC 2217) whose answers are
// the settings' read-back, in the clear or over TLS.
#pragma once

#include "serial/portlink.h"
#include "serial/remote/halfopen.h"
#include "serial/remote/telnet.h"
#include "serial/remote/tls.h"
#include "serial/remote/url.h"

#include <QList>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace serial {

class RemoteLink : public PortLink
{
public:
    // What only a remote port's open takes.
    struct Options
    {
        // What a URL's relative file names (?ca=, ?cert=, ?key=) are relative to.
        QString portsFolder;
        int timeoutMs = connectTimeoutMs; // the time the whole connect may take
        // Called at least every waitSliceMs while the connect waits; false gives it up.
        std::function<bool()> waitHook;
    };

    // Connects to the URL in request.device and, for rfc2217, tells from the server's first
    // bytes whether it speaks Telnet (a raw port is refused, sent nothing), negotiates and
    // applies every setting, then sets the modem lines (the request's hook is called meanwhile, its
    // time limit is the whole connect's); null, with the reason in failure, when it did not work
    // out (nothing is left open then).
    static std::unique_ptr<RemoteLink> open(const Request &request, const Options &options,
                                            Failure &failure);
    // The same on a connection made elsewhere (a socket pair in a test or a fuzzer): the link
    // owns fd from here on, whatever the outcome; request.device gives the kind and the name.
    static std::unique_ptr<RemoteLink> attach(int fd, const Request &request,
                                              const Options &options, Failure &failure);
    ~RemoteLink() override;

    // Raw bytes one pump reads at most, whatever they decode to: the rest waits in the socket,
    // where TCP holds the server back, so a flood of commands cannot hold the caller.
    static constexpr std::size_t pumpLimit = std::size_t(64) << 10;
    // Bytes the link holds in memory: received and not taken, and on their way out.
    std::size_t buffered() const { return received_.size() + out_.size() + held_.size(); }

    bool take(QByteArray &in, qsizetype max) override;
    int queued() override;
    Put put(unsigned char b) override;
    // put queues what the socket does not take yet (needsPoll moves it on), so it never says
    // Full and nothing waits here.
    bool waitWritable(int ms) override
    {
        Q_UNUSED(ms);
        return lostReason_.isEmpty();
    }
    void setModemLine(ModemLine line, bool on) override;
    void close(End how) override;
    // The socket: readable on data, on commands and on the connection's end.
    int readableFd() const override { return fd_; }
    bool needsPoll() const override
    {
        return !out_.empty() || !received_.empty() || (tls_ && tls_->pending());
    }
    TlsPeer tlsPeer() const override { return tls_ ? tls_->peer() : TlsPeer{}; }
    // A server forwards a stream in bursts, a poll or two apart: idle after 200 ms quiet.
    int quietPollsToIdle() const override { return 4; }
    LinkFacts facts() const override;

private:
    RemoteLink(int fd, const RemoteUrl &url)
        : fd_(fd), telnet_(url.kind != RemoteUrl::RawTcp), comPort_(url.kind == RemoteUrl::Rfc2217),
          url_(url)
    {
        // Until the server agrees to BINARY, it sends as a network virtual terminal.
        parser_.setNvtReceive(telnet_);
    }

    static std::unique_ptr<RemoteLink> finish(int fd, const RemoteUrl &url, const Request &request,
                                              const Options &options, Failure &failure,
                                              std::chrono::steady_clock::time_point deadline);
    // Reads what the socket holds, at most about room bytes of data and pumpLimit raw bytes,
    // handles the commands in it and sends what waits; false once the connection is gone.
    bool pump(qsizetype room);
    bool flush();
    // recv and send, through TLS on an encrypted link.
    ssize_t receive(char *buf, std::size_t size);
    ssize_t transmit(const char *buf, std::size_t size);
    // The TLS handshake, within the connect's time limit; false with failure filled in.
    bool startTls(Failure &failure);
    void handle(const telnet::Event &e);
    void sendCommand(std::uint8_t command, const std::string &value);
    // Connect steps; each returns false with failure filled in. settle is a raw port's and a
    // plain Telnet one's; opening waits for an rfc2217 server's first bytes, sending nothing.
    bool settle(Failure &failure);
    bool opening(Failure &failure);
    bool negotiate(Failure &failure);
    bool applySettings(const Request &request, Failure &failure);
    // Both of the port's buffers purged once the settings are taken; settingsTook paces how long
    // the answer is waited for.
    bool purgeQueues(std::chrono::milliseconds settingsTook, Failure &failure);
    // Pumps until done() or the deadline; false when the connection went or the hook gave up.
    enum class Wait { Done, TimedOut, Closed, GivenUp };
    Wait waitFor(const std::function<bool()> &done);
    // A wait that ended with the connection gone or given up: true, failure filled in.
    bool interrupted(Wait w, Failure &failure) const;

    // How the server ended the connection, for a connect's reason.
    enum class Ending { Open, Closed, Reset, Failed };
    // The connection is gone: err is the errno that said so, 0 for the server's end of stream.
    void ended(int err);

    int fd_ = -1;
    Options options_;
    halfopen::Ends ends_;  // the connection's two ends, kept for a loss the server may not see
    bool telnet_ = false;  // the stream speaks Telnet
    bool comPort_ = false; // ... with the COM-port option
    // Where the server has not agreed to BINARY in a direction, that direction is a network
    // virtual terminal: a CR goes as CR NUL.
    bool sendBinary_ = false;
    bool receiveBinary_ = false;
    std::string opening_;         // the server's first raw bytes, up to telnet::openingLimit
    bool holdOutput_ = false;     // nothing goes out while the server's first bytes are awaited
    bool comPortOffered_ = false; // a plain Telnet server asked for COM-PORT-OPTION
    bool telnetWithoutComPort_ = false; // an rfc2217 server opened with Telnet, not asking it
    std::unique_ptr<tls::Session> tls_;
    RemoteUrl url_;
    telnet::Parser parser_;
    std::string received_; // data not yet taken
    std::string out_;      // wire bytes the socket has not taken yet
    std::string held_;     // data (as wire bytes) held while the server suspends output; the
                           // protocol's own commands go on meanwhile
    int heldDoubled_ = 0;  // IACs doubled in held_: the queue counts data bytes
    bool suspended_ = false;
    bool comPortAccepted_ = false;                // the server said DO COM-PORT-OPTION
    bool comPortRefused_ = false;                 // it said DONT
    std::array<std::uint8_t, 256> refusedOnce_{}; // options we declined, so a flood gets one answer
    std::array<std::string, 256> answers_{};      // the last COM-port answer per command
    std::array<bool, 256> answered_{};
    bool purgeAsked_ = false;  // our purge went out: only an answer after it counts
    std::size_t purgeCut_ = 0; // data received before the server's answer to the purge
    bool heard_ = false;       // the server sent anything at all
    bool heardTelnet_ = false; // it sent a Telnet command: the negotiation began
    Ending ending_ = Ending::Open;
    int lastError_ = 0; // the errno that ended the connection
    std::chrono::steady_clock::time_point deadline_;
};

} // namespace serial
