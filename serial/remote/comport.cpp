// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remote/comport.h"

#include "serial/remote/telnet.h"

namespace serial::comport {

namespace tn = serial::telnet;

namespace {

Parity parityValue(TParity p)
{
    switch (p) {
    case ptNONE:
        break;
    case ptODD:
        return parityOdd;
    case ptEVEN:
        return parityEven;
    case ptMARK:
        return parityMark;
    case ptSPACE:
        return paritySpace;
    }
    return parityNone;
}

StopSize stopSizeValue(TStopBits s)
{
    switch (s) {
    case sb1BITS:
        break;
    case sb1HALFBITS:
        return stopOneAndHalf;
    case sb2BITS:
        return stopTwo;
    }
    return stopOne;
}

std::string oneByte(std::uint8_t v)
{
    return std::string(1, char(v));
}

} // namespace

std::vector<Asked> settingsCommands(const PortSettings &s)
{
    const bool hardware = s.hwFlow == hfRTSCTS;
    const bool xonXoff = !hardware && s.swFlow == sfXONXOFF;
    const Control flow = hardware ? flowHardware : xonXoff ? flowXonXoff : flowNone;
    return {
        {SettingField::Rate, tn::cpSetBaudRate, bigEndian32(std::uint32_t(s.rate))},
        {SettingField::DataBits, tn::cpSetDataSize,
         oneByte(std::uint8_t(dataBitsCount(s.dataBits)))},
        {SettingField::Parity, tn::cpSetParity, oneByte(parityValue(s.parity))},
        {SettingField::StopBits, tn::cpSetStopSize, oneByte(stopSizeValue(s.stopBits))},
        {xonXoff ? SettingField::SwFlow : SettingField::HwFlow, tn::cpSetControl, oneByte(flow)},
    };
}

bool answerTakes(const Asked &asked, const std::string &answer)
{
    if (answer.size() != asked.value.size())
        return false;
    if (asked.command != tn::cpSetBaudRate)
        return answer == asked.value;
    const auto byte = [&answer](int i) { return std::uint32_t(std::uint8_t(answer[size_t(i)])); };
    const auto wanted = [&asked](int i) {
        return std::uint32_t(std::uint8_t(asked.value[size_t(i)]));
    };
    const std::uint32_t got = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    const std::uint32_t rate = wanted(0) << 24 | wanted(1) << 16 | wanted(2) << 8 | wanted(3);
    return rateTaken(int(rate), int(got));
}

Control modemLineValue(ModemLine line, bool on)
{
    if (line == ModemLine::Dtr)
        return on ? dtrOn : dtrOff;
    return on ? rtsOn : rtsOff;
}

std::string bigEndian32(std::uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

} // namespace serial::comport
