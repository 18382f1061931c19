// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/view/linecontrol.h"

namespace serial {

int selectedLineItem(int currentIndex, bool typedOver)
{
    return typedOver ? -1 : currentIndex;
}

void applyLineItem(TCommPortDriver &port, ModemLines::Line line, int item)
{
    if (item != 0 && item != 1)
        return;
    const bool on = item == 0; // item 0 is the positive voltage: the line asserted
    if (line == ModemLines::DTR)
        port.SetDtrLine(on);
    else
        port.SetRtsLine(on);
}

QString lineItemToolTip(ModemLines::Line line, int item)
{
    const QString name = line == ModemLines::DTR ? QStringLiteral("DTR") : QStringLiteral("RTS");
    if (item == 0)
        return QStringLiteral("Линия %1 установлена (активна): на выводе +12 В").arg(name);
    if (item == 1)
        return QStringLiteral("Линия %1 снята (неактивна): на выводе −12 В").arg(name);
    return {};
}

QString lineAppliedText(ModemLines::Line line, int item, bool portOpen)
{
    const QString name = line == ModemLines::DTR ? QStringLiteral("DTR") : QStringLiteral("RTS");
    if (!portOpen)
        return QStringLiteral("%1 не изменена: нет соединения").arg(name);
    if (item == 0)
        return QStringLiteral("%1 установлена, +12 В").arg(name);
    if (item == 1)
        return QStringLiteral("%1 снята, −12 В").arg(name);
    return QStringLiteral("%1 не изменена: пункт не выбран").arg(name);
}

} // namespace serial
