// SPDX-License-Identifier: GPL-3.0-or-later
// The port component and the window on the drivers of the cheap USB adapters most boards carry:
// ch341 (WCH CH340), cp210x (Silicon Labs CP2102) and pl2303 (Prolific PL2303TA), each bound
// to an emulated chip on the guest's dummy USB bus (tests/uart/usbchip). One source, built once
// per chip (RIG_CHIP): what the chip was told is read from its decoded state, so every rate and
// frame the program takes is checked against what the chip really makes.
#include "codec/render.h"
#include "serial/CPDrv.h"
#include "serial/names/comassign.h"
#include "serial/names/comdevice.h"
#include "serial/tty/settings.h"
#include "serial/view/settingsmap.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/windowfixture.h"
#include "tests/uart/boardcircuit.h"
#include "tests/uart/rigdevices.h"
#include "tests/uart/rigwindow.h"
#include "tests/uart/usbchip.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <atomic>
#include <cmath>
#include <sys/ioctl.h>
#include <thread>

namespace {

constexpr ChipKind chipKind = ChipKind(RIG_CHIP);

// A UART receiver takes a rate within 2% of its own: the margin WCH's CH340 data sheet gives
// for its receiver and Silicon Labs' data sheets give as the rule for both ends.
constexpr double rateTolerance = 0.02;

// What each driver does with the menu, from its source: the rates it cannot make and reports
// back as others (cp210x clamps to 300 baud and reports that), the stop bits a chip makes for
// "1.5" at 5 data bits (CSTOPB: the CH340 makes 1 or 2, cp210x asks a CP2102 for 2, pl2303 asks
// for 1.5), and the handshakes the driver programs into the chip.
struct ChipFacts
{
    QList<int> refusedRates;
    int stopTenthsForOneAndAHalf;
    bool rtsCts;
    bool xonXoff;
};

ChipFacts factsOf(ChipKind kind)
{
    switch (kind) {
    case ChipKind::Ch340:
        return {{}, 20, false, false};
    case ChipKind::Cp2102:
        return {{110}, 20, true, true};
    case ChipKind::Pl2303:
        return {{}, 15, true, true};
    }
    return {};
}

const ChipFacts facts = factsOf(chipKind);

// The dummy buses by their controllers' numbers: the first carries the CDC-ACM board, then two
// for each kind of chip (a second board of the kind takes the other), so that the three chip
// programs can run at once.
constexpr int chipBus = 1 + 2 * RIG_CHIP, twinBus = chipBus + 1;

const QList<int> menuRates{110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                           19200, 38400, 56000, 57600, 115200, 128000, 256000};

// A chip's modem-control history as "DTR+RTS- ...".
QString lineHistoryText(const QList<int> &history)
{
    QStringList steps;
    for (int bits : history)
        steps << QStringLiteral("DTR%1RTS%2")
                     .arg(QLatin1Char(bits & TIOCM_DTR ? '+' : '-'))
                     .arg(QLatin1Char(bits & TIOCM_RTS ? '+' : '-'));
    return steps.join(QLatin1Char(' '));
}

QString truth(bool said, bool real)
{
    return said == real ? QStringLiteral("the truth") : QStringLiteral("NOT the truth");
}

} // namespace

class UartChip : public QObject, public WindowOnPty
{
    Q_OBJECT

private:
    std::unique_ptr<UsbChip> made_;

    UsbChip &chip() { return *made_; }
    QByteArray tty() { return chip().hostTty().toLocal8Bit(); }
    std::unique_ptr<TCommPortDriver> port(const serial::PortSettings &s)
    {
        return portOn(tty(), s);
    }
    std::unique_ptr<TCommPortDriver> portWithItem(int control, int rate = 115200)
    {
        TCommPortDriver *p = new TCommPortDriver;
        serial::applySelectors(*p, {0, int(menuBaudRate(rate)) - 1, 3, 0, 0, control});
        p->setPortName(tty());
        return std::unique_ptr<TCommPortDriver>(p);
    }
    // The window on the chip through its by-id link, under the COM number the window gives it;
    // the number, 0 on failure.
    int connectByLink(ScopedFolderVariable &byId, const QString &name)
    {
        return connectWindowByItsLink(*this, byId, name, chip().hostTty());
    }
    QString name() const { return QLatin1String(driverOf(chipKind)); }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void rates_data();
    void rates();
    void frames_data();
    void frames();
    void linesAtOpen_data();
    void linesAtOpen();
    void outputHeld_data();
    void outputHeld();
    void closedWhileHeld_data();
    void closedWhileHeld();
    void countingBothWays_data();
    void countingBothWays();

    void unpluggedWhileSending_data();
    void unpluggedWhileSending();

    void windowSendsAtAndShowsReply();
    void windowLineButtonsReachTheChip();
    void windowShowsAMebibyteFromTheChip();
    void twoBoardsOfAKind();
    void reconnectAfterUnplugWhileReceiving();
    void reconnectAfterUnplugWhileSending();
    void reconnectRefusedByAnotherAdapter();
    void reconnectInAnotherUsbPort();
    void resetTable_data();
    void resetTable();
};

void UartChip::initTestCase()
{
    QString why;
    if (!insideRigGuest(&why))
        QFAIL(qPrintable(why));
    const QStringList udcs = deviceControllers();
    QVERIFY2(udcs.size() > twinBus, "too few dummy USB buses (dummy_hcd num=)");
    made_ = std::make_unique<UsbChip>(chipKind, QStringLiteral("rig") + name(), udcs.at(chipBus));
    QVERIFY2(chip().create(&why), qPrintable(why));
    const QString driver = QFileInfo(QStringLiteral("/sys/class/tty/%1/device/driver")
                                         .arg(QFileInfo(chip().hostTty()).fileName()))
                               .canonicalFilePath();
    qInfo("%s: %s on %s", qPrintable(name()), qPrintable(chip().hostTty()),
          qPrintable(QFileInfo(driver).fileName()));
    QVERIFY2(QFileInfo(driver).fileName().startsWith(name()), qPrintable(driver));
}

void UartChip::init()
{
    chip().setPaced(false);
    chip().setStalled(false);
    chip().setCts(true);
    chip().setModem(false);
    chip().takeReceived();
}

void UartChip::cleanup()
{
    stop();
    if (chip().hostTty().isEmpty())
        QVERIFY(chip().plug());
}

void UartChip::cleanupTestCase()
{
    made_.reset();
}

void UartChip::rates_data()
{
    QTest::addColumn<int>("rate");
    for (int rate : menuRates)
        QTest::addRow("%d", rate) << rate;
}

void UartChip::rates()
{
    QFETCH(int, rate);
    const bool refused = facts.refusedRates.contains(rate);
    // Each open tells the chip the rate afresh (the drivers set the line up at open).
    const auto p = port({rate});
    const bool opened = p->OpenPort();
    const ChipState st = chip().state();
    const double error = (st.rate - rate) / rate;
    const bool makes = st.rate > 0 && std::abs(error) <= rateTolerance;
    qInfo("RATE %s %d: the chip makes %.1f (%+.2f%%) from %s; the program %s it: %s",
          qPrintable(name()), rate, st.rate, error * 100, qPrintable(st.rateRegisters),
          opened ? "takes" : "refuses", qPrintable(truth(opened, makes)));
    QCOMPARE(opened, !refused);
    QCOMPARE(opened, makes);
    if (refused) {
        QCOMPARE(p->lastErrorKind(), serial::PortError::SettingRefused);
        QVERIFY2(p->lastErrorDetail().contains(QStringLiteral("rate %1").arg(rate)),
                 qPrintable(p->lastErrorDetail()));
        QCOMPARE(p->refusedSettings(), QList<serial::SettingField>{serial::SettingField::Rate});
        QVERIFY(!p->IsOpen());
    } else {
        QCOMPARE(p->BaudRateValue(), rate);
        QVERIFY(p->WriteByte('r'));
        QVERIFY(chip().waitReceived(1, 5000));
    }
    QElapsedTimer closing;
    closing.start();
    p->ClosePort();
    if (closing.elapsed() > 200)
        qInfo("%s at %d: closing took %lld ms", qPrintable(name()), rate, closing.elapsed());
    // Nothing but that byte went to the chip.
    QCOMPARE(chip().takeReceived(), refused ? QByteArray() : QByteArray("r"));
}

void UartChip::frames_data()
{
    addFrameRows(false);
}

void UartChip::frames()
{
    QFETCH(int, dataBits);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    const bool accepted = uartMakesStopBits(dataBits, stopBits);
    const ChipState before = chip().state();
    chip().clearHistory();
    // At 115200: pl2303 waits for a chip's buffer to drain at close for 256 characters' time.
    const auto p = port({115200, TDataBits(dataBits), TParity(parity), TStopBits(stopBits)});
    const bool opened = p->OpenPort();
    const ChipState st = chip().state();
    QCOMPARE(opened, accepted);
    if (!accepted) {
        QCOMPARE(p->refusedSettings(), QList<serial::SettingField>{serial::SettingField::StopBits});
        // Refused before the device is touched: the chip was asked nothing.
        QCOMPARE(st.configRequests, before.configRequests);
        QCOMPARE(chip().lineHistory(), QList<int>());
        return;
    }
    const int tenths = stopBits == sb1BITS   ? 10
                       : stopBits == sb2BITS ? 20
                                             : facts.stopTenthsForOneAndAHalf;
    ChipState want;
    want.dataBits = dataBits + 5;
    want.parity = "NOEMS"[parity];
    want.stopTenths = tenths;
    const QString asked = QStringLiteral("%1%2%3")
                              .arg(dataBits + 5)
                              .arg(QLatin1Char("NOEMS"[parity]))
                              .arg(stopBits == sb1HALFBITS ? QStringLiteral("1.5")
                                                           : QString::number(stopBits ? 2 : 1));
    if (frameText(st) != asked)
        qInfo("FRAME %s %s: the chip makes %s", qPrintable(name()), qPrintable(asked),
              qPrintable(frameText(st)));
    QCOMPARE(frameText(st), frameText(want));
}

void UartChip::linesAtOpen_data()
{
    addFlowItemRows();
}

void UartChip::linesAtOpen()
{
    QFETCH(int, control);
    QFETCH(bool, rts);
    const auto p = portWithItem(control);
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    const ChipState st = chip().state();
    QCOMPARE(st.dtr, true);
    QCOMPARE(st.rts, rts);
    const bool handshake = control == 2, xon = control == 3;
    if ((handshake && !facts.rtsCts) || (xon && !facts.xonXoff))
        qInfo("FLOW %s item %d: the program connects, the chip was told no handshake",
              qPrintable(name()), control);
    QCOMPARE(st.ctsHandshake, handshake && facts.rtsCts);
    QCOMPARE(st.autoRts, handshake && facts.rtsCts);
    QCOMPARE(st.xonXoffOut, xon && facts.xonXoff);
}

void UartChip::outputHeld_data()
{
    QTest::addColumn<int>("control");
    QTest::addColumn<bool>("offered");
    QTest::newRow("RTS/CTS, CTS off") << 2 << facts.rtsCts;
    QTest::newRow("Xon/Xoff, XOFF from the device") << 3 << facts.xonXoff;
}

void UartChip::outputHeld()
{
    QFETCH(int, control);
    QFETCH(bool, offered);
    const bool cts = control == 2;
    if (cts)
        chip().setCts(false); // the far device holds CTS off
    RawPort probe;            // for TIOCMGET; opened first, as every open raises DTR and RTS
    QVERIFY(probe.open(chip().hostTty(), 0));
    const auto p = portWithItem(control);
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    // The driver reads CTS from the chip's status (a request, or the interrupt endpoint).
    QTRY_COMPARE_WITH_TIMEOUT(probe.modemBits() & TIOCM_CTS, cts ? 0 : TIOCM_CTS, 2000);
    Received rx(*p);
    if (!cts) {
        chip().lineSends("\x13"); // the far device says XOFF
        spin(200);
    }
    const QByteArray out = countingBytes(p->OutBufSize() + 64);
    QElapsedTimer t;
    t.start();
    const qsizetype accepted = sendEach(*p, out);
    const qint64 took = t.elapsed();
    spin(300);
    const qsizetype taken = chip().receivedCount();
    qInfo("HELD %s, item %d: WriteByte took %lld of %lld bytes in %lld ms; the chip sent %lld on "
          "its line",
          qPrintable(name()), control, qint64(accepted), qint64(out.size()), took, qint64(taken));
    QCOMPARE(rx.bytes, QByteArray()); // XOFF is flow control, not data
    if (!offered) {
        // The driver tells the chip nothing of the handshake, and the chip sends on (an XOFF
        // stops the tty, but a USB serial driver without XON/XOFF of its own sends on).
        QCOMPARE(accepted, out.size());
        QVERIFY(chip().waitReceived(out.size(), 10000));
        QCOMPARE(chip().takeReceived(), out);
        return;
    }
    // The chip holds its output: the queue fills and the next byte gives up after the time-out.
    // What the chip took before it saw the hold (one transfer at most) went out.
    QVERIFY2(accepted < out.size(), qPrintable(QString::number(accepted)));
    QVERIFY2(took >= 450, qPrintable(QString::number(took)));
    QVERIFY2(taken <= 512, qPrintable(QString::number(taken)));
    QVERIFY(p->IsOpen());
    // Released: everything accepted comes, in order, and nothing else.
    if (cts) {
        chip().setCts(true);
        QTRY_COMPARE_WITH_TIMEOUT(probe.modemBits() & TIOCM_CTS, TIOCM_CTS, 2000);
    } else {
        chip().lineSends("\x11");
    }
    QVERIFY(chip().waitReceived(accepted, 10000));
    spin(200);
    QCOMPARE(chip().takeReceived(), out.left(accepted));
    QCOMPARE(rx.bytes, QByteArray());
}

void UartChip::closedWhileHeld_data()
{
    QTest::addColumn<int>("control");
    QTest::newRow("RTS/CTS, CTS off") << 2;
    QTest::newRow("Xon/Xoff, XOFF from the device") << 3;
}

void UartChip::closedWhileHeld()
{
    // Output held when the port closes: ClosePort waits OutputTimeout for it, then drops it.
    // usb-serial keeps it in a buffer no flush empties, and the tty's close would wait its
    // closing time, 30 s, for it.
    QFETCH(int, control);
    if (control == 2)
        chip().setCts(false);
    const auto p = portWithItem(control);
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    if (control == 3) {
        chip().lineSends("\x13");
        spin(200);
    }
    const QByteArray out = countingBytes(p->OutBufSize() + 64);
    const qsizetype accepted = sendEach(*p, out);
    spin(100);
    const qsizetype taken = chip().receivedCount();
    QElapsedTimer t;
    t.start();
    p->ClosePort();
    const qint64 closing = t.elapsed();
    qInfo("CLOSE %s, item %d: %lld bytes accepted, %lld of them sent; ClosePort took %lld ms",
          qPrintable(name()), control, qint64(accepted), qint64(taken), closing);
    QVERIFY2(closing < 3000, qPrintable(QString::number(closing)));
    QVERIFY(!p->IsOpen());
    // Released, the chip sends nothing of what was dropped; the port opens again at once.
    chip().setCts(true);
    chip().lineSends("\x11");
    spin(300);
    const QByteArray sent = chip().takeReceived();
    QVERIFY(sent == out.left(sent.size()));
    if (facts.rtsCts)
        QVERIFY2(sent.size() <= 512, qPrintable(QString::number(sent.size())));
    const auto again = port({115200});
    QVERIFY2(again->OpenPort(), qPrintable(again->lastErrorDetail()));
    QVERIFY(again->WriteByte('!'));
    QVERIFY(chip().waitReceived(1, 5000));
    QCOMPARE(chip().takeReceived().right(1), QByteArray("!"));
}

void UartChip::countingBothWays_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("count");
    QTest::newRow("9600") << 9600 << 1000;
    QTest::newRow("115200") << 115200 << 10000;
}

void UartChip::countingBothWays()
{
    QFETCH(int, rate);
    QFETCH(int, count);
    const int timeoutMs = 5000 + int(qint64(count) * 11 * 1000 / rate) * 2;
    chip().setPaced(true); // the chip's line moves at the rate
    const auto p = port({rate});
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    const QByteArray out = countingBytes(count);
    QElapsedTimer t;
    t.start();
    QCOMPARE(sendEach(*p, out), qsizetype(count));
    QVERIFY2(chip().waitReceived(count, timeoutMs),
             qPrintable(QStringLiteral("the chip sent %1").arg(chip().receivedCount())));
    const qint64 outMs = t.elapsed();
    spin(100);
    QCOMPARE(chip().takeReceived(), out);

    Received rx(*p);
    const QByteArray in = countingBytes(count, 0x80);
    t.restart();
    chip().lineSends(in);
    QVERIFY(rx.waitFor(count, timeoutMs));
    const qint64 inMs = t.elapsed();
    spin(100);
    QCOMPARE(rx.bytes, in);
    qInfo("%s at %d: %d bytes out in %lld ms, in in %lld ms (the line alone takes %lld ms)",
          qPrintable(name()), rate, count, outMs, inMs, qint64(count) * 10 * 1000 / rate);
}

void UartChip::unpluggedWhileSending_data()
{
    // Unpaced the chip takes each byte at once; paced, the host's queue holds bytes when the
    // chip goes. A few rounds of each: the race comes now and then.
    QTest::addColumn<bool>("paced");
    for (int round = 1; round <= 3; ++round) {
        QTest::addRow("USB speed, %d", round) << false;
        QTest::addRow("line rate, %d", round) << true;
    }
}

void UartChip::unpluggedWhileSending()
{
    QFETCH(bool, paced);
    chip().setPaced(paced);
    const auto p = port({115200});
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    LossCounter lost(*p);
    // Unplugged once the chip has the first kilobyte of a long send.
    QElapsedTimer t;
    t.start();
    std::atomic<qint64> unpluggedAt = -1, goneAt = -1;
    std::thread unplugger([&] {
        for (int i = 0; i < 2000 && chip().receivedCount() < 1000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        unpluggedAt = t.elapsed();
        if (chip().unplug())
            goneAt = t.elapsed();
    });
    const QByteArray out = countingBytes(200000);
    const qsizetype accepted = sendEach(*p, out);
    const qint64 sendEnded = t.elapsed();
    unplugger.join();
    qInfo("%s: unplugged at %lld ms; the send ended at %lld ms (%lld bytes, %s), the host let "
          "the device go at %lld ms",
          qPrintable(name()), qint64(unpluggedAt), sendEnded, qint64(accepted),
          qPrintable(p->lastErrorDetail()), qint64(goneAt));
    QVERIFY2(goneAt >= 0, "the host kept the unplugged device for 30 s");
    // The port let go of the tty at once: nothing held the unplug up.
    QVERIFY2(goneAt - unpluggedAt < 5000, qPrintable(QString::number(goneAt - unpluggedAt)));
    QVERIFY2(sendEnded - unpluggedAt < 5000, qPrintable(QString::number(sendEnded - unpluggedAt)));
    QVERIFY2(accepted < out.size(), "the whole send went to an unplugged adapter");
    QCOMPARE(lost.count, 1);
    QVERIFY(!p->IsOpen());
    QCOMPARE(p->lastErrorKind(), serial::PortError::DeviceLost);
    // What the chip sent on its line is the start of the send, in order.
    const QByteArray sent = chip().takeReceived();
    QVERIFY(sent.size() <= accepted);
    QVERIFY(sent == out.left(sent.size()));
}

void UartChip::windowSendsAtAndShowsReply()
{
    QVERIFY2(start(), qPrintable(startError()));
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    const QString name = chip().byIdName();
    qInfo("%s: by-id name %s", qPrintable(this->name()), qPrintable(name));
    const int com = connectByLink(byId, name);
    QVERIFY(com >= 3);
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Соединение с портом \"\\\\.\\COM%1\" ").arg(com));
    chip().setModem(true);
    QString log;
    QVERIFY2(windowSendsAt(*this, &log), qPrintable(log));
    QCOMPARE(chip().takeReceived(), QByteArray("AT\r"));
}

void UartChip::windowLineButtonsReachTheChip()
{
    QVERIFY2(start(), qPrintable(startError()));
    QVERIFY(ports().link(3, chip().hostTty()));
    ui().cbCOM->setCurrentIndex(2);
    QVERIFY(connectPort());
    auto lines = [&] {
        const ChipState st = chip().state();
        return (st.dtr ? TIOCM_DTR : 0) | (st.rts ? TIOCM_RTS : 0);
    };
    QCOMPARE(lines(), TIOCM_DTR);
    // Item 1 negates DTR, item 0 asserts RTS; each takes effect only at its button.
    ui().cbDTRd->setCurrentIndex(1);
    ui().cbRTSd->setCurrentIndex(0);
    QCOMPARE(lines(), TIOCM_DTR);
    QTest::mouseClick(ui().btDTR, Qt::LeftButton);
    QCOMPARE(lines(), 0);
    QTest::mouseClick(ui().btRTS, Qt::LeftButton);
    QCOMPARE(lines(), TIOCM_RTS);
    ui().cbDTRd->setCurrentIndex(0);
    QTest::mouseClick(ui().btDTR, Qt::LeftButton);
    QCOMPARE(lines(), TIOCM_DTR | TIOCM_RTS);
}

void UartChip::windowShowsAMebibyteFromTheChip()
{
    QVERIFY2(start(), qPrintable(startError()));
    QVERIFY(ports().link(3, chip().hostTty()));
    ui().cbCOM->setCurrentIndex(2);
    ui().cbBOD->setCurrentIndex(12);
    ui().rbCOMinHex->setChecked(true);
    QVERIFY(connectPort());
    const QByteArray data = countingBytes(1 << 20);
    QElapsedTimer t;
    t.start();
    chip().lineSends(data);
    QTRY_VERIFY_WITH_TIMEOUT(ui().mmCOMin->text().size() >= data.size() * 3, 180000);
    const qint64 ms = t.elapsed();
    QVERIFY(ui().mmCOMin->text() == QByteArray::fromStdString(codec::renderBytes(
                                        std::string_view(data.constData(), size_t(data.size())),
                                        codec::ByteView::Hex, false)));
    qInfo("%s: 1 MiB from the chip shown in %lld ms (%lld B/s)", qPrintable(name()), ms,
          ms > 0 ? data.size() * 1000 / ms : 0);
}

// The COM number the ports folder gives the adapter behind tty, after numbering the adapters
// present; 0 if it has none.
static int comOfTty(const QString &tty)
{
    const QString device = QFileInfo(tty).canonicalFilePath();
    for (const serial::ComItem &item : serial::updateComNumbers().items)
        if (!item.device.isEmpty() && QFileInfo(item.device).canonicalFilePath() == device)
            return item.com;
    return 0;
}

void UartChip::twoBoardsOfAKind()
{
    // A second board of the same kind on a bus of its own. CH340 and this PL2303 report no
    // serial number, so both have the same by-id name; a CP2102 has one, so its twin has
    // another.
    UsbChip twin(chipKind, QStringLiteral("rig") + name() + QStringLiteral("twin"),
                 deviceControllers().value(twinBus));
    if (chipKind == ChipKind::Cp2102)
        twin.setSerialNumber("0002");
    QString why;
    QVERIFY2(twin.create(&why), qPrintable(why));
    ScopedPortsFolder ports;
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    ScopedFolderVariable byPath("COMTERM_SERIAL_BY_PATH");
    QVERIFY(ports.isValid() && byId.isValid() && byPath.isValid());
    // udev's links, as it makes them when a board is plugged: one by-path link each, and one
    // by-id link for each name, which the board plugged last takes.
    auto plugged = [&](UsbChip &board) {
        return byPath.link(board.byPathName(), board.hostTty()) &&
               byId.link(board.byIdName(), board.hostTty());
    };
    QVERIFY(plugged(chip()) && plugged(twin));
    const bool sameName = chip().byIdName() == twin.byIdName();
    QCOMPARE(sameName, chipKind != ChipKind::Cp2102);
    const int first = comOfTty(chip().hostTty()), second = comOfTty(twin.hostTty());
    qInfo("TWINS %s: %s and %s (by-id %s%s) as COM%d and COM%d", qPrintable(name()),
          qPrintable(chip().byPathName()), qPrintable(twin.byPathName()),
          qPrintable(chip().byIdName()), sameName ? ", shared" : "", first, second);
    QVERIFY2(first >= 3 && second >= 3 && first != second,
             qPrintable(QStringLiteral("COM%1 and COM%2").arg(first).arg(second)));

    // Each number reaches its own board.
    auto reaches = [&](int com, UsbChip &board, UsbChip &other) {
        TCommPortDriver p;
        p.setPortName(serial::portNameForIndex(com - 1));
        if (!p.OpenPort())
            return false;
        const char mark = char('A' + com);
        board.takeReceived();
        other.takeReceived();
        return p.WriteByte(static_cast<unsigned char>(mark)) && board.waitReceived(1, 5000) &&
               board.takeReceived() == QByteArray(1, mark) && other.takeReceived().isEmpty();
    };
    QVERIFY(reaches(first, chip(), twin));
    QVERIFY(reaches(second, twin, chip()));

    // The second board unplugged: udev takes its by-path link away and gives a shared by-id
    // name back to the board still there. Plugged back into the same port, it keeps its
    // number, and so does the other.
    QVERIFY(twin.unplug());
    byPath.unlink(twin.byPathName());
    if (sameName)
        QVERIFY(byId.link(chip().byIdName(), chip().hostTty()));
    else
        byId.unlink(twin.byIdName());
    QCOMPARE(comOfTty(chip().hostTty()), first);
    QVERIFY(twin.plug());
    QVERIFY(plugged(twin));
    QCOMPARE(comOfTty(twin.hostTty()), second);
    QCOMPARE(comOfTty(chip().hostTty()), first);
    QVERIFY(reaches(second, twin, chip()));
    QVERIFY(reaches(first, chip(), twin));
}

// Unplugged while a stream comes in, with RTS asserted by the operator: the window waits, refuses
// a send, and once udev's link is back connects again by itself, at the rate it had and with the
// lines as the operator left them; the stream goes on and nothing of the refused send arrives.
void UartChip::reconnectAfterUnplugWhileReceiving()
{
    QVERIFY2(start(), qPrintable(startError()));
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    const QString name = chip().byIdName();
    const int com = connectByLink(byId, name);
    QVERIFY(com >= 3);
    ui().cbRTSd->setCurrentIndex(0); // asserts RTS
    QTest::mouseClick(ui().btRTS, Qt::LeftButton);
    QTRY_VERIFY(chip().state().rts);
    const ChipState before = chip().state();
    chip().lineSends(QByteArray("BEFORE") + QByteArray(1 << 20, 'x'));
    QTRY_VERIFY_WITH_TIMEOUT(logText().size() > 10000, 10000);

    BoxCatcher boxes;
    QElapsedTimer away;
    away.start();
    QVERIFY(chip().unplug());
    byId.unlink(name); // udev takes the link away with the tty
    QString why;
    // Away longer than a reset: the loss box, once.
    QVERIFY2(windowWaitsAndTellsTheLoss(*this, boxes, &why), qPrintable(why));
    qInfo("RECONNECT %s: the loss box %lld ms after the unplug", qPrintable(this->name()),
          away.elapsed());
    const QString kept = logText();
    QVERIFY(kept.startsWith(QStringLiteral("BEFOREx")));

    // Plugged back: udev makes the link again, and the window is connected again by itself.
    chip().clearHistory();
    chip().takeReceived();
    QVERIFY(chip().plug());
    QElapsedTimer back;
    back.start();
    QVERIFY(byId.link(name, chip().hostTty()));
    QVERIFY2(windowReconnected(*this, 5000, &why), qPrintable(why));
    qInfo("RECONNECT %s: connected again %lld ms after udev's link; lines at the chip: %s",
          qPrintable(this->name()), back.elapsed(),
          qPrintable(lineHistoryText(chip().lineHistory())));
    QCOMPARE(comOfAdapter(name), com);
    const ChipState after = chip().state();
    QCOMPARE(after.rate, before.rate);
    QCOMPARE(frameText(after), frameText(before));
    QCOMPARE(after.dtr, true);
    QCOMPARE(after.rts, true);
    QCOMPARE(boxes.count(), 2);
    chip().lineSends("AFTER");
    QTRY_COMPARE_WITH_TIMEOUT(logText(), kept + QStringLiteral("AFTER"), 5000);
    spin(300);
    // The refused line never went. (What the chip still sent as it came back may be echoed by
    // the fresh tty before the component makes it raw, as at any open.)
    const QByteArray heard = chip().takeReceived();
    QVERIFY2(!heard.contains("WAITING"), heard.right(40).constData());
}

// Unplugged during a long line: the send ends with the adapter, without a box per byte; plugged
// back, the window is connected again and sends anew.
void UartChip::reconnectAfterUnplugWhileSending()
{
    QVERIFY2(start(), qPrintable(startError()));
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    const QString name = chip().byIdName();
    const int com = connectByLink(byId, name);
    QVERIFY(com >= 3);
    // Unplugged once the chip has the first kilobyte of a long line.
    std::atomic<bool> unplugged = false;
    std::atomic<qint64> unplugMs = -1, sentBefore = -1;
    std::thread unplugger([&] {
        for (int i = 0; i < 2000 && chip().receivedCount() < 1000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QElapsedTimer t;
        t.start();
        sentBefore = chip().receivedCount();
        unplugged = chip().unplug();
        unplugMs = t.elapsed();
    });
    ui().edCOMout->setText(QString(100000, QLatin1Char('U')));
    BoxCatcher boxes;
    QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    unplugger.join();
    QVERIFY2(unplugged, qPrintable(QStringLiteral("the chip had %1 bytes and was not gone after "
                                                  "%2 ms")
                                       .arg(sentBefore)
                                       .arg(unplugMs)));
    qInfo("%s: unplugged during the send, gone from the host after %lld ms",
          qPrintable(this->name()), qint64(unplugMs));
    byId.unlink(name);
    QString why;
    QVERIFY2(windowWaitsForItsPort(*this, &why), qPrintable(why));
    // The send ended with the adapter: no box per byte, and the loss box only once it stays away.
    QVERIFY(boxes.waitFor(1, 8000));
    spin(300);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Потеря связи"));
    QVERIFY(logText().startsWith(QStringLiteral("> UUUU")));

    QVERIFY(chip().plug());
    chip().takeReceived();
    QVERIFY(byId.link(name, chip().hostTty()));
    QVERIFY2(windowReconnected(*this, 5000, &why), qPrintable(why));
    QCOMPARE(comOfAdapter(name), com);
    ui().edCOMout->setText(QStringLiteral("again"));
    QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    QVERIFY(chip().waitReceived(5, 5000));
    QCOMPARE(chip().takeReceived(), QByteArray("again"));
}

// The adapter replaced, under the same link, by one whose driver refuses the rate (a CH340
// board at 110 baud swapped for a CP2102, which cannot make 110): the true cause told, and the
// window still waits.
void UartChip::reconnectRefusedByAnotherAdapter()
{
    if (chipKind != ChipKind::Cp2102)
        QSKIP("the replacement that refuses 110 baud is a CP2102: shown by the cp210x program");
    UsbChip ch340(ChipKind::Ch340, QStringLiteral("rigch340swap"),
                  deviceControllers().value(twinBus));
    QString why;
    QVERIFY2(ch340.create(&why), qPrintable(why));
    QVERIFY2(start(), qPrintable(startError()));
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    const QString name = QStringLiteral("usb-lab-bench-adapter");
    QVERIFY(ports().link(3, byId.path() + QLatin1Char('/') + name));
    QVERIFY(byId.link(name, ch340.hostTty()));
    ui().cbCOM->setCurrentIndex(2);
    ui().cbBOD->setCurrentIndex(0); // 110
    QVERIFY(connectPort());
    BoxCatcher boxes;
    QVERIFY(ch340.unplug());
    byId.unlink(name);
    QVERIFY2(windowWaitsForItsPort(*this, &why), qPrintable(why));
    QVERIFY(byId.link(name, chip().hostTty()));
    QTRY_VERIFY_WITH_TIMEOUT(
        ui().lbCOM->text().endsWith(QStringLiteral(": порт вернулся, но не открывается")), 5000);
    QVERIFY(form().portWait().waiting());
    QVERIFY(!form().CPDrv->IsOpen());
    QVERIFY2(ui().lbCOM->toolTip().contains(QStringLiteral("скорость 110 бод")),
             qPrintable(ui().lbCOM->toolTip()));
    qInfo("RECONNECT %s: the replacement refused: %s", qPrintable(this->name()),
          qPrintable(ui().lbCOM->toolTip().section(QLatin1Char('\n'), -1)));
    // The first board back under the link: connected again.
    QVERIFY(ch340.plug());
    QVERIFY(byId.link(name, ch340.hostTty()));
    QVERIFY2(windowReconnected(*this, 5000, &why), qPrintable(why));
    QVERIFY(std::abs(ch340.state().rate - 110) < 110 * rateTolerance);
}

// The board plugged into another USB port while the window waits. One with a serial number of
// its own (the CP2102) is the same board under its by-id name there, and the window is connected
// to it again; one without (the CH340, the PL2303) is numbered by its port, so the number waited
// for stays away.
void UartChip::reconnectInAnotherUsbPort()
{
    const bool follows = chipKind == ChipKind::Cp2102;
    // The same kind, vendor, product and serial number: the same board, in the twin's port.
    UsbChip moved(chipKind, QStringLiteral("rig") + name() + QStringLiteral("moved"),
                  deviceControllers().value(twinBus));
    QVERIFY2(start(), qPrintable(startError()));
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    ScopedFolderVariable byPath("COMTERM_SERIAL_BY_PATH");
    QVERIFY(byId.isValid() && byPath.isValid());
    const auto plugIn = [&](UsbChip &board) {
        return byPath.link(board.byPathName(), board.hostTty()) &&
               byId.link(board.byIdName(), board.hostTty());
    };
    QVERIFY(plugIn(chip()));
    const int com = comOfTty(chip().hostTty());
    QVERIFY2(com >= 3, qPrintable(QString::number(com)));
    ui().cbCOM->setCurrentIndex(com - 1);
    ui().cbBOD->setCurrentIndex(12); // 115200
    QVERIFY(connectPort());

    const QString idName = chip().byIdName(), pathName = chip().byPathName();
    QVERIFY(chip().unplug());
    byId.unlink(idName);
    byPath.unlink(pathName);
    QString why;
    QVERIFY2(windowWaitsForItsPort(*this, &why), qPrintable(why));
    QVERIFY2(moved.create(&why), qPrintable(why));
    QVERIFY(plugIn(moved));
    QCOMPARE(moved.byIdName(), idName);
    if (follows) {
        QVERIFY2(windowReconnected(*this, 5000, &why), qPrintable(why));
        QCOMPARE(QFileInfo(form().CPDrv->devicePath()).canonicalFilePath(),
                 QFileInfo(moved.hostTty()).canonicalFilePath());
        moved.lineSends("MOVED");
        QTRY_VERIFY_WITH_TIMEOUT(logText().endsWith(QStringLiteral("MOVED")), 5000);
        qInfo("RECONNECT %s: COM%d followed the board to %s", qPrintable(name()), com,
              qPrintable(moved.byPathName()));
        return;
    }
    spin(1500);
    QVERIFY2(form().portWait().waiting() && !form().CPDrv->IsOpen(),
             "connected to a board in another port under a number that belongs to the port");
    qInfo("RECONNECT %s: COM%d, a number of its USB port, still waited for with the board in "
          "another port",
          qPrintable(name()), com);
    // Its own port again is the unplug and replug shown above. (Here the rig's bus never binds
    // the first chip again while its double has been on the other bus.)
    QTest::mouseClick(ui().btCOMoff, Qt::LeftButton);
}

void UartChip::resetTable_data()
{
    QTest::addColumn<int>("control"); // the flow item the connect is made with
    QTest::addColumn<QStringList>(
        "then");                        // after it: "DTR1" (DTR's item 1 and its button), "close"
    QTest::addColumn<QString>("esp32"); // what the ESP32 DevKit does (of the connect, or of then)
    QTest::addColumn<QString>("uno");   // what the Arduino Uno does
    const QString running = QStringLiteral("keeps running");
    const QString io0 = QStringLiteral("keeps running, IO0 low");
    const QString resets = QStringLiteral("resets");
    const QString held = QStringLiteral("held in reset");
    // The kernel's open raises DTR and RTS together, the component then negates RTS for items 0
    // and 3: no EN pulse, but IO0 stays low. Every open raises DTR: the Uno resets at each.
    QTest::newRow("connect, None (RTS off)") << 0 << QStringList() << io0 << resets;
    QTest::newRow("connect, None (RTS on)") << 1 << QStringList() << running << resets;
    QTest::newRow("connect, RTS/CTS") << 2 << QStringList() << running << resets;
    QTest::newRow("connect, Xon/Xoff") << 3 << QStringList() << io0 << resets;
    QTest::newRow("RTS off: DTR off") << 0 << QStringList{"DTR1"} << running << running;
    QTest::newRow("RTS off: RTS on") << 0 << QStringList{"RTS0"} << running << running;
    QTest::newRow("RTS off: DTR off, DTR on") << 0 << QStringList{"DTR1", "DTR0"} << io0 << resets;
    QTest::newRow("RTS off: DTR off, RTS on")
        << 0 << QStringList{"DTR1", "RTS0"} << held << running;
    QTest::newRow("RTS on: DTR off") << 1 << QStringList{"DTR1"} << held << running;
    QTest::newRow("RTS on: DTR off, DTR on")
        << 1 << QStringList{"DTR1", "DTR0"} << resets << resets;
    QTest::newRow("RTS on: DTR off, RTS off")
        << 1 << QStringList{"DTR1", "RTS1"} << resets << running;
    QTest::newRow("RTS on: RTS off") << 1 << QStringList{"RTS1"} << io0 << running;
    QTest::newRow("RTS off: disconnect") << 0 << QStringList{"close"} << running << running;
    QTest::newRow("RTS on: disconnect") << 1 << QStringList{"close"} << running << running;
}

// What a connect and the DTR/RTS buttons do to the two boards, from the modem-control requests
// the chip was given (the kernel's own at open and close included).
void UartChip::resetTable()
{
    QFETCH(int, control);
    QFETCH(QStringList, then);
    QFETCH(QString, esp32);
    QFETCH(QString, uno);
    QVERIFY2(start(), qPrintable(startError()));
    QVERIFY(ports().link(3, chip().hostTty()));
    ui().cbCOM->setCurrentIndex(2);
    ui().cbCONTROL->setCurrentIndex(control);
    const auto linesNow = [this] { return Lines{chip().state().dtr, chip().state().rts}; };
    const auto steps = [this] {
        QList<Lines> out;
        for (int bits : chip().lineHistory())
            out << Lines{bool(bits & TIOCM_DTR), bool(bits & TIOCM_RTS)};
        return out;
    };
    // A closed port's lines are negated (the last close dropped them, or the chip was just
    // plugged in); the chip's own record of them may be older than its last plug.
    Lines from;
    chip().clearHistory();
    QVERIFY(connectPort());
    if (!then.isEmpty()) {
        from = linesNow();
        chip().clearHistory();
    }
    for (const QString &step : std::as_const(then)) {
        if (step == QLatin1String("close")) {
            QTest::mouseClick(ui().btCOMoff, Qt::LeftButton);
            continue;
        }
        const bool dtr = step.startsWith(QLatin1String("DTR"));
        QComboBox *selector = dtr ? ui().cbDTRd : ui().cbRTSd;
        const int item = step.right(1).toInt();
        // The RTS selector shows item 1 after every connect, RTS set or not: a pick of the item
        // it shows would change nothing, so the other is picked first.
        if (selector->currentIndex() == item)
            selector->setCurrentIndex(1 - item);
        selector->setCurrentIndex(item);
        QTest::mouseClick(dtr ? ui().btDTR : ui().btRTS, Qt::LeftButton);
    }
    spin(100);
    const QList<Lines> seen = steps();
    const QString esp = effectText(esp32DevKit(from, seen));
    const QString arduino = effectText(arduinoUno(from, seen));
    qInfo("RESET-TABLE %s | %s | lines %s | ESP32 DevKit: %s | Arduino Uno: %s", qPrintable(name()),
          QTest::currentDataTag(), qPrintable(lineHistoryText(chip().lineHistory())),
          qPrintable(esp), qPrintable(arduino));
    QCOMPARE(esp, esp32);
    QCOMPARE(arduino, uno);
}

QTEST_MAIN(UartChip)
#include "uart_chip.moc"
