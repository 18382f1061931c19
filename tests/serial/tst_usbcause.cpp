// SPDX-License-Identifier: GPL-3.0-or-later
// Why a USB adapter has no tty, or is not ours alone, from stand-ins of sysfs, /proc and
// udev's database: each cause's whole message, and what each COM item says its device is.
#include "serial/names/comassign.h"
#include "serial/names/usbcause.h"
#include "serial/view/adaptertext.h"
#include "serial/view/comitem.h"
#include "tests/common/ptypair.h"
#include "tests/common/systemrecords.h"

#include <QTest>
#include <ctime>

namespace {

const QString node = QStringLiteral("/dev/bus/usb/001/005");

QString brlttyFix(const QString &product)
{
    return QStringLiteral(
               "brltty — служба брайлевских дисплеев, её правила udev отдают ей такие адаптеры. "
               "Если брайлевского дисплея нет, удалите её: sudo apt remove brltty. Иначе "
               "скопируйте /usr/lib/udev/rules.d/85-brltty.rules в /etc/udev/rules.d/, удалите "
               "в копии строку с ENV{PRODUCT}==\"%1/*\" и выполните sudo udevadm control "
               "--reload; затем переподключите адаптер.")
        .arg(product);
}

const QString vmFix = QStringLiteral(
    "Виртуальная машина забрала устройство себе: отключите его от неё (меню USB-устройств "
    "VirtualBox, device_del в мониторе QEMU) или завершите её, и ядро снова создаст порт.");
const QString otherFix = QStringLiteral("Закройте эту программу или отпустите устройство в ней; "
                                        "если порт не появится, переподключите адаптер.");

QString claimedBy(const QString &device, const QString &who)
{
    return device + QStringLiteral(" подключено, но его интерфейс занял через usbfs (%1) %2, и "
                                   "ядро не создало последовательного порта.")
                        .arg(node, who);
}

QString claimedUnseen(const QString &device)
{
    return device + QStringLiteral(" подключено, но его интерфейс занят через usbfs (%1), и ядро "
                                   "не создало последовательного порта. Чья это программа, не "
                                   "видно: её процессы принадлежат другому пользователю.")
                        .arg(node);
}

QString noDriver(const QString &device)
{
    return device + QStringLiteral(" подключено, но ни один драйвер ядра не взял его: "
                                   "последовательного порта у него нет.");
}

// One interface or two, "ff/00/usbfs" each: class, subclass and driver ("-" for none).
bool addInterfaces(SystemRecords &records, const QString &port, const QString &spec)
{
    int n = 0;
    for (const QString &one : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList f = one.split(QLatin1Char('/'));
        const QString driver = f.value(2) == QLatin1String("-") ? QString() : f.value(2);
        if (!records.addInterface(port, n++, f.value(0).toLatin1().constData(),
                                  f.value(1).toLatin1().constData(), driver))
            return false;
    }
    return true;
}

// Processes "812:brltty:holds" (with a descriptor on the device's node) or "812:brltty".
bool addProcesses(SystemRecords &records, const QString &spec)
{
    for (const QString &one : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList f = one.split(QLatin1Char(':'));
        const QStringList fds = f.value(2) == QLatin1String("holds")
                                    ? QStringList{QStringLiteral("/dev/null"), node}
                                    : QStringList{QStringLiteral("/dev/null")};
        if (!records.addProcess(f.value(0).toLongLong(), f.value(1).toLatin1(), fds))
            return false;
    }
    return true;
}

qint64 monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

} // namespace

class TestUsbCause : public QObject
{
    Q_OBJECT
private slots:
    void causes_data();
    void causes();
    void itemSaysWhatItIs_data();
    void itemSaysWhatItIs();
    void adapterTakenAfterItWasSeen();
};

void TestUsbCause::causes_data()
{
    QTest::addColumn<QByteArray>("vendor");
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<QString>("interfaces");
    QTest::addColumn<QString>("processes");
    QTest::addColumn<QStringList>("told"); // the whole message, one entry a line
    QTest::addColumn<bool>("aliases");     // the kernel's module records are there

    const QString ch340 = QStringLiteral(
        "USB-устройство 1a86:7523 (QinHeng Electronics, USB Serial) в USB-порту 1-1");
    const QString ftdi = QStringLiteral(
        "USB-устройство 0403:6001 (QinHeng Electronics, USB Serial) в USB-порту 1-1");
    QTest::newRow("usbfs: brltty seen holding it")
        << QByteArray("1a86") << QByteArray("7523") << "ff/01/usbfs"
        << "77:bash 812:brltty:holds"
        << QStringList{claimedBy(ch340, QStringLiteral("brltty (процесс 812)")),
                       brlttyFix(QStringLiteral("1a86/7523"))}
        << false;
    // udev writes PRODUCT without leading zeros: the rule's line must match it.
    QTest::newRow("usbfs: brltty holding an FTDI")
        << QByteArray("0403") << QByteArray("6001") << "ff/ff/usbfs"
        << "812:brltty:holds"
        << QStringList{claimedBy(ftdi, QStringLiteral("brltty (процесс 812)")),
                       brlttyFix(QStringLiteral("403/6001"))}
        << false;
    QTest::newRow("usbfs: a holder unseen, brltty runs")
        << QByteArray("1a86") << QByteArray("7523") << "ff/01/usbfs"
        << "77:bash 812:brltty"
        << QStringList{claimedUnseen(ch340),
                       QStringLiteral("Запущены программы, которые так делают: brltty (процесс "
                                      "812)."),
                       brlttyFix(QStringLiteral("1a86/7523"))}
        << false;
    QTest::newRow("usbfs: a holder unseen, a virtual machine runs")
        << QByteArray("1a86") << QByteArray("7523") << "ff/01/usbfs"
        << "900:qemu-system-x86"
        << QStringList{claimedUnseen(ch340),
                       QStringLiteral("Запущены программы, которые так делают: qemu-system-x86 "
                                      "(процесс 900)."),
                       vmFix}
        << false;
    QTest::newRow("usbfs: a flashing tool seen holding it")
        << QByteArray("1a86") << QByteArray("7523") << "ff/01/usbfs"
        << "812:brltty 4242:esptool:holds"
        << QStringList{claimedBy(ch340, QStringLiteral("esptool (процесс 4242)")), otherFix}
        << false;
    QTest::newRow("usbfs: nobody seen, nobody known runs")
        << QByteArray("1a86") << QByteArray("7523") << "ff/01/usbfs"
        << "77:bash"
        << QStringList{claimedUnseen(ch340),
                       QStringLiteral("Программ, которые так делают (brltty, QEMU, VirtualBox), "
                                      "не запущено; узнать, какая держит устройство: sudo fuser "
                                      "-v /dev/bus/usb/001/005.")}
        << false;
    QTest::newRow("no driver for the vendor's own interface")
        << QByteArray("1a86") << QByteArray("7523") << "ff/01/-"
        << ""
        << QStringList{noDriver(ch340),
                       QStringLiteral("В этом ядре нет драйвера для 1a86:7523, или его модуль не "
                                      "загружен или запрещён (blacklist в /etc/modprobe.d): "
                                      "посмотрите sudo dmesg, загрузите модуль или обновите "
                                      "ядро, затем переподключите адаптер.")}
        << false;
    QTest::newRow("no driver for CDC ACM")
        << QByteArray("1a86") << QByteArray("7523") << "02/02/- 0a/00/-"
        << ""
        << QStringList{noDriver(ch340),
                       QStringLiteral("Это устройство CDC ACM: загрузите модуль cdc_acm (sudo "
                                      "modprobe cdc_acm) и проверьте, не запрещён ли он в "
                                      "/etc/modprobe.d; затем переподключите адаптер.")}
        << false;
    QTest::newRow("driven by its serial driver: nothing to tell")
        << QByteArray("1a86") << QByteArray("7523") << "ff/01/ch341"
        << "812:brltty" << QStringList{} << false;
    QTest::newRow("a storage device without a driver is no adapter")
        << QByteArray("1a86") << QByteArray("7523") << "08/06/-"
        << "" << QStringList{} << false;
    QTest::newRow("one interface driven, another held: the kernel made its tty")
        << QByteArray("1a86") << QByteArray("7523") << "02/02/cdc_acm ff/00/usbfs"
        << "812:brltty:holds" << QStringList{} << false;
    // With the kernel's aliases: a device held through usbfs is an adapter only when a serial
    // driver of the kernel's is for it, and a driver that is there but not loaded is named.
    QTest::newRow("usbfs, a serial driver's alias: told as before")
        << QByteArray("1a86") << QByteArray("7523") << "ff/01/usbfs"
        << "812:brltty:holds"
        << QStringList{claimedBy(ch340, QStringLiteral("brltty (процесс 812)")),
                       brlttyFix(QStringLiteral("1a86/7523"))}
        << true;
    QTest::newRow("usbfs, a fingerprint reader its daemon holds: no adapter")
        << QByteArray("06cb") << QByteArray("00bd") << "ff/00/usbfs"
        << "500:fprintd:holds" << QStringList{} << true;
    const auto cp2102 = QStringLiteral("USB-устройство 10c4:ea60 (QinHeng Electronics, USB "
                                       "Serial) в USB-порту 1-1");
    const auto notLoaded = [](const char *module) {
        return QStringLiteral("Драйвер для него в ядре есть, модуль %1, но он не загружен или "
                              "запрещён: загрузите его (sudo modprobe %1), уберите blacklist %1 "
                              "из /etc/modprobe.d, если он там есть, и переподключите адаптер.")
            .arg(QLatin1String(module));
    };
    QTest::newRow("no driver bound, the kernel's module not loaded")
        << QByteArray("10c4") << QByteArray("ea60") << "ff/00/-"
        << "" << QStringList{noDriver(cp2102), notLoaded("cp210x")} << true;
    QTest::newRow("no driver bound to CDC ACM, its module not loaded")
        << QByteArray("2e8a") << QByteArray("000a") << "02/02/- 0a/00/-"
        << ""
        << QStringList{noDriver(QStringLiteral("USB-устройство 2e8a:000a (QinHeng Electronics, "
                                               "USB Serial) в USB-порту 1-1")),
                       notLoaded("cdc_acm")}
        << true;
    QTest::newRow("no driver for ids the kernel knows nothing of")
        << QByteArray("1a86") << QByteArray("55d4") << "ff/01/-"
        << ""
        << QStringList{noDriver(QStringLiteral("USB-устройство 1a86:55d4 (QinHeng Electronics, "
                                               "USB Serial) в USB-порту 1-1")),
                       QStringLiteral("В этом ядре нет драйвера для 1a86:55d4, или его модуль не "
                                      "загружен или запрещён (blacklist в /etc/modprobe.d): "
                                      "посмотрите sudo dmesg, загрузите модуль или обновите "
                                      "ядро, затем переподключите адаптер.")}
        << true;
}

void TestUsbCause::causes()
{
    QFETCH(QByteArray, vendor);
    QFETCH(QByteArray, product);
    QFETCH(QString, interfaces);
    QFETCH(QString, processes);
    QFETCH(QStringList, told);
    QFETCH(bool, aliases);
    SystemRecords records;
    QVERIFY(records.isValid());
    if (aliases)
        QVERIFY(records.addModuleRecords());
    QVERIFY(records.addUsbDevice(
        {QStringLiteral("1-1"), vendor, product, "QinHeng Electronics", "USB Serial", {}, 5}));
    QVERIFY(addInterfaces(records, QStringLiteral("1-1"), interfaces));
    QVERIFY(addProcesses(records, processes));
    QStringList got;
    for (const serial::MissingTty &m : serial::missingTtys())
        got << serial::missingTtyText(m).split(QLatin1Char('\n'));
    QCOMPARE(got, told);
}

void TestUsbCause::itemSaysWhatItIs_data()
{
    QTest::addColumn<QByteArray>("udevTty"); // the tty's record
    QTest::addColumn<QByteArray>("udevUsb"); // the USB device's record
    QTest::addColumn<QString>("processes");
    QTest::addColumn<QStringList>("after"); // the lines after the by-id name

    const qint64 now = monotonicSeconds();
    const QByteArray fiveMinutesAgo = "I:" + QByteArray::number((now - 300) * 1000000) + "\n";
    const QString what = QStringLiteral("QinHeng Electronics USB Serial, серийный номер A1B2");
    const QString where = QStringLiteral("Драйвер ch341, USB 1a86:7523 в порту 1-2");
    const QStringList mm{
        QStringLiteral("ModemManager запущен (процесс 600), а адаптер 1a86:7523 не помечен "
                       "ID_MM_DEVICE_IGNORE: после подключения ModemManager открывает порт и "
                       "несколько секунд шлёт в него AT-команды. Чтобы он не трогал адаптер, "
                       "запишите в /etc/udev/rules.d/99-comterm-modemmanager.rules строку"),
        QStringLiteral("ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", "
                       "ENV{ID_MM_DEVICE_IGNORE}=\"1\""),
        QStringLiteral("и выполните sudo udevadm control --reload; затем переподключите адаптер.")};
    QTest::newRow("no udev records, nothing else runs")
        << QByteArray() << QByteArray() << "77:bash"
        << QStringList{what, where, QStringLiteral("Подключён")};
    QTest::newRow("plugged five minutes ago, ModemManager runs")
        << QByteArray() << fiveMinutesAgo + "E:ID_VENDOR=1a86\n"
        << "77:bash 600:ModemManager"
        << (QStringList{what, where, QStringLiteral("Подключён 5 мин назад")} << mm);
    QTest::newRow("the tty marked for ModemManager to leave alone")
        << fiveMinutesAgo + "E:ID_MM_DEVICE_IGNORE=1\n"
        << QByteArray() << "600:ModemManager"
        << QStringList{what, where, QStringLiteral("Подключён 5 мин назад")};
    QTest::newRow("the USB device marked")
        << QByteArray() << "E:ID_MM_DEVICE_IGNORE=1\n" + fiveMinutesAgo << "600:ModemManager"
        << QStringList{what, where, QStringLiteral("Подключён 5 мин назад")};
}

void TestUsbCause::itemSaysWhatItIs()
{
    QFETCH(QByteArray, udevTty);
    QFETCH(QByteArray, udevUsb);
    QFETCH(QString, processes);
    QFETCH(QStringList, after);
    SystemRecords records;
    ScopedPortsFolder ports;
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    ScopedFolderVariable byPath("COMTERM_SERIAL_BY_PATH");
    PtyPair tty;
    QVERIFY(records.isValid() && ports.isValid() && byId.isValid() && tty.isValid());
    const QString name = QStringLiteral("usb-1a86_USB_Serial_A1B2-if00-port0");
    QVERIFY(byId.link(name, tty.slavePath()));
    QVERIFY(records.addUsbDevice(
        {QStringLiteral("1-2"), "1a86", "7523", "QinHeng Electronics", "USB Serial", "A1B2", 3}));
    QVERIFY(addInterfaces(records, QStringLiteral("1-2"), QStringLiteral("ff/01/ch341")));
    QVERIFY(records.addUsbSerialTty(QStringLiteral("1-2"), 0, tty.slavePath(),
                                    QStringLiteral("ch341-uart"), QStringLiteral("ch341")));
    if (!udevTty.isEmpty())
        QVERIFY(records.addUdevRecord(
            QLatin1Char('c') + SystemRecords::deviceNumber(tty.slavePath()), udevTty));
    if (!udevUsb.isEmpty())
        QVERIFY(records.addUdevRecord(QStringLiteral("c189:2"), udevUsb));
    QVERIFY(addProcesses(records, processes));

    const serial::ComMap map = serial::updateComNumbers();
    QCOMPARE(serial::comItemDescription(map, 2).split(QLatin1Char('\n')),
             (QStringList{tty.slavePath(), QStringLiteral("Адаптер ") + name} << after));
}

void TestUsbCause::adapterTakenAfterItWasSeen()
{
    SystemRecords records;
    ScopedPortsFolder ports;
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    ScopedFolderVariable byPath("COMTERM_SERIAL_BY_PATH");
    PtyPair tty;
    QVERIFY(records.isValid() && ports.isValid() && byId.isValid() && tty.isValid());
    const QString name = QStringLiteral("usb-1a86_USB_Serial-if00-port0");
    QVERIFY(byId.link(name, tty.slavePath()));
    QVERIFY(records.addUsbDevice(
        {QStringLiteral("1-1"), "1a86", "7523", "QinHeng Electronics", "USB Serial", {}, 5}));
    QVERIFY(addInterfaces(records, QStringLiteral("1-1"), QStringLiteral("ff/01/ch341")));
    QVERIFY(records.addUsbSerialTty(QStringLiteral("1-1"), 0, tty.slavePath(),
                                    QStringLiteral("ch341-uart"), QStringLiteral("ch341")));
    QVERIFY(addProcesses(records, QStringLiteral("812:brltty:holds")));
    serial::ComMap map = serial::updateComNumbers();
    QCOMPARE(map.items.at(2).target, byId.path() + QLatin1Char('/') + name);

    // brltty takes the interface: the tty and its link go, the device stays.
    QVERIFY(records.removeTty(tty.slavePath()));
    QVERIFY(records.setInterfaceDriver(QStringLiteral("1-1"), 0, QStringLiteral("usbfs")));
    byId.unlink(name);
    const QString device = QStringLiteral(
        "USB-устройство 1a86:7523 (QinHeng Electronics, USB Serial) в USB-порту 1-1");
    const QStringList told{byId.path() + QLatin1Char('/') + name, QStringLiteral("Адаптер ") + name,
                           QStringLiteral("Не подключён"),
                           claimedBy(device, QStringLiteral("brltty (процесс 812)")),
                           brlttyFix(QStringLiteral("1a86/7523"))};
    map = serial::updateComNumbers();
    QCOMPARE(serial::comItemDescription(map, 2).split(QLatin1Char('\n')), told);
    // Told once: not again on the number the next adapter would get.
    QCOMPARE(map.nextFree, 4);
    QCOMPARE(serial::comItemDescription(map, 3).split(QLatin1Char('\n')),
             (QStringList{QStringLiteral("/dev/ttyS3"), QStringLiteral("Устройства нет")}));

    // Another board in that port is not the adapter the item was: told as one without a tty,
    // on the item of the absent adapter and on the next free number.
    QVERIFY(records.writeFile(
        records.sysfs.path() + QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1/1-1/serial"),
        "OTHER\n"));
    map = serial::updateComNumbers();
    const QString other = QStringLiteral("USB-устройство 1a86:7523 (QinHeng Electronics, USB "
                                         "Serial), серийный номер OTHER в USB-порту 1-1");
    const QStringList otherTold{claimedBy(other, QStringLiteral("brltty (процесс 812)")),
                                brlttyFix(QStringLiteral("1a86/7523"))};
    QCOMPARE(serial::comItemDescription(map, 2).split(QLatin1Char('\n')),
             (QStringList{byId.path() + QLatin1Char('/') + name, QStringLiteral("Адаптер ") + name,
                          QStringLiteral("Не подключён")}
              << otherTold));
    QCOMPARE(
        serial::comItemDescription(map, 3).split(QLatin1Char('\n')),
        (QStringList{QStringLiteral("/dev/ttyS3"), QStringLiteral("Устройства нет")} << otherTold));
    // Released and driven again, its tty back: nothing to tell.
    QVERIFY(records.setInterfaceDriver(QStringLiteral("1-1"), 0, QStringLiteral("ch341")));
    map = serial::updateComNumbers();
    QCOMPARE(serial::comItemDescription(map, 3).split(QLatin1Char('\n')),
             (QStringList{QStringLiteral("/dev/ttyS3"), QStringLiteral("Устройства нет")}));
}

QTEST_MAIN(TestUsbCause)
#include "tst_usbcause.moc"
