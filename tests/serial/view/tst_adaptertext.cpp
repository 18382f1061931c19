// SPDX-License-Identifier: GPL-3.0-or-later
// What a COM item's tooltip says of a present device, from its facts alone: which lines are
// left out, how they are joined and capitalised, the plugged time at its unit's edges, and when
// the ModemManager warning is owed.
#include "serial/view/adaptertext.h"

#include <QTest>

namespace {

serial::TtyFacts usbAdapter()
{
    serial::TtyFacts facts;
    facts.inSysfs = true;
    facts.driver = QStringLiteral("ch341");
    facts.usb.folder = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    facts.usb.port = QStringLiteral("1-2");
    facts.usb.vendorId = QStringLiteral("1a86");
    facts.usb.productId = QStringLiteral("7523");
    facts.usb.maker = QStringLiteral("QinHeng Electronics");
    facts.usb.product = QStringLiteral("USB Serial");
    facts.usb.serial = QStringLiteral("A1B2");
    return facts;
}

} // namespace

Q_DECLARE_METATYPE(serial::TtyFacts)

class TestAdapterText : public QObject
{
    Q_OBJECT
private slots:
    void factsLines_data();
    void factsLines();
    void ago_data();
    void ago();
    void modemManagerOnlyForUnmarkedUsb();
};

void TestAdapterText::factsLines_data()
{
    QTest::addColumn<serial::TtyFacts>("facts");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("nothing known (a pty)") << serial::TtyFacts{} << QStringList{};
    QTest::newRow("a USB adapter")
        << usbAdapter()
        << QStringList{QStringLiteral("QinHeng Electronics USB Serial, серийный номер A1B2"),
                       QStringLiteral("Драйвер ch341, USB 1a86:7523 в порту 1-2")};
    serial::TtyFacts serialOnly = usbAdapter();
    serialOnly.usb.maker.clear();
    serialOnly.usb.product.clear();
    QTest::newRow("a serial number without maker or product")
        << serialOnly
        << QStringList{QStringLiteral("серийный номер A1B2"),
                       QStringLiteral("Драйвер ch341, USB 1a86:7523 в порту 1-2")};
    serial::TtyFacts noIds = usbAdapter();
    noIds.driver.clear();
    noIds.usb.vendorId.clear();
    noIds.usb.maker.clear();
    noIds.usb.product.clear();
    noIds.usb.serial.clear();
    QTest::newRow("a USB port alone, capitalised")
        << noIds << QStringList{QStringLiteral("В USB-порту 1-2")};
    serial::TtyFacts uart;
    uart.inSysfs = true;
    uart.driver = QStringLiteral("8250");
    QTest::newRow("the machine's own UART") << uart << QStringList{QStringLiteral("Драйвер 8250")};
}

void TestAdapterText::factsLines()
{
    QFETCH(serial::TtyFacts, facts);
    QFETCH(QStringList, lines);
    QCOMPARE(serial::ttyFactsLines(facts), lines);
}

void TestAdapterText::ago_data()
{
    QTest::addColumn<qint64>("secs");
    QTest::addColumn<QString>("text");
    QTest::newRow("just now") << qint64(0) << QStringLiteral("0 с назад");
    QTest::newRow("last second") << qint64(59) << QStringLiteral("59 с назад");
    QTest::newRow("a minute") << qint64(60) << QStringLiteral("1 мин назад");
    QTest::newRow("last minute") << qint64(3599) << QStringLiteral("59 мин назад");
    QTest::newRow("an hour") << qint64(3600) << QStringLiteral("1 ч 0 мин назад");
    QTest::newRow("hours and minutes") << qint64(86399) << QStringLiteral("23 ч 59 мин назад");
    QTest::newRow("a day") << qint64(86400) << QStringLiteral("1 дн. назад");
}

void TestAdapterText::ago()
{
    QFETCH(qint64, secs);
    QFETCH(QString, text);
    QCOMPARE(serial::agoText(secs), text);
}

void TestAdapterText::modemManagerOnlyForUnmarkedUsb()
{
    const serial::TtyFacts usb = usbAdapter();
    QVERIFY(serial::modemManagerText(usb, 600).startsWith(
        QStringLiteral("ModemManager запущен (процесс 600), а адаптер 1a86:7523 ")));
    QVERIFY(serial::modemManagerText(usb, 0).isEmpty());
    serial::TtyFacts marked = usb;
    marked.modemManagerOff = true;
    QVERIFY(serial::modemManagerText(marked, 600).isEmpty());
    serial::TtyFacts uart;
    uart.inSysfs = true;
    uart.driver = QStringLiteral("8250");
    QVERIFY(serial::modemManagerText(uart, 600).isEmpty());
}

QTEST_APPLESS_MAIN(TestAdapterText)
#include "tst_adaptertext.moc"
