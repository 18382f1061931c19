// SPDX-License-Identifier: GPL-3.0-or-later
// The settings as RFC 2217 commands: each value the protocol gives them, and which answers are a
// read-back of what was asked.
#include "serial/porttypes.h"
#include "serial/remote/comport.h"
#include "serial/remote/telnet.h"

#include <QTest>

namespace comport = serial::comport;
namespace tn = serial::telnet;
using serial::ModemLine;
using serial::PortSettings;
using serial::SettingField;

Q_DECLARE_METATYPE(PortSettings)

namespace {

// The five commands' values as bytes, in the order they go out.
QByteArray wire(const std::vector<comport::Asked> &asked)
{
    QByteArray bytes;
    for (const comport::Asked &a : asked)
        bytes += char(a.command) + QByteArray(a.value.data(), qsizetype(a.value.size())) + '|';
    return bytes;
}

QByteArray expected(quint32 rate, int size, int parity, int stop, int flow)
{
    const char r[] = {char(rate >> 24), char(rate >> 16), char(rate >> 8), char(rate)};
    return char(tn::cpSetBaudRate) + QByteArray(r, 4) + '|' + char(tn::cpSetDataSize) + char(size) +
           '|' + char(tn::cpSetParity) + char(parity) + '|' + char(tn::cpSetStopSize) + char(stop) +
           '|' + char(tn::cpSetControl) + char(flow) + '|';
}

} // namespace

class TestComPort : public QObject
{
    Q_OBJECT
private slots:
    void settingsCommands_data();
    void settingsCommands();
    void answers_data();
    void answers();
    void modemLines();
};

void TestComPort::settingsCommands_data()
{
    QTest::addColumn<PortSettings>("settings");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<SettingField>("flowSetting");
    // RFC 2217: parity NONE 1, ODD 2, EVEN 3, MARK 4, SPACE 5; stop size 1 is 1, 2 is 2, 3 is 1.5;
    // control 1 no flow, 2 XON/XOFF, 3 hardware.
    QTest::newRow("9600 8N1") << PortSettings{9600, db8BITS, ptNONE, sb1BITS, hfNONE, sfNONE}
                              << expected(9600, 8, 1, 1, 1) << SettingField::HwFlow;
    QTest::newRow("5 data, 1.5 stop, mark")
        << PortSettings{110, db5BITS, ptMARK, sb1HALFBITS, hfNONE, sfNONE}
        << expected(110, 5, 4, 3, 1) << SettingField::HwFlow;
    QTest::newRow("7E2, XON/XOFF")
        << PortSettings{19200, db7BITS, ptEVEN, sb2BITS, hfNONE, sfXONXOFF}
        << expected(19200, 7, 3, 2, 2) << SettingField::SwFlow;
    QTest::newRow("6O1, RTS/CTS") << PortSettings{256000, db6BITS, ptODD, sb1BITS, hfRTSCTS, sfNONE}
                                  << expected(256000, 6, 2, 1, 3) << SettingField::HwFlow;
    QTest::newRow("space, RTS held on")
        << PortSettings{14400, db8BITS, ptSPACE, sb2BITS, hfNONERTSON, sfNONE}
        << expected(14400, 8, 5, 2, 1) << SettingField::HwFlow;
    // One value for both: hardware flow is what is asked, and refusing it refuses that.
    QTest::newRow("both flows") << PortSettings{115200,  db8BITS,  ptNONE,
                                                sb1BITS, hfRTSCTS, sfXONXOFF}
                                << expected(115200, 8, 1, 1, 3) << SettingField::HwFlow;
}

void TestComPort::settingsCommands()
{
    QFETCH(PortSettings, settings);
    QFETCH(QByteArray, wire);
    QFETCH(SettingField, flowSetting);
    const std::vector<comport::Asked> asked = comport::settingsCommands(settings);
    QCOMPARE(::wire(asked).toHex(' '), wire.toHex(' '));
    QCOMPARE(asked.size(), size_t(5));
    const SettingField order[] = {SettingField::Rate, SettingField::DataBits, SettingField::Parity,
                                  SettingField::StopBits, flowSetting};
    for (size_t i = 0; i < asked.size(); ++i)
        QCOMPARE(asked[i].setting, order[i]);
}

void TestComPort::answers_data()
{
    QTest::addColumn<int>("command"); // index into the commands of 115200 7E1
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("takes");
    const auto be = [](quint32 v) {
        const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    QTest::newRow("rate as asked") << 0 << be(115200) << true;
    // A driver's divisor off by under 1%, as a local read-back allows.
    QTest::newRow("rate rounded") << 0 << be(115384) << true;
    QTest::newRow("rate another") << 0 << be(57600) << false;
    QTest::newRow("rate short") << 0 << be(115200).left(3) << false;
    QTest::newRow("rate zero") << 0 << be(0) << false;
    QTest::newRow("data size as asked") << 1 << QByteArray(1, 7) << true;
    QTest::newRow("data size another") << 1 << QByteArray(1, 8) << false;
    QTest::newRow("data size long") << 1 << QByteArray("\x07\x07", 2) << false;
    QTest::newRow("parity empty") << 2 << QByteArray() << false;
    QTest::newRow("parity as asked") << 2 << QByteArray(1, 3) << true;
}

void TestComPort::answers()
{
    QFETCH(int, command);
    QFETCH(QByteArray, answer);
    QFETCH(bool, takes);
    const auto asked =
        comport::settingsCommands({115200, db7BITS, ptEVEN, sb1BITS, hfNONE, sfNONE});
    QCOMPARE(comport::answerTakes(asked.at(size_t(command)), answer.toStdString()), takes);
}

void TestComPort::modemLines()
{
    // SET-CONTROL: DTR on 8, off 9; RTS on 11, off 12.
    QCOMPARE(int(comport::modemLineValue(ModemLine::Dtr, true)), 8);
    QCOMPARE(int(comport::modemLineValue(ModemLine::Dtr, false)), 9);
    QCOMPARE(int(comport::modemLineValue(ModemLine::Rts, true)), 11);
    QCOMPARE(int(comport::modemLineValue(ModemLine::Rts, false)), 12);
}

QTEST_APPLESS_MAIN(TestComPort)
#include "tst_comport.moc"
