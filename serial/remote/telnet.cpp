// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remote/telnet.h"

namespace serial::telnet {

void Parser::feed(const char *bytes, std::size_t size, std::string &data,
                  std::vector<Event> &events)
{
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        switch (state_) {
        case Data:
            if (b == IAC) {
                state_ = Iac;
            } else if (nvt_ && afterCr_ && b == 0) {
                afterCr_ = false;
            } else {
                data.push_back(char(b));
                afterCr_ = b == '\r';
            }
            break;
        case Iac:
            if (b == IAC) {
                data.push_back(char(b));
                afterCr_ = false;
                state_ = Data;
            } else if (b >= WILL) {
                verb_ = b;
                state_ = Verb;
            } else if (b == SB) {
                state_ = SbOption;
            } else {
                // NOP, GA, BRK, AYT, a stray SE...: nothing the data carries.
                Event e;
                e.kind = Event::Command;
                e.option = b;
                e.dataAt = data.size();
                events.push_back(std::move(e));
                state_ = Data;
            }
            break;
        case Verb: {
            Event e;
            e.kind = verb_ == WILL   ? Event::Will
                     : verb_ == WONT ? Event::Wont
                     : verb_ == DO   ? Event::Do
                                     : Event::Dont;
            e.option = b;
            e.dataAt = data.size();
            events.push_back(std::move(e));
            state_ = Data;
            break;
        }
        case SbOption:
            sub_ = Event{};
            sub_.kind = Event::Subnegotiation;
            sub_.option = b;
            state_ = SbData;
            break;
        case SbData:
            if (b == IAC)
                state_ = SbIac;
            else if (sub_.payload.size() < maxSubnegotiation)
                sub_.payload.push_back(char(b));
            else
                sub_.overlong = true;
            break;
        case SbIac:
            if (b == IAC) {
                if (sub_.payload.size() < maxSubnegotiation)
                    sub_.payload.push_back(char(b));
                else
                    sub_.overlong = true;
                state_ = SbData;
            } else if (b == SE) {
                sub_.dataAt = data.size();
                events.push_back(std::move(sub_));
                sub_ = Event{};
                state_ = Data;
            } else {
                // IAC followed by anything but IAC or SE inside a subnegotiation is malformed:
                // the subnegotiation is dropped and the byte read as the command it would be.
                sub_ = Event{};
                state_ = Iac;
                --i;
            }
            break;
        }
    }
}

void appendData(std::string &out, std::uint8_t byte, bool nvt)
{
    out.push_back(char(byte));
    if (byte == IAC)
        out.push_back(char(byte));
    else if (nvt && byte == '\r')
        out.push_back('\0');
}

void appendNegotiation(std::string &out, std::uint8_t verb, std::uint8_t option)
{
    out.push_back(char(IAC));
    out.push_back(char(verb));
    out.push_back(char(option));
}

void appendComPort(std::string &out, std::uint8_t command, const std::string &value)
{
    out.push_back(char(IAC));
    out.push_back(char(SB));
    out.push_back(char(optComPort));
    appendData(out, command);
    for (char c : value)
        appendData(out, std::uint8_t(c));
    out.push_back(char(IAC));
    out.push_back(char(SE));
}

} // namespace serial::telnet
