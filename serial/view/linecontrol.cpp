// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/view/linecontrol.h"

namespace serial {

int selectedLineItem(int currentIndex, bool typedOver)
{
    return typedOver ? -1 : currentIndex;
}

void applyLineItem(TCommPortDriver &port, ModemLine line, int item)
{
    if (item != 0 && item != 1)
        return;
    const bool on = item == 0; // item 0 is the positive voltage: the line asserted
    if (line == ModemLine::Dtr)
        port.SetDtrLine(on);
    else
        port.SetRtsLine(on);
}

QString lineItemToolTip(ModemLine line, int item)
{
    const QString name = line == ModemLine::Dtr ? QStringLiteral("DTR") : QStringLiteral("RTS");
    if (item == 0)
        return QStringLiteral("Линия %1 установлена (активна): на выводе +12 В").arg(name);
    if (item == 1)
        return QStringLiteral("Линия %1 снята (неактивна): на выводе −12 В").arg(name);
    return {};
}

QString lineButtonToolTip(const TCommPortDriver &port, ModemLine line)
{
    if (!port.IsOpen() || port.linkFacts().drivesModemLines)
        return {};
    return QStringLiteral("Линия %1 отсюда недоступна: этот порт передаёт только данные, а линиями "
                          "управляет сервер. Управлять ими позволяет ссылка rfc2217://.")
        .arg(line == ModemLine::Dtr ? QStringLiteral("DTR") : QStringLiteral("RTS"));
}

} // namespace serial
