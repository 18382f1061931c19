// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/view/comitem.h"

#include "serial/names/comnames.h"
#include "serial/porttypes.h"
#include "serial/view/remoteport.h"

#include <QStringList>

namespace serial {

namespace {

QString connectedText(const ComItem &item)
{
    return item.plugged.isEmpty() ? QStringLiteral("Подключён")
                                  : QStringLiteral("Подключён ") + item.plugged;
}

} // namespace

QString comItemDescription(const ComMap &map, int index)
{
    if (index < 0 || index >= map.items.size())
        return QString();
    const ComItem &item = map.items.at(index);
    const bool present = !item.device.isEmpty();
    QStringList lines;
    if (portKind(item.target) == PortKind::Remote) {
        lines << item.target << remotePortDescription(item.target);
    } else if (!item.adapter.isEmpty() || !item.usbPort.isEmpty()) {
        lines << (present ? item.device : item.target);
        if (!item.adapter.isEmpty())
            lines << QStringLiteral("Адаптер ") + item.adapter;
        if (!item.usbPort.isEmpty())
            lines << QStringLiteral("USB-порт ") + item.usbPort
                  << QStringLiteral("Номер закреплён за USB-портом: адаптер в другом порту "
                                    "получит другой номер");
        if (item.sharedName)
            lines << QStringLiteral("У адаптера нет серийного номера: это имя носят все такие "
                                    "адаптеры, и номер ведёт к тому, которому его дал udev")
                  << QStringLiteral("Чтобы номер держался USB-порта, удалите запись COM%1 в "
                                    "папке портов")
                         .arg(item.com);
        lines << item.facts << (present ? connectedText(item) : QStringLiteral("Не подключён"));
    } else {
        lines << (present && item.device != item.target
                      ? item.target + QStringLiteral(" → ") + item.device
                      : item.target)
              << item.facts
              << (present ? (item.plugged.isEmpty() ? QStringLiteral("Устройство есть")
                                                    : connectedText(item))
                          : QStringLiteral("Устройства нет"));
    }
    lines << item.warnings;
    // Adapters without a tty that no item leads to: on the absent adapters' items, where the
    // operator looks for them, and on the number a new adapter would get, whatever that number
    // leads to now (a PC's /dev/ttyS2 is there with no UART behind it).
    const bool adapterItem = !item.adapter.isEmpty() || !item.usbPort.isEmpty();
    if ((!present && adapterItem && item.warnings.isEmpty()) || item.com == map.nextFree)
        lines << map.untied;
    if (item.forThisRun)
        lines << QStringLiteral("Номер действует до выхода из программы: "
                                "в папку портов нельзя записать");
    if (item.com == lastCom && !map.unnumbered.isEmpty()) {
        // A few names and the count: a tooltip has no room for a long list.
        constexpr qsizetype named = 3;
        QString left = map.unnumbered.mid(0, named).join(QStringLiteral(", "));
        if (map.unnumbered.size() > named)
            left += QStringLiteral(" и ещё %1").arg(map.unnumbered.size() - named);
        lines << QStringLiteral("Номера COM3–COM16 заняты, без номера остались (%1): %2")
                     .arg(map.unnumbered.size())
                     .arg(left);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace serial
