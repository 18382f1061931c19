// SPDX-License-Identifier: GPL-3.0-or-later
// RFC 2217's values for the settings, the modem lines and the purge, and the settings as the
// COM-PORT-OPTION commands that ask them, with what makes an answer a read-back of the asked: pure,
// so a table test covers every value, as tty/settings does for termios.
#pragma once

#include "serial/porttypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace serial::comport {

// SET-PARITY's values.
enum Parity : std::uint8_t {
    parityNone = 1,
    parityOdd = 2,
    parityEven = 3,
    parityMark = 4,
    paritySpace = 5
};
// SET-STOPSIZE's values.
enum StopSize : std::uint8_t { stopOne = 1, stopTwo = 2, stopOneAndHalf = 3 };
// SET-CONTROL's values: the outbound flow control, and the DTR and RTS lines.
enum Control : std::uint8_t {
    flowNone = 1,
    flowXonXoff = 2,
    flowHardware = 3,
    dtrOn = 8,
    dtrOff = 9,
    rtsOn = 11,
    rtsOff = 12,
};
// PURGE-DATA's values.
enum Purge : std::uint8_t { purgeReceive = 1, purgeTransmit = 2, purgeBoth = 3 };

// One setting as the COM-port command that asks it (telnet::ComPortCommand) and its value.
struct Asked
{
    SettingField setting;
    std::uint8_t command;
    std::string value;
};

// The commands that ask every one of settings, in the order they go out: rate, data size,
// parity, stop size, flow control (hardware flow wins over XON/XOFF where both are asked, as the
// protocol has one value for both). The settings are ones possibleSettings took.
std::vector<Asked> settingsCommands(const PortSettings &settings);

// Whether the server's answer to asked says the setting was taken: the same value, but for the
// rate, which a server may report rounded as a driver does (rateTaken).
bool answerTakes(const Asked &asked, const std::string &answer);

// SET-CONTROL's value that asserts (on) or negates (off) line.
Control modemLineValue(ModemLine line, bool on);

// A 32-bit value as the protocol writes it, most significant byte first.
std::string bigEndian32(std::uint32_t v);

} // namespace serial::comport
