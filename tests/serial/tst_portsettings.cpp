// SPDX-License-Identifier: GPL-3.0-or-later
// The termios flags built for each format and flow setting, and the read-back comparison.
#include "serial/tty/settings.h"

#include <QTest>

using serial::baudRateValue;
using serial::buildTermios;
using serial::possibleSettings;
using serial::rateTaken;
using serial::SettingField;
using serial::termiosMismatch;

Q_DECLARE_METATYPE(TDataBits)
Q_DECLARE_METATYPE(TParity)
Q_DECLARE_METATYPE(TStopBits)
Q_DECLARE_METATYPE(THwFlowControl)
Q_DECLARE_METATYPE(TSwFlowControl)

class TestPortSettings : public QObject
{
    Q_OBJECT
private slots:
    void format_data();
    void format();
    void refusedPairs_data();
    void refusedPairs();
    void flow_data();
    void flow();
    void rawModeFromCookedTerminal();
    void baudRateValues();
    void mismatch_data();
    void mismatch();
    void rateTolerance();
};

// A terminal as a login shell leaves it: everything raw mode has to undo.
static termios cooked()
{
    termios t{};
    t.c_iflag = BRKINT | ICRNL | IXON | IXANY | IMAXBEL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = B38400 | CS7 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    t.c_cc[VSTART] = 0x01;
    t.c_cc[VSTOP] = 0x02;
    return t;
}

void TestPortSettings::format_data()
{
    QTest::addColumn<TDataBits>("dataBits");
    QTest::addColumn<TParity>("parity");
    QTest::addColumn<TStopBits>("stopBits");
    QTest::addColumn<uint>("cflag"); // the expected CSIZE|PARENB|PARODD|CMSPAR|CSTOPB bits

    const TDataBits bits[] = {db5BITS, db6BITS, db7BITS, db8BITS};
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    const struct
    {
        TParity p;
        const char *name;
        tcflag_t flags;
    } parities[] = {{ptNONE, "N", 0},
                    {ptODD, "O", PARENB | PARODD},
                    {ptEVEN, "E", PARENB},
                    {ptMARK, "M", PARENB | CMSPAR | PARODD},
                    {ptSPACE, "S", PARENB | CMSPAR}};
    for (int b = 0; b < 4; ++b) {
        for (const auto &p : parities) {
            // Each data width with its valid stop bits: 1 always, 1.5 at 5, 2 at 6 to 8.
            const TStopBits extra = b == 0 ? sb1HALFBITS : sb2BITS;
            const char *extraName = b == 0 ? "1.5" : "2";
            QTest::addRow("%d%s1", b + 5, p.name)
                << bits[b] << p.p << sb1BITS << uint(sizes[b] | p.flags);
            QTest::addRow("%d%s%s", b + 5, p.name, extraName)
                << bits[b] << p.p << extra << uint(sizes[b] | p.flags | CSTOPB);
        }
    }
}

void TestPortSettings::format()
{
    QFETCH(TDataBits, dataBits);
    QFETCH(TParity, parity);
    QFETCH(TStopBits, stopBits);
    QFETCH(uint, cflag);
    termios t = cooked();
    buildTermios({9600, dataBits, parity, stopBits, hfNONE, sfNONE}, t);
    const tcflag_t mask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    QCOMPARE(uint(t.c_cflag & mask), cflag);
    QCOMPARE(uint(t.c_cflag & CRTSCTS), 0u);
    QCOMPARE(uint(t.c_iflag & (IXON | IXOFF)), 0u);
}

void TestPortSettings::refusedPairs_data()
{
    QTest::addColumn<TDataBits>("dataBits");
    QTest::addColumn<TStopBits>("stopBits");
    QTest::addColumn<QString>("reason");
    QTest::newRow("6 data, 1.5 stop") << db6BITS << sb1HALFBITS << "1.5 stop bits need 5 data bits";
    QTest::newRow("7 data, 1.5 stop") << db7BITS << sb1HALFBITS << "1.5 stop bits need 5 data bits";
    QTest::newRow("8 data, 1.5 stop") << db8BITS << sb1HALFBITS << "1.5 stop bits need 5 data bits";
    QTest::newRow("5 data, 2 stop") << db5BITS << sb2BITS << "2 stop bits need 6 to 8 data bits";
}

void TestPortSettings::refusedPairs()
{
    QFETCH(TDataBits, dataBits);
    QFETCH(TStopBits, stopBits);
    QFETCH(QString, reason);
    QString why;
    SettingField which = SettingField::Rate;
    QVERIFY(!possibleSettings({9600, dataBits, ptEVEN, stopBits, hfNONE, sfNONE}, &why, &which));
    QCOMPARE(why, reason);
    QCOMPARE(which, SettingField::StopBits);
}

void TestPortSettings::flow_data()
{
    QTest::addColumn<THwFlowControl>("hw");
    QTest::addColumn<TSwFlowControl>("sw");
    QTest::addColumn<bool>("crtscts");
    QTest::addColumn<bool>("xonxoff");
    QTest::newRow("none, RTS off") << hfNONE << sfNONE << false << false;
    QTest::newRow("none, RTS on") << hfNONERTSON << sfNONE << false << false;
    QTest::newRow("RTS/CTS") << hfRTSCTS << sfNONE << true << false;
    QTest::newRow("XON/XOFF") << hfNONE << sfXONXOFF << false << true;
    QTest::newRow("both") << hfRTSCTS << sfXONXOFF << true << true;
}

void TestPortSettings::flow()
{
    QFETCH(THwFlowControl, hw);
    QFETCH(TSwFlowControl, sw);
    QFETCH(bool, crtscts);
    QFETCH(bool, xonxoff);
    termios t = cooked();
    buildTermios({115200, db8BITS, ptNONE, sb1BITS, hw, sw}, t);
    QCOMPARE(bool(t.c_cflag & CRTSCTS), crtscts);
    QCOMPARE(t.c_iflag & (IXON | IXOFF), xonxoff ? tcflag_t(IXON | IXOFF) : tcflag_t(0));
    QCOMPARE(bool(t.c_iflag & IXANY), false);
    QCOMPARE(int(t.c_cc[VSTART]), 0x11);
    QCOMPARE(int(t.c_cc[VSTOP]), 0x13);
}

void TestPortSettings::rawModeFromCookedTerminal()
{
    termios t = cooked();
    buildTermios({9600, db8BITS, ptNONE, sb1BITS, hfNONE, sfNONE}, t);
    // No byte may be translated, swallowed or echoed, and reads never wait.
    QCOMPARE(uint(t.c_iflag & (BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | IXON)),
             0u);
    QCOMPARE(uint(t.c_oflag & OPOST), 0u);
    QCOMPARE(uint(t.c_lflag & (ISIG | ICANON | ECHO | ECHONL | IEXTEN)), 0u);
    QCOMPARE(uint(t.c_cflag & (CLOCAL | CREAD)), uint(CLOCAL | CREAD));
    QCOMPARE(int(t.c_cc[VMIN]), 0);
    QCOMPARE(int(t.c_cc[VTIME]), 0);
    QCOMPARE(uint(t.c_cflag & CBAUD), uint(B38400)); // the rate goes through termios2
    QCOMPARE(uint(t.c_cflag & HUPCL), uint(HUPCL));
}

void TestPortSettings::baudRateValues()
{
    const int expected[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                            14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    for (int i = 0; i <= int(br256000); ++i)
        QCOMPARE(baudRateValue(TBaudRate(i)), expected[i]);
    QCOMPARE(baudRateValue(TBaudRate(99)), 0);
    QString why;
    QVERIFY(!possibleSettings({baudRateValue(brCustom), db8BITS, ptNONE, sb1BITS, hfNONE, sfNONE},
                              &why));
    QCOMPARE(why, QStringLiteral("no baud rate"));
}

void TestPortSettings::mismatch_data()
{
    QTest::addColumn<TDataBits>("dataBits");
    QTest::addColumn<TParity>("parity");
    QTest::addColumn<TStopBits>("stopBits");
    QTest::addColumn<THwFlowControl>("hw");
    QTest::addColumn<TSwFlowControl>("sw");
    QTest::addColumn<QString>("onUart"); // what a UART keeping only 8N1 without flow refuses
    QTest::addColumn<QString>("onPty");  // and a pty, which may keep 8 data bits, no parity

    QTest::newRow("8N1") << db8BITS << ptNONE << sb1BITS << hfNONE << sfNONE << ""
                         << "";
    QTest::newRow("7E1") << db7BITS << ptEVEN << sb1BITS << hfNONE << sfNONE
                         << "7 data bits, even parity"
                         << "";
    QTest::newRow("8M1") << db8BITS << ptMARK << sb1BITS << hfNONE << sfNONE << "mark parity"
                         << "";
    QTest::newRow("8S1") << db8BITS << ptSPACE << sb1BITS << hfNONE << sfNONE << "space parity"
                         << "";
    QTest::newRow("5O1.5") << db5BITS << ptODD << sb1HALFBITS << hfNONE << sfNONE
                           << "5 data bits, odd parity, 1.5 stop bits"
                           << "1.5 stop bits";
    QTest::newRow("6N2") << db6BITS << ptNONE << sb2BITS << hfNONE << sfNONE
                         << "6 data bits, 2 stop bits"
                         << "2 stop bits";
    QTest::newRow("RTS/CTS") << db8BITS << ptNONE << sb1BITS << hfRTSCTS << sfNONE
                             << "RTS/CTS flow control"
                             << "RTS/CTS flow control";
    QTest::newRow("XON/XOFF") << db8BITS << ptNONE << sb1BITS << hfNONE << sfXONXOFF
                              << "XON/XOFF flow control"
                              << "XON/XOFF flow control";
}

void TestPortSettings::mismatch()
{
    QFETCH(TDataBits, dataBits);
    QFETCH(TParity, parity);
    QFETCH(TStopBits, stopBits);
    QFETCH(THwFlowControl, hw);
    QFETCH(TSwFlowControl, sw);
    QFETCH(QString, onUart);
    QFETCH(QString, onPty);
    termios asked{};
    buildTermios({9600, dataBits, parity, stopBits, hw, sw}, asked);
    termios plain{};
    buildTermios({9600, db8BITS, ptNONE, sb1BITS, hfNONE, sfNONE}, plain);
    QCOMPARE(termiosMismatch(asked, plain, false), onUart);
    QCOMPARE(termiosMismatch(asked, plain, true), onPty);
    QCOMPARE(termiosMismatch(asked, asked, false), QString());

    // Flow asked off but left on by the driver is a refusal as well.
    termios stuck = asked;
    stuck.c_cflag |= CRTSCTS;
    if (hw != hfRTSCTS)
        QCOMPARE(termiosMismatch(asked, stuck, true), QStringLiteral("no RTS/CTS flow control"));
}

void TestPortSettings::rateTolerance()
{
    QVERIFY(rateTaken(9600, 9600));
    QVERIFY(rateTaken(256000, 255000)); // a divisor rounded by a driver that reports it
    QVERIFY(!rateTaken(56000, 57600));
    QVERIFY(!rateTaken(128000, 115200));
    QVERIFY(!rateTaken(14400, 0));
    QVERIFY(!rateTaken(0, 0));
}

QTEST_APPLESS_MAIN(TestPortSettings)
#include "tst_portsettings.moc"
