// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/view/comitem.h"

#include "serial/names/comdevice.h"
#include "serial/porttypes.h"
#include "serial/view/adaptertext.h"
#include "serial/view/remoteport.h"

#include <QStringList>

namespace serial {

namespace {

// How long ago the device was plugged ("5 мин назад"), when udev tells.
QString pluggedText(const ComItem &item)
{
    return item.facts.pluggedSecs >= 0 ? agoText(item.facts.pluggedSecs) : QString();
}

QString connectedText(const ComItem &item)
{
    const QString plugged = pluggedText(item);
    return plugged.isEmpty() ? QStringLiteral("Подключён") : QStringLiteral("Подключён ") + plugged;
}

// Why the device is not there, or not ours alone, in the system's words.
QStringList warningLines(const ComItem &item)
{
    QStringList lines;
    if (const QString mm = modemManagerText(item.facts, item.modemManager); !mm.isEmpty())
        lines << mm;
    if (item.missing)
        lines << missingTtyText(*item.missing);
    return lines;
}

// What the adapters without a tty that no item leads to are, once for every item that tells
// them: each text reads the holders' names from /proc.
QStringList untiedLines(const ComMap &map)
{
    QStringList lines;
    for (const MissingTty &m : map.untied)
        lines << missingTtyText(m);
    return lines;
}

QString describe(const ComMap &map, int index, const QStringList &untied)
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
        lines << ttyFactsLines(item.facts)
              << (present ? connectedText(item) : QStringLiteral("Не подключён"));
    } else {
        lines << (present && item.device != item.target
                      ? item.target + QStringLiteral(" → ") + item.device
                      : item.target)
              << ttyFactsLines(item.facts)
              << (present ? (pluggedText(item).isEmpty() ? QStringLiteral("Устройство есть")
                                                         : connectedText(item))
                          : QStringLiteral("Устройства нет"));
    }
    const QStringList warnings = warningLines(item);
    lines << warnings;
    // Adapters without a tty that no item leads to: on the absent adapters' items, where the
    // operator looks for them, and on the number a new adapter would get, whatever that number
    // leads to now (a PC's /dev/ttyS2 is there with no UART behind it).
    const bool adapterItem = !item.adapter.isEmpty() || !item.usbPort.isEmpty();
    if ((!present && adapterItem && warnings.isEmpty()) || item.com == map.nextFree)
        lines << untied;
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

} // namespace

QString comItemDescription(const ComMap &map, int index)
{
    return describe(map, index, untiedLines(map));
}

QStringList comItemDescriptions(const ComMap &map)
{
    const QStringList untied = untiedLines(map);
    QStringList all;
    for (int i = 0; i < map.items.size(); ++i)
        all << describe(map, i, untied);
    return all;
}

} // namespace serial
