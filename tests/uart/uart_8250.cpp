// SPDX-License-Identifier: GPL-3.0-or-later
// The port component and the window on the kernel's 8250 driver: a 16550 at 0x2F8 (the guest's
// ttyS1), its null-modem cable leading to a PCI 16550 that the test drives raw as the device.
// What the driver really programmed is read from the UART's registers.
#include "serial/CPDrv.h"
#include "serial/tty/settings.h"
#include "serial/view/settingsmap.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/windowfixture.h"
#include "tests/uart/rigdevices.h"
#include "tests/uart/rigwindow.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QByteArray dutPath = "/dev/ttyS1";
constexpr unsigned dutBase = 0x2F8;
// A 16550 whose modem inputs the far end holds off.
const QString ctsHeldOff = QStringLiteral("0000:00:13.0");

} // namespace

class Uart8250 : public QObject, public WindowOnPty
{
    Q_OBJECT

private:
    RawPort far_;
    RawPort control_;
    UartRegisters regs_{dutBase};

    bool paceCable(int rate) { return ::paceCable(control_, rate); }
    // TIOCOUTQ of a descriptor on the port.
    static int queued(const RawPort &p)
    {
        int n = -1;
        return ioctl(p.fd(), TIOCOUTQ, &n) == 0 ? n : -1;
    }

    // The component on ttyS1 with the given settings.
    std::unique_ptr<TCommPortDriver> port(const serial::PortSettings &s)
    {
        return portOn(dutPath, s);
    }
    void selectSettings(const serial::SelectorChoice &c);

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineControl_data();
    void lineControl();
    void rates_data();
    void rates();
    void linesAtOpen_data();
    void linesAtOpen();
    void countingBothWays_data();
    void countingBothWays();
    void xoffStallsTheQueueThenTimesOut();
    void writeHoldsAtOutBufSizeWhileTheLineDrains();
    void ctsHeldOffStopsTheSend();

    void windowSendsAtAndShowsReply();
    void windowLineButtonsDriveTheUart();
    void windowRefusesWithErrorBoxAndReason_data();
    void windowRefusesWithErrorBoxAndReason();
};

void Uart8250::initTestCase()
{
    QString why;
    QVERIFY2(setUpUartUnderTest(far_, control_, regs_, &why), qPrintable(why));
}

void Uart8250::init()
{
    far_.setRate(9600);
    far_.flush();
}

void Uart8250::cleanup()
{
    stop();
    QVERIFY(paceCable(0));
}

void Uart8250::lineControl_data()
{
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<bool>("accepted");
    const char *parities = "NOEMS";
    const char *stops[] = {"1", "1.5", "2"};
    for (int d = db5BITS; d <= db8BITS; ++d)
        for (int p = ptNONE; p <= ptSPACE; ++p)
            for (int s = sb1BITS; s <= sb2BITS; ++s) {
                // UARTs make 1.5 stop bits only at 5 data bits and 2 only above.
                const bool accepted = s == sb1BITS || (s == sb1HALFBITS) == (d == db5BITS);
                QTest::addRow("%d%c%s", d + 5, parities[p], stops[s]) << d << p << s << accepted;
            }
}

void Uart8250::lineControl()
{
    QFETCH(int, dataBits);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(bool, accepted);
    const auto p = port({9600, TDataBits(dataBits), TParity(parity), TStopBits(stopBits)});
    if (!accepted) {
        const int mcrBefore = regs_.modemControl();
        QVERIFY(!p->OpenPort());
        QVERIFY(!p->IsOpen());
        QCOMPARE(p->lastErrorKind(), serial::PortError::SettingRefused);
        // Refused before the device is touched: its lines stay as they were.
        QCOMPARE(regs_.modemControl(), mcrBefore);
        return;
    }
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    // Without parity the two parity-kind bits mean nothing (the driver leaves "even" set).
    const int lcr = regs_.lineControl() & 0x7F;
    QCOMPARE(lcr & lcrParityOn ? lcr : lcr & ~(lcrEvenParity | lcrStickParity),
             lineControlFor(TDataBits(dataBits), TParity(parity), TStopBits(stopBits)));
    p->ClosePort();
}

void Uart8250::rates_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("divisor"); // 0: refused
    QTest::addColumn<int>("before");  // the rate the port had, which a refusal must not matter
    // The 115200 base makes each rate that divides it exactly; 110 is 1047 (110.03 baud), and
    // 56000 the nearest divisor 2, which runs at 57600 (+2.9%). 128000 and 256000 lie above
    // the base: the driver keeps the old rate, and the read-back refuses them.
    const QList<std::pair<int, int>> rates{{110, 1047}, {300, 384},  {600, 192}, {1200, 96},
                                           {2400, 48},  {4800, 24},  {9600, 12}, {14400, 8},
                                           {19200, 6},  {38400, 3},  {56000, 2}, {57600, 2},
                                           {115200, 1}, {128000, 0}, {256000, 0}};
    for (const auto &[rate, divisor] : rates)
        QTest::addRow("%d", rate) << rate << divisor << 9600;
    for (int rate : {128000, 256000})
        QTest::addRow("%d after 115200", rate) << rate << 0 << 115200;
    QTest::addRow("56000 after 115200") << 56000 << 2 << 115200;
}

void Uart8250::rates()
{
    QFETCH(int, rate);
    QFETCH(int, divisor);
    QFETCH(int, before);
    {
        const auto first = port({before});
        QVERIFY2(first->OpenPort(), qPrintable(first->lastErrorDetail()));
        QCOMPARE(regs_.divisor(), 115200 / before);
    }
    const auto p = port({rate});
    if (divisor == 0) {
        QVERIFY(!p->OpenPort());
        QCOMPARE(p->lastErrorKind(), serial::PortError::SettingRefused);
        QVERIFY2(p->lastErrorDetail().contains(QStringLiteral("rate %1").arg(rate)),
                 qPrintable(p->lastErrorDetail()));
        QCOMPARE(p->refusedSettings(), QList<serial::SettingField>{serial::SettingField::Rate});
        return;
    }
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    QCOMPARE(regs_.divisor(), divisor);
    QCOMPARE(p->BaudRateValue(), rate); // the report shows the asked rate
}

void Uart8250::linesAtOpen_data()
{
    addFlowItemRows();
}

void Uart8250::linesAtOpen()
{
    QFETCH(int, control);
    QFETCH(bool, rts);
    // A second descriptor on the tty, for TIOCMGET. Opened first: every open of a tty raises
    // DTR and RTS, so opening it later would change what it is to show.
    RawPort probe;
    QVERIFY(probe.open(QString::fromLatin1(dutPath), 0));
    TCommPortDriver p;
    serial::applySelectors(p, {1, 6, 3, 0, 0, control});
    p.setPortName(dutPath);
    QVERIFY2(p.OpenPort(), qPrintable(p.lastErrorDetail()));
    const int mcr = regs_.modemControl();
    QCOMPARE(bool(mcr & mcrDtr), true);
    QCOMPARE(bool(mcr & mcrRts), rts);
    const int bits = probe.modemBits();
    QVERIFY(bits >= 0);
    QCOMPARE(bool(bits & TIOCM_DTR), true);
    QCOMPARE(bool(bits & TIOCM_RTS), rts);
}

void Uart8250::countingBothWays_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("count");
    // 110 baud is 11 bytes a second: a short run still crosses the 16-byte FIFO.
    QTest::newRow("110") << 110 << 20;
    QTest::newRow("9600") << 9600 << 1000;
    QTest::newRow("115200") << 115200 << 10000;
}

void Uart8250::countingBothWays()
{
    QFETCH(int, rate);
    QFETCH(int, count);
    const int timeoutMs = 5000 + int(qint64(count) * 10 * 1000 / rate) * 2;
    QVERIFY(far_.setRate(rate));
    QVERIFY(paceCable(rate));
    const auto p = port({rate});
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    const QByteArray out = countingBytes(count);
    QCOMPARE(sendEach(*p, out), qsizetype(count));
    QCOMPARE(readFromFd(far_.fd(), count, timeoutMs), out);

    Received rx(*p);
    const QByteArray in = countingBytes(count, 0x80);
    QVERIFY(writeToFd(far_.fd(), in, timeoutMs));
    QVERIFY(rx.waitFor(count, timeoutMs));
    QCOMPARE(rx.bytes, in);
}

void Uart8250::xoffStallsTheQueueThenTimesOut()
{
    const auto p = port({9600, db8BITS, ptNONE, sb1BITS, hfNONE, sfXONXOFF});
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    QVERIFY(writeToFd(far_.fd(), "\x13", 1000));
    spin(100); // the driver stops its output when the XOFF comes in

    // The queue takes OutBufSize bytes, then the next byte waits and gives up.
    const QByteArray out = countingBytes(p->OutBufSize() + 64);
    QElapsedTimer t;
    t.start();
    qsizetype accepted = 0;
    qint64 failedAfter = -1;
    for (char b : out) {
        const qint64 before = t.elapsed();
        if (!p->WriteByte(static_cast<unsigned char>(b))) {
            failedAfter = t.elapsed() - before;
            break;
        }
        ++accepted;
    }
    QVERIFY2(failedAfter >= 0, "WriteByte never gave up on a stopped line");
    // The UART's FIFO may hold a few bytes that went out before the stop took hold.
    QVERIFY2(accepted >= p->OutBufSize() && accepted <= p->OutBufSize() + 16,
             qPrintable(QString::number(accepted)));
    QVERIFY2(failedAfter >= 450 && failedAfter < 2000, qPrintable(QString::number(failedAfter)));
    QVERIFY(readFromFdUntilQuiet(far_.fd(), 200, 5000).size() <= 16);

    // XON lets the queue go: every accepted byte arrives, in order, and nothing else.
    QVERIFY(writeToFd(far_.fd(), "\x11", 1000));
    const QByteArray got = readFromFd(far_.fd(), accepted, 10000);
    QCOMPARE(got, out.left(accepted));
    QCOMPARE(readFromFdUntilQuiet(far_.fd(), 300, 5000), QByteArray());
}

void Uart8250::writeHoldsAtOutBufSizeWhileTheLineDrains()
{
    // Slow enough that an emulated guest on a loaded host still writes faster than the line
    // drains, so the queue fills.
    const int rate = 9600;
    QVERIFY(far_.setRate(rate));
    QVERIFY(paceCable(rate));
    RawPort probe; // opened first: see linesAtOpen
    QVERIFY(probe.open(QString::fromLatin1(dutPath), 0));
    const auto p = port({rate});
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));

    // Beyond OutBufSize (and the few hundred bytes the cable holds), each byte waits for
    // the line to take one: about a millisecond a byte, far below the time-out.
    const int beyond = 1000;
    const QByteArray out = countingBytes(p->OutBufSize() + 400 + beyond);
    int most = 0;
    qsizetype fullAt = -1;
    QElapsedTimer t;
    qint64 fullSince = 0;
    t.start();
    for (qsizetype i = 0; i < out.size(); ++i) {
        QVERIFY2(p->WriteByte(static_cast<unsigned char>(out[i])),
                 qPrintable(QStringLiteral("byte %1 refused while the line drains").arg(i)));
        const int q = queued(probe);
        most = std::max(most, q);
        if (fullAt < 0 && q >= p->OutBufSize() - 16) {
            fullAt = i;
            fullSince = t.elapsed();
        }
    }
    const qint64 heldMs = t.elapsed() - fullSince;
    QVERIFY2(fullAt >= 0,
             qPrintable(QStringLiteral("the queue never filled (at most %1)").arg(most)));
    QVERIFY2(most <= p->OutBufSize(), qPrintable(QString::number(most)));
    // Held at the line's pace: the bytes after the queue filled took their time on the wire
    // (within a factor of two either way).
    const qint64 lineMs = (out.size() - 1 - fullAt) * 10 * 1000 / rate;
    QVERIFY2(heldMs > lineMs / 2 && heldMs < lineMs * 2,
             qPrintable(QStringLiteral("held %1 ms for %2 ms of line").arg(heldMs).arg(lineMs)));
    QCOMPARE(readFromFd(far_.fd(), out.size(), 10000), out);
}

void Uart8250::ctsHeldOffStopsTheSend()
{
    const QString path = ttyOfPciDevice(ctsHeldOff);
    QVERIFY2(!path.isEmpty(), "no 16550 with its inputs held off (slot 13)");
    RawPort probe;
    QVERIFY(probe.open(path, 0));
    QCOMPARE(probe.modemBits() & TIOCM_CTS, 0);
    for (int control : {2, 0}) { // RTS/CTS, then no flow control on the same line
        TCommPortDriver p;
        serial::applySelectors(p, {0, 6, 3, 0, 0, control});
        p.setPortName(path.toLocal8Bit());
        QVERIFY2(p.OpenPort(), qPrintable(p.lastErrorDetail()));
        const QByteArray out = countingBytes(p.OutBufSize() + 16);
        if (control == 0) {
            // Without the handshake the same line sends.
            QCOMPARE(sendEach(p, out), out.size());
            QTRY_COMPARE_WITH_TIMEOUT(queued(probe), 0, 5000);
            continue;
        }
        // Output waits for CTS: the queue takes OutBufSize bytes and keeps them, then the
        // next byte fails after the time-out.
        QElapsedTimer t;
        const qsizetype accepted = sendEach(p, out);
        QCOMPARE(accepted, qsizetype(p.OutBufSize()));
        t.start();
        QVERIFY(!p.WriteByte('x'));
        QVERIFY2(t.elapsed() >= 450 && t.elapsed() < 2000,
                 qPrintable(QString::number(t.elapsed())));
        QCOMPARE(queued(probe), p.OutBufSize());
    }
}

void Uart8250::selectSettings(const serial::SelectorChoice &c)
{
    ui().cbCOM->setCurrentIndex(c.port);
    ui().cbBOD->setCurrentIndex(c.baud);
    ui().cbFORM->setCurrentIndex(c.format);
    ui().cbCHECK->setCurrentIndex(c.parity);
    ui().cbSTOP->setCurrentIndex(c.stop);
    ui().cbCONTROL->setCurrentIndex(c.control);
}

void Uart8250::windowSendsAtAndShowsReply()
{
    QVERIFY2(start(), qPrintable(startError()));
    ports().unlink(2);                   // COM2 without an entry is /dev/ttyS1
    selectSettings({1, 12, 3, 0, 0, 0}); // COM2, 115200, 8N1
    QVERIFY(far_.setRate(115200));
    QVERIFY(connectPort());
    QCOMPARE(form().CPDrv->devicePath(), QStringLiteral("/dev/ttyS1"));
    Responder modem(far_);
    QString log;
    QVERIFY2(windowSendsAt(*this, &log), qPrintable(log));
    QCOMPARE(modem.heard, QList<QByteArray>{"AT\r"});
}

void Uart8250::windowLineButtonsDriveTheUart()
{
    QVERIFY2(start(), qPrintable(startError()));
    ports().unlink(2);
    selectSettings({1, 6, 3, 0, 0, 0});
    RawPort probe; // before the port opens, which raises both lines (see linesAtOpen)
    QVERIFY(probe.open(QString::fromLatin1(dutPath), 0));
    QVERIFY(connectPort());
    QCOMPARE(regs_.modemControl() & (mcrDtr | mcrRts), mcrDtr);

    // Item 1 negates DTR, item 0 asserts RTS; each takes effect only at its button.
    ui().cbDTRd->setCurrentIndex(1);
    ui().cbRTSd->setCurrentIndex(0);
    QCOMPARE(regs_.modemControl() & (mcrDtr | mcrRts), mcrDtr);
    QTest::mouseClick(ui().btDTR, Qt::LeftButton);
    QCOMPARE(regs_.modemControl() & (mcrDtr | mcrRts), 0);
    QCOMPARE(probe.modemBits() & (TIOCM_DTR | TIOCM_RTS), 0);
    QTest::mouseClick(ui().btRTS, Qt::LeftButton);
    QCOMPARE(regs_.modemControl() & (mcrDtr | mcrRts), mcrRts);
    QCOMPARE(probe.modemBits() & (TIOCM_DTR | TIOCM_RTS), TIOCM_RTS);
    ui().cbDTRd->setCurrentIndex(0);
    QTest::mouseClick(ui().btDTR, Qt::LeftButton);
    QCOMPARE(regs_.modemControl() & (mcrDtr | mcrRts), mcrDtr | mcrRts);
    QCOMPARE(probe.modemBits() & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
}

void Uart8250::windowRefusesWithErrorBoxAndReason_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("stop");
    QTest::addColumn<QString>("reason"); // what the status tooltip must name; empty: connects
    QTest::newRow("8 data bits, 1.5 stop bits") << 6 << 1 << QStringLiteral("1,5 стоповых бита");
    QTest::newRow("128000") << 13 << 0 << QStringLiteral("скорость 128000 бод");
    QTest::newRow("256000") << 14 << 0 << QStringLiteral("скорость 256000 бод");
    QTest::newRow("56000 at 57600") << 10 << 0 << QString();
}

void Uart8250::windowRefusesWithErrorBoxAndReason()
{
    QFETCH(int, baud);
    QFETCH(int, stop);
    QFETCH(QString, reason);
    QVERIFY2(start(), qPrintable(startError()));
    ports().unlink(2);
    selectSettings({1, baud, 3, 0, stop, 0});
    BoxCatcher boxes;
    const bool connected = connectPort();
    if (reason.isEmpty()) {
        QVERIFY(connected);
        QCOMPARE(boxes.count(), 0);
        return;
    }
    QVERIFY(!connected);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Ошибка установки связи"));
    QCOMPARE(boxes.at(0).icon, QMessageBox::Critical);
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Нет соединения"));
    QVERIFY2(ui().lbCOM->toolTip().contains(reason), qPrintable(ui().lbCOM->toolTip()));
    QVERIFY(ui().btCOMon->isEnabled());
}

QTEST_MAIN(Uart8250)
#include "uart_8250.moc"
