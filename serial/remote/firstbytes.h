// SPDX-License-Identifier: GPL-3.0-or-later
// What a server is, told from the first bytes it sends before the client says anything: a
// Telnet server opens with its option requests (and, serving RFC 2217, asks for the COM-port
// option), a raw port's first bytes are the device's.
#pragma once

#include <cstddef>
#include <string_view>

namespace serial::telnet {

enum class Opening {
    Undecided,     // nothing yet, or a Telnet command cut short
    NotTelnet,     // data first: a raw port (a board's banner, a stream)
    Telnet,        // a Telnet command first, and no word of the COM-port option
    TelnetComPort, // a Telnet command first, and DO or WILL COM-PORT-OPTION among them
};

// Looks at no more than this of the opening: a server's requests fit in far less.
constexpr std::size_t openingLimit = 512;

// The opening as far as first (the server's first bytes, in order) tells. Once it says
// NotTelnet, Telnet or TelnetComPort, more bytes never make it Undecided or NotTelnet again,
// and TelnetComPort stays.
Opening classifyOpening(std::string_view first);

} // namespace serial::telnet
