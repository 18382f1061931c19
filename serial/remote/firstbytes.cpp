// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remote/firstbytes.h"

#include "serial/remote/telnet.h"

#include <string>
#include <vector>

namespace serial::telnet {

Opening classifyOpening(std::string_view first)
{
    if (first.empty())
        return Opening::Undecided;
    if (std::uint8_t(first[0]) != IAC)
        return Opening::NotTelnet;
    if (first.size() < 2)
        return Opening::Undecided;
    // IAC IAC is a data byte 0xFF, and IAC before a byte that is no command is no Telnet at
    // all: a server opens with a command. A verb and SB need their option too.
    const auto command = std::uint8_t(first[1]);
    if (command < SE || command == IAC)
        return Opening::NotTelnet;
    if ((command >= WILL || command == SB) && first.size() < 3)
        return Opening::Undecided;
    first = first.substr(0, openingLimit);
    Parser parser;
    std::string data;
    std::vector<Event> events;
    parser.feed(first.data(), first.size(), data, events);
    for (const Event &e : events)
        if ((e.kind == Event::Do || e.kind == Event::Will) && e.option == optComPort)
            return Opening::TelnetComPort;
    return Opening::Telnet;
}

} // namespace serial::telnet
