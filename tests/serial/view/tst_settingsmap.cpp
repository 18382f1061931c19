// SPDX-License-Identifier: GPL-3.0-or-later
// Selector indices to component settings, and the report's closed-port line.
#include "serial/view/settingsmap.h"

#include "codec/cp1251.h"

#include <QTest>

using serial::applySelectors;
using serial::dataBitsName;
using serial::hwFlowName;
using serial::parityName;
using serial::stateReport;
using serial::stopBitsName;
using serial::swFlowName;

// Turns selector indices into settings of a real TCommPortDriver through applySelectors and reads
// them back from the driver. Each row holds six indices and the seven values they must give; the
// port is never opened, as only its stored settings matter. The other two tests cover the report:
// its single line for a closed port and the short names it uses for settings.
class TestSettingsMap : public QObject
{
    Q_OBJECT
private slots:
    void selectorsMapToSettings_data();
    void selectorsMapToSettings();
    void closedPortReportsOneLine();
    void reportNames();
};

void TestSettingsMap::selectorsMapToSettings_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stop");
    QTest::addColumn<int>("control");
    // The columns before this one are indices, in the order applySelectors takes them; from here
    // on come the expected values. The enums are stored as int, so they need no metatype of their
    // own.
    QTest::addColumn<QByteArray>("portName");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("parityValue");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("hw");
    QTest::addColumn<int>("sw");

    QTest::newRow("defaults") << 0 << 6 << 3 << 0 << 0 << 0 << QByteArray("\\\\.\\COM1")
                              << int(br9600) << int(db8BITS) << int(ptNONE) << int(sb1BITS)
                              << int(hfNONE) << int(sfNONE);
    // Port numbers start at 1 and indices at 0, so index 15 is COM16.
    QTest::newRow("COM16 110 5 odd 1.5 rts-on")
        << 15 << 0 << 0 << 1 << 1 << 1 << QByteArray("\\\\.\\COM16") << int(br110) << int(db5BITS)
        << int(ptODD) << int(sb1HALFBITS) << int(hfNONERTSON) << int(sfNONE);
    QTest::newRow("COM2 115200 7E2 rts/cts")
        << 1 << 12 << 2 << 2 << 2 << 2 << QByteArray("\\\\.\\COM2") << int(br115200) << int(db7BITS)
        << int(ptEVEN) << int(sb2BITS) << int(hfRTSCTS) << int(sfNONE);
    // The one control selector sets both kinds of flow control: index 3 gives XON/XOFF with
    // hardware flow off, index 2 above gives RTS/CTS with software flow off.
    QTest::newRow("COM10 256000 mark xon/xoff")
        << 9 << 14 << 3 << 3 << 0 << 3 << QByteArray("\\\\.\\COM10") << int(br256000)
        << int(db8BITS) << int(ptMARK) << int(sb1BITS) << int(hfNONE) << int(sfXONXOFF);
    QTest::newRow("56000 6 space")
        << 4 << 10 << 1 << 4 << 2 << 0 << QByteArray("\\\\.\\COM5") << int(br56000) << int(db6BITS)
        << int(ptSPACE) << int(sb2BITS) << int(hfNONE) << int(sfNONE);
    // An index of -1 must give the same result as the first row, not the first entry of each list:
    // the rate becomes 9600, which is index 6, and not 110.
    QTest::newRow("nothing chosen falls back to defaults")
        << -1 << -1 << -1 << -1 << -1 << -1 << QByteArray("\\\\.\\COM1") << int(br9600)
        << int(db8BITS) << int(ptNONE) << int(sb1BITS) << int(hfNONE) << int(sfNONE);
}

void TestSettingsMap::selectorsMapToSettings()
{
    QFETCH(int, port);
    QFETCH(int, baud);
    QFETCH(int, format);
    QFETCH(int, parity);
    QFETCH(int, stop);
    QFETCH(int, control);
    TCommPortDriver drv;
    // Start from settings unlike every expected value, so each one must really be written.
    drv.setBaudRate(brCustom);
    drv.setHwFlow(hfRTSCTS);
    drv.setSwFlow(sfXONXOFF);
    applySelectors(drv, {port, baud, format, parity, stop, control});
    // QTEST compares with the current row's column of that name.
    QTEST(drv.PortName(), "portName");
    QTEST(int(drv.BaudRate()), "baudRate");
    QTEST(int(drv.DataBits()), "dataBits");
    QTEST(int(drv.Parity()), "parityValue");
    QTEST(int(drv.StopBits()), "stopBits");
    QTEST(int(drv.HwFlow()), "hw");
    QTEST(int(drv.SwFlow()), "sw");
}

void TestSettingsMap::closedPortReportsOneLine()
{
    TCommPortDriver drv;
    const QList<QByteArray> lines = stateReport(drv);
    QCOMPARE(lines.size(), 1);
    // The report holds encoded bytes, so they are decoded before being compared with Unicode text.
    QCOMPARE(codec::decode(lines[0]), QStringLiteral("Нет соединения"));
}

void TestSettingsMap::reportNames()
{
    QCOMPARE(stopBitsName(sb1HALFBITS), "1.5");
    QCOMPARE(hwFlowName(hfNONERTSON), "None+DTR on");
    QCOMPARE(swFlowName(sfXONXOFF), "XON/XOFF");
    QCOMPARE(parityName(ptSPACE), "S");
    QCOMPARE(dataBitsName(db5BITS), "5");
}

QTEST_GUILESS_MAIN(TestSettingsMap)
#include "tst_settingsmap.moc"
