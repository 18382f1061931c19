// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/view/adaptertext.h"

#include "serial/system/records.h"

#include <algorithm>

namespace serial {

namespace {

// "1a86:7523 (QinHeng Electronics, USB Serial) в USB-порту 1-1"
QString usbDeviceText(const UsbDeviceFacts &usb)
{
    QStringList names;
    if (!usb.maker.isEmpty())
        names << usb.maker;
    if (!usb.product.isEmpty())
        names << usb.product;
    QString text = QStringLiteral("USB-устройство ") + usb.vendorProduct();
    if (!names.isEmpty())
        text += QStringLiteral(" (%1)").arg(names.join(QStringLiteral(", ")));
    if (!usb.serial.isEmpty())
        text += QStringLiteral(", серийный номер ") + usb.serial;
    return text + QStringLiteral(" в USB-порту ") + usb.port;
}

QString processList(const QList<qint64> &pids)
{
    QStringList out;
    for (const qint64 pid : pids) {
        const QString name = processName(pid);
        out << (name.isEmpty() ? QStringLiteral("процесс %1").arg(pid)
                               : QStringLiteral("%1 (процесс %2)").arg(name).arg(pid));
    }
    return out.join(QStringLiteral(", "));
}

// The vendor:product as udev's PRODUCT value writes it: hex without leading zeros.
QString productPattern(const UsbDeviceFacts &usb)
{
    bool okVendor = false, okProduct = false;
    const uint vendor = usb.vendorId.toUInt(&okVendor, 16);
    const uint product = usb.productId.toUInt(&okProduct, 16);
    if (!okVendor || !okProduct)
        return usb.vendorId + QLatin1Char('/') + usb.productId;
    return QStringLiteral("%1/%2").arg(vendor, 0, 16).arg(product, 0, 16);
}

// What to do about the programs that hold it.
QString releaseText(const MissingTty &m, const QList<qint64> &pids)
{
    QStringList names;
    for (const qint64 pid : pids)
        names << processName(pid);
    QStringList todo;
    if (names.contains(QLatin1String("brltty")))
        todo << QStringLiteral(
                    "brltty — служба брайлевских дисплеев, её правила udev отдают ей такие "
                    "адаптеры. Если брайлевского дисплея нет, удалите её: sudo apt remove brltty. "
                    "Иначе скопируйте /usr/lib/udev/rules.d/85-brltty.rules в /etc/udev/rules.d/, "
                    "удалите в копии строку с ENV{PRODUCT}==\"%1/*\" и выполните sudo udevadm "
                    "control --reload; затем переподключите адаптер.")
                    .arg(productPattern(m.usb));
    if (std::any_of(names.cbegin(), names.cend(), [](const QString &n) {
            return knownAdapterTaker(n) && n != QLatin1String("brltty");
        }))
        todo << QStringLiteral("Виртуальная машина забрала устройство себе: отключите его от неё "
                               "(меню USB-устройств VirtualBox, device_del в мониторе QEMU) или "
                               "завершите её, и ядро снова создаст порт.");
    if (todo.isEmpty())
        todo << QStringLiteral("Закройте эту программу или отпустите устройство в ней; если порт "
                               "не появится, переподключите адаптер.");
    return todo.join(QLatin1Char('\n'));
}

} // namespace

QString missingTtyText(const MissingTty &m)
{
    const QString device = usbDeviceText(m.usb);
    if (m.why == MissingTty::Why::NoDriver) {
        const QString head =
            device + QStringLiteral(" подключено, но ни один драйвер ядра не взял его: "
                                    "последовательного порта у него нет.");
        if (!m.serialDriver.isEmpty())
            return head + QLatin1Char('\n') +
                   QStringLiteral("Драйвер для него в ядре есть, модуль %1, но он не загружен "
                                  "или запрещён: загрузите его (sudo modprobe %1), уберите "
                                  "blacklist %1 из /etc/modprobe.d, если он там есть, и "
                                  "переподключите адаптер.")
                       .arg(m.serialDriver);
        if (m.acm)
            return head + QLatin1Char('\n') +
                   QStringLiteral("Это устройство CDC ACM: загрузите модуль cdc_acm (sudo "
                                  "modprobe cdc_acm) и проверьте, не запрещён ли он в "
                                  "/etc/modprobe.d; затем переподключите адаптер.");
        return head + QLatin1Char('\n') +
               QStringLiteral("В этом ядре нет драйвера для %1, или его модуль не загружен или "
                              "запрещён (blacklist в /etc/modprobe.d): посмотрите sudo dmesg, "
                              "загрузите модуль или обновите ядро, затем переподключите адаптер.")
                   .arg(m.usb.vendorProduct());
    }
    const QString node = m.usb.usbfsNode();
    if (!m.claimers.isEmpty())
        return device +
               QStringLiteral(" подключено, но его интерфейс занял через usbfs (%1) %2, и ядро "
                              "не создало последовательного порта.")
                   .arg(node, processList(m.claimers)) +
               QLatin1Char('\n') + releaseText(m, m.claimers);
    QString text = device + QStringLiteral(" подключено, но его интерфейс занят через usbfs (%1), "
                                           "и ядро не создало последовательного порта. Чья это "
                                           "программа, не видно: её процессы принадлежат другому "
                                           "пользователю.")
                                .arg(node);
    if (m.knownTakers.isEmpty())
        return text + QLatin1Char('\n') +
               QStringLiteral("Программ, которые так делают (brltty, QEMU, VirtualBox), не "
                              "запущено; узнать, какая держит устройство: sudo fuser -v %1.")
                   .arg(node);
    return text + QLatin1Char('\n') +
           QStringLiteral("Запущены программы, которые так делают: %1.")
               .arg(processList(m.knownTakers)) +
           QLatin1Char('\n') + releaseText(m, m.knownTakers);
}

QString modemManagerText(const TtyFacts &facts, qint64 pid)
{
    // ModemManager probes the ttys of USB devices; the machine's own UARTs only when told to.
    if (pid <= 0 || facts.usb.folder.isEmpty() || facts.modemManagerOff)
        return {};
    return QStringLiteral(
               "ModemManager запущен (процесс %1), а адаптер %2 не помечен ID_MM_DEVICE_IGNORE: "
               "после подключения ModemManager открывает порт и несколько секунд шлёт в него "
               "AT-команды. Чтобы он не трогал адаптер, запишите в "
               "/etc/udev/rules.d/99-comterm-modemmanager.rules строку\n"
               "ATTRS{idVendor}==\"%3\", ATTRS{idProduct}==\"%4\", "
               "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"
               "и выполните sudo udevadm control --reload; затем переподключите адаптер.")
        .arg(pid)
        .arg(facts.usb.vendorProduct(), facts.usb.vendorId, facts.usb.productId);
}

QStringList ttyFactsLines(const TtyFacts &facts)
{
    QStringList lines;
    const UsbDeviceFacts &usb = facts.usb;
    QStringList names;
    if (!usb.maker.isEmpty())
        names << usb.maker;
    if (!usb.product.isEmpty())
        names << usb.product;
    QString what = names.join(QLatin1Char(' '));
    if (!usb.serial.isEmpty())
        what += (what.isEmpty() ? QString() : QStringLiteral(", ")) +
                QStringLiteral("серийный номер ") + usb.serial;
    if (!what.isEmpty())
        lines << what;
    QStringList where;
    if (!facts.driver.isEmpty())
        where << QStringLiteral("драйвер ") + facts.driver;
    if (!usb.folder.isEmpty())
        where << (usb.vendorId.isEmpty() || usb.productId.isEmpty()
                      ? QStringLiteral("в USB-порту %1").arg(usb.port)
                      : QStringLiteral("USB %1 в порту %2").arg(usb.vendorProduct(), usb.port));
    if (!where.isEmpty()) {
        QString line = where.join(QStringLiteral(", "));
        line[0] = line[0].toUpper();
        lines << line;
    }
    return lines;
}

QString agoText(qint64 secs)
{
    if (secs < 60)
        return QStringLiteral("%1 с назад").arg(secs);
    if (secs < 3600)
        return QStringLiteral("%1 мин назад").arg(secs / 60);
    if (secs < 86400)
        return QStringLiteral("%1 ч %2 мин назад").arg(secs / 3600).arg(secs / 60 % 60);
    return QStringLiteral("%1 дн. назад").arg(secs / 86400);
}

} // namespace serial
