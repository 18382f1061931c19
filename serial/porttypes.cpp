// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/porttypes.h"

#include <QtGlobal>
#include <cstdlib>
#include <iterator>

namespace serial {

int baudRateValue(TBaudRate rate)
{
    static const int values[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    const int i = int(rate);
    if (i < 0 || i >= int(std::size(values)))
        return 0;
    return values[i];
}

bool rateTaken(int asked, int got)
{
    if (asked <= 0 || got <= 0)
        return false;
    return std::abs(qint64(asked) - got) * 100 < qint64(asked);
}

} // namespace serial
