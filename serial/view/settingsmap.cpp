// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/view/settingsmap.h"

#include "codec/fixedtext.h"
#include "serial/names/comdevice.h"
#include "serial/view/ordinaltext.h"

#include <array>

namespace serial {

namespace {

template <typename T, std::size_t N> T pick(const std::array<T, N> &values, int index, int fallback)
{
    if (index < 0 || index >= int(N))
        index = fallback;
    return values[std::size_t(index)];
}

constexpr std::array<TBaudRate, 15> bauds{br110,   br300,   br600,    br1200,   br2400,
                                          br4800,  br9600,  br14400,  br19200,  br38400,
                                          br56000, br57600, br115200, br128000, br256000};
constexpr std::array<TDataBits, 4> formats{db5BITS, db6BITS, db7BITS, db8BITS};
constexpr std::array<TParity, 5> parities{ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE};
constexpr std::array<TStopBits, 3> stops{sb1BITS, sb1HALFBITS, sb2BITS};
constexpr std::array<THwFlowControl, 4> hwFlows{hfNONE, hfNONERTSON, hfRTSCTS, hfNONE};
constexpr std::array<TSwFlowControl, 4> swFlows{sfNONE, sfNONE, sfNONE, sfXONXOFF};

} // namespace

void applySelectors(TCommPortDriver &port, const SelectorChoice &c)
{
    const int portIndex = c.port >= 0 && c.port < lastCom ? c.port : 0;
    port.setPortName(portNameForIndex(portIndex));
    // An item outside its list falls back to the selector's default, which the choice's own
    // defaults are.
    constexpr SelectorChoice defaults;
    port.setBaudRate(pick(bauds, c.baud, defaults.baud));
    port.setDataBits(pick(formats, c.format, defaults.format));
    port.setParity(pick(parities, c.parity, defaults.parity));
    port.setStopBits(pick(stops, c.stop, defaults.stop));
    port.setHwFlow(pick(hwFlows, c.control, defaults.control));
    port.setSwFlow(pick(swFlows, c.control, defaults.control));
}

const char *dataBitsName(TDataBits d)
{
    static const char *const names[] = {"5", "6", "7", "8"};
    return ordinalText(names, d, "?");
}

const char *parityName(TParity p)
{
    static const char *const names[] = {"N", "O", "E", "M", "S"};
    return ordinalText(names, p, "?");
}

const char *stopBitsName(TStopBits s)
{
    static const char *const names[] = {"1", "1.5", "2"};
    return ordinalText(names, s, "?");
}

const char *hwFlowName(THwFlowControl h)
{
    static const char *const names[] = {"None", "None+DTR on", "RTS/CTS"};
    return ordinalText(names, h, "?");
}

const char *swFlowName(TSwFlowControl s)
{
    static const char *const names[] = {"None", "XON/XOFF"};
    return ordinalText(names, s, "?");
}

namespace {

// The three lines of the settings port holds.
QList<QByteArray> reportLines(const TCommPortDriver &port)
{
    return {
        codec::fixedText("Соед. с портом ") + '"' + port.PortName() + '"',
        QByteArray::number(port.BaudRateValue()) + ',' + dataBitsName(port.DataBits()) + ',' +
            parityName(port.Parity()) + ',' + stopBitsName(port.StopBits()),
        QByteArray("Hw:") + hwFlowName(port.HwFlow()) + " - Sw:" + swFlowName(port.SwFlow()),
    };
}

} // namespace

QList<QByteArray> stateReport(const TCommPortDriver &port)
{
    if (!port.IsOpen())
        return {codec::fixedText("Нет соединения")};
    return reportLines(port);
}

QList<QByteArray> possibleReportLines()
{
    // Each line depends on its own selectors only: the port, the four of the format, the flow.
    QList<QByteArray> lines{codec::fixedText("Нет соединения")};
    TCommPortDriver port;
    const auto add = [&](const SelectorChoice &choice, int line) {
        applySelectors(port, choice);
        const QByteArray text = reportLines(port).at(line);
        if (!lines.contains(text))
            lines << text;
    };
    for (int i = 0; i < lastCom; ++i)
        add({.port = i}, 0);
    for (int baud = 0; baud < int(bauds.size()); ++baud)
        for (int format = 0; format < int(formats.size()); ++format)
            for (int parity = 0; parity < int(parities.size()); ++parity)
                for (int stop = 0; stop < int(stops.size()); ++stop)
                    add({.baud = baud, .format = format, .parity = parity, .stop = stop}, 1);
    for (int control = 0; control < int(hwFlows.size()); ++control)
        add({.control = control}, 2);
    return lines;
}

} // namespace serial
