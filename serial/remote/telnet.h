// SPDX-License-Identifier: GPL-3.0-or-later
// The Telnet stream of a remote port (RFC 854, with the COM-port option of RFC 2217): an
// incremental receive parser that splits data from commands in bounded memory, and the encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace serial::telnet {

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t optBinary = 0, optEcho = 1, optSuppressGoAhead = 3, optComPort = 44;

// RFC 2217 commands, as the client sends them; the server answers with the same plus 100.
enum ComPortCommand : std::uint8_t {
    cpSignature = 0,
    cpSetBaudRate = 1,
    cpSetDataSize = 2,
    cpSetParity = 3,
    cpSetStopSize = 4,
    cpSetControl = 5,
    cpNotifyLineState = 6,
    cpNotifyModemState = 7,
    cpFlowControlSuspend = 8,
    cpFlowControlResume = 9,
    cpSetLineStateMask = 10,
    cpSetModemStateMask = 11,
    cpPurgeData = 12,
};
constexpr std::uint8_t serverReply = 100;

// Subnegotiations longer than this are consumed but not kept: the COM-port answers hold at
// most five bytes, and a server's signature text is of no use to the component. So one that
// never ends costs no memory either.
constexpr std::size_t maxSubnegotiation = 64;

struct Event
{
    enum Kind : std::uint8_t { Will, Wont, Do, Dont, Subnegotiation, Command };
    Kind kind = Command;
    std::uint8_t option = 0; // the option; for Command, the command byte after IAC
    bool overlong = false;   // a subnegotiation cut at maxSubnegotiation
    std::string payload;     // a subnegotiation's bytes after the option, IAC IAC undone
    std::size_t dataAt = 0;  // the size of the data string when the event ended: what came
                             // before it in the stream and what after
};

class Parser
{
public:
    // Consumes size bytes from the server: data bytes are appended to data, commands and
    // subnegotiations to events. Any split of the stream across calls gives the same result.
    void feed(const char *bytes, std::size_t size, std::string &data, std::vector<Event> &events);
    // The server sends as a network virtual terminal (it has not agreed to BINARY): a CR it
    // sends is followed by LF or NUL, and that NUL is no data.
    void setNvtReceive(bool on) { nvt_ = on; }
    // Inside a command or subnegotiation whose end has not come yet.
    bool midCommand() const { return state_ != Data; }

private:
    enum State : std::uint8_t { Data, Iac, Verb, SbOption, SbData, SbIac };
    State state_ = Data;
    bool nvt_ = false;
    bool afterCr_ = false; // the last data byte was a CR
    std::uint8_t verb_ = 0;
    Event sub_;
};

// A data byte as it goes on the wire: IAC doubled, and where the server has not agreed to
// BINARY (nvt), a CR followed by NUL, which the server drops again; so any next byte, LF
// included, keeps its meaning.
void appendData(std::string &out, std::uint8_t byte, bool nvt = false);
// IAC verb option.
void appendNegotiation(std::string &out, std::uint8_t verb, std::uint8_t option);
// IAC SB COM-PORT-OPTION command value IAC SE, IAC in the value doubled.
void appendComPort(std::string &out, std::uint8_t command, const std::string &value);

} // namespace serial::telnet
