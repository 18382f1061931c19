// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/view/linecontrol.h"

#include <iterator>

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

namespace {

// What the two boards whose reset hangs on these lines do at the item's button: the Arduino
// Uno's capacitor from DTR to RESET, and the ESP32 DevKit's two transistors (EN low while RTS is
// set and DTR is not, IO0 low while DTR is set and RTS is not).
QString boardEffect(ModemLine line, int item)
{
    if (line == ModemLine::Dtr)
        return item == 0 ? QStringLiteral("Arduino Uno перезапускается, если DTR был снят. "
                                          "ESP32 DevKit выходит из сброса и запускается, если "
                                          "был в нем; при снятом RTS вывод IO0 остается низким.")
                         : QStringLiteral("Arduino Uno продолжает работать. ESP32 DevKit при "
                                          "установленном RTS держится в сбросе, пока DTR снова "
                                          "не установлен или RTS не снят; при снятом RTS "
                                          "продолжает работать.");
    return item == 0 ? QStringLiteral("Arduino Uno: RTS не подключен. ESP32 DevKit при снятом "
                                      "DTR держится в сбросе; при установленном продолжает "
                                      "работать и отпускает IO0.")
                     : QStringLiteral("Arduino Uno: RTS не подключен. ESP32 DevKit выходит из "
                                      "сброса и запускается, если был в нем; иначе продолжает "
                                      "работать, при установленном DTR с низким IO0.");
}

} // namespace

QString lineItemToolTip(ModemLine line, int item)
{
    const QString name = line == ModemLine::Dtr ? QStringLiteral("DTR") : QStringLiteral("RTS");
    if (item == 0)
        return QStringLiteral("Линия %1 установлена (активна): на выводе +12 В\n").arg(name) +
               boardEffect(line, item);
    if (item == 1)
        return QStringLiteral("Линия %1 снята (неактивна): на выводе −12 В\n").arg(name) +
               boardEffect(line, item);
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

QString flowItemToolTip(int item)
{
    // Every connect sets DTR (the kernel's open sets both lines first, together): the Uno resets
    // at each, the ESP32 DevKit at none.
    static const char *const texts[] = {
        "Без управления потоком. При соединении DTR установлен, RTS снят.\n"
        "Arduino Uno перезапускается. ESP32 DevKit продолжает работать, но вывод IO0 остается "
        "низким: сброс кнопкой EN запустит режим загрузки.",
        "Без управления потоком. При соединении DTR и RTS установлены.\n"
        "Arduino Uno перезапускается. ESP32 DevKit продолжает работать.",
        "Аппаратное управление потоком: RTS установлен, передача ждет CTS.\n"
        "Arduino Uno перезапускается. ESP32 DevKit продолжает работать.",
        "Программное управление потоком Xon/Xoff. При соединении DTR установлен, RTS снят.\n"
        "Arduino Uno перезапускается. ESP32 DevKit продолжает работать, но вывод IO0 остается "
        "низким: сброс кнопкой EN запустит режим загрузки.",
    };
    return item >= 0 && item < int(std::size(texts)) ? QString::fromUtf8(texts[item]) : QString();
}

QString lineAppliedText(ModemLine line, int item, bool portOpen)
{
    const QString name = line == ModemLine::Dtr ? QStringLiteral("DTR") : QStringLiteral("RTS");
    if (!portOpen)
        return QStringLiteral("%1 не изменена: нет соединения").arg(name);
    if (item == 0)
        return QStringLiteral("%1 установлена, +12 В").arg(name);
    if (item == 1)
        return QStringLiteral("%1 снята, −12 В").arg(name);
    return QStringLiteral("%1 не изменена: пункт не выбран").arg(name);
}

} // namespace serial
