// SPDX-License-Identifier: GPL-3.0-or-later
// The port component through RFC 2217 onto a real UART: ser2net in the guest serves the 16550 at
// 0x2F8 (ttyS1) on the guest's own loopback, the component connects to it as to any remote port,
// and what ser2net made of each setting is read from the UART's registers. The cable's far end
// is the PCI 16550 the test drives raw, as in uart_8250. Last, ser2net restarted under a
// connected port, which the wait for a lost port finds again. With COMTERM_RIG_TLS=1 the same
// runs over ser2net's TLS (rfc2217+tls://, its certificate pinned).
#include "console/portwait.h"
#include "serial/CPDrv.h"
#include "serial/tty/settings.h"
#include "serial/view/settingsmap.h"
#include "tests/common/netservers.h"
#include "tests/common/tlsfiles.h"
#include "tests/uart/rigdevices.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

namespace {

const QString dutPath = QStringLiteral("/dev/ttyS1");
constexpr unsigned dutBase = 0x2F8;

} // namespace

class UartRfc2217 : public QObject
{
    Q_OBJECT

private:
    RawPort far_;
    RawPort control_;
    UartRegisters regs_{dutBase};
    Ser2net server_;
    TlsFiles tls_;
    QString tlsOptions_; // ser2net's ssl options when the run is over TLS, for its restart too
    QString url_;

    bool paceCable(int rate) { return ::paceCable(control_, rate); }
    std::unique_ptr<TCommPortDriver> port(int rate, TDataBits d = db8BITS, TParity p = ptNONE,
                                          TStopBits s = sb1BITS)
    {
        return portOn(url_.toLatin1(), {rate, d, p, s});
    }
    // ser2net lets the next client in only once it has let go of the device, which at a slow
    // rate waits for the last client's output to drain: a busy answer right after a close is
    // tried again for a while.
    bool open(TCommPortDriver &p)
    {
        QElapsedTimer t;
        t.start();
        while (!p.OpenPort()) {
            if (p.lastErrorKind() != serial::PortError::Busy || t.elapsed() > 5000)
                return false;
            spin(100);
        }
        return true;
    }
    // The registers change when ser2net has acted on the last command: wait for a value.
    template <class Read> int settle(Read read, int want)
    {
        QElapsedTimer t;
        t.start();
        int got = read();
        while (got != want && t.elapsed() < 2000) {
            spin(10);
            got = read();
        }
        return got;
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineControl_data();
    void lineControl();
    void rates_data();
    void rates();
    void modemLines();
    void countingBothWays();
    void reconnectAfterServerRestart_data();
    void reconnectAfterServerRestart();
};

void UartRfc2217::initTestCase()
{
    QString why;
    QVERIFY2(setUpUartUnderTest(far_, control_, regs_, &why), qPrintable(why));
    if (qgetenv("COMTERM_RIG_TLS") != "1") {
        QVERIFY2(server_.start(Ser2net::Rfc2217, dutPath), qPrintable(server_.error()));
        url_ = server_.url();
        return;
    }
    QVERIFY(tls_.make("server", "rig", {QStringLiteral("IP:127.0.0.1")}, -1, 365));
    tlsOptions_ =
        QStringLiteral("key=%1,cert=%2").arg(tls_.path("server.key"), tls_.path("server.crt"));
    QVERIFY2(server_.start(Ser2net::Rfc2217, dutPath, 0, tlsOptions_), qPrintable(server_.error()));
    url_ = server_.url() + QStringLiteral("#sha256=") + tls_.fingerprint("server");
}

void UartRfc2217::init()
{
    far_.setRate(9600);
    far_.flush();
}

void UartRfc2217::cleanup()
{
    QVERIFY(paceCable(0));
}

void UartRfc2217::lineControl_data()
{
    addFrameRows(true);
}

void UartRfc2217::lineControl()
{
    QFETCH(int, dataBits);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    const auto p = port(9600, TDataBits(dataBits), TParity(parity), TStopBits(stopBits));
    if (stopBits == sb1HALFBITS) {
        // ser2net (gensio) never answers SET-STOPSIZE 1.5, whatever the UART could do: no
        // answer within the time limit is a refusal that names the setting.
        p->setConnectTimeout(1000);
        QVERIFY(!open(*p));
        QCOMPARE(p->lastErrorKind(), serial::PortError::SettingRefused);
        QCOMPARE(p->refusedSettings(), QList<serial::SettingField>{serial::SettingField::StopBits});
        return;
    }
    QVERIFY2(open(*p), qPrintable(p->lastErrorDetail()));
    const int want = lineControlFor(TDataBits(dataBits), TParity(parity), TStopBits(stopBits));
    // Without parity the two parity-kind bits mean nothing (the driver leaves "even" set).
    const auto lcr = [this] {
        const int v = regs_.lineControl() & 0x7F;
        return v & lcrParityOn ? v : v & ~(lcrEvenParity | lcrStickParity);
    };
    QCOMPARE(settle(lcr, want), want);
    p->ClosePort();
}

void UartRfc2217::rates_data()
{
    QTest::addColumn<int>("rate");
    // 0: above the 115200 base. ser2net answers the asked rate all the same (its answer is the
    // value it was given, not one read from the device), so the connect takes the server's
    // word while the UART stays at the 9600 of ser2net's configuration.
    QTest::addColumn<int>("divisor");
    const QList<std::pair<int, int>> rates{{110, 1047}, {300, 384},  {600, 192}, {1200, 96},
                                           {2400, 48},  {4800, 24},  {9600, 12}, {14400, 8},
                                           {19200, 6},  {38400, 3},  {56000, 2}, {57600, 2},
                                           {115200, 1}, {128000, 0}, {256000, 0}};
    for (const auto &[rate, divisor] : rates)
        QTest::addRow("%d", rate) << rate << divisor;
}

void UartRfc2217::rates()
{
    QFETCH(int, rate);
    QFETCH(int, divisor);
    const auto p = port(rate);
    QVERIFY2(open(*p), qPrintable(p->lastErrorDetail()));
    if (divisor == 0) {
        spin(200);
        QCOMPARE(regs_.divisor(), 115200 / 9600);
        return;
    }
    QCOMPARE(settle([this] { return regs_.divisor(); }, divisor), divisor);
    p->ClosePort();
}

void UartRfc2217::modemLines()
{
    const auto p = port(9600);
    p->setHwFlow(hfNONE);
    QVERIFY2(open(*p), qPrintable(p->lastErrorDetail()));
    const auto mcr = [this] { return regs_.modemControl() & (mcrDtr | mcrRts); };
    QCOMPARE(settle(mcr, mcrDtr), mcrDtr); // DTR at open, RTS off without flow control
    p->SetRtsLine(true);
    QCOMPARE(settle(mcr, mcrDtr | mcrRts), mcrDtr | mcrRts);
    p->SetDtrLine(false);
    QCOMPARE(settle(mcr, mcrRts), mcrRts);
    p->SetRtsLine(false);
    QCOMPARE(settle(mcr, 0), 0);
    p->SetDtrLine(true);
    QCOMPARE(settle(mcr, mcrDtr), mcrDtr);
}

void UartRfc2217::countingBothWays()
{
    const int rate = 115200, count = 10000;
    const int timeoutMs = 5000 + count * 10 * 1000 / rate * 2;
    QVERIFY(far_.setRate(rate));
    QVERIFY(paceCable(rate));
    const auto p = port(rate);
    QVERIFY2(open(*p), qPrintable(p->lastErrorDetail()));
    const QByteArray out = countingBytes(count);
    QCOMPARE(sendEach(*p, out), qsizetype(count));
    QCOMPARE(readFromFd(far_.fd(), count, timeoutMs), out);

    Received rx(*p);
    const QByteArray in = countingBytes(count, 0x80);
    QVERIFY(writeToFd(far_.fd(), in, timeoutMs));
    rx.waitFor(count, timeoutMs);
    QCOMPARE(rx.bytes, in);
}

void UartRfc2217::reconnectAfterServerRestart_data()
{
    QTest::addColumn<int>("awayMs");
    QTest::newRow("restarted at once") << 0;
    QTest::newRow("back after 10 s") << 10000;
}

// ser2net killed under a connected port and started again: the wait's backoff (1 s, then 2, 4,
// 8 s) finds it, and the port is open again with its rate and with RTS as last set, read from
// the UART's registers, and the far end's bytes arrive.
void UartRfc2217::reconnectAfterServerRestart()
{
    QFETCH(int, awayMs);
    const int tcpPort = server_.port();
    const auto p = port(9600);
    p->setHwFlow(hfNONE);
    QVERIFY2(open(*p), qPrintable(p->lastErrorDetail()));
    p->SetRtsLine(true);
    const auto mcr = [this] { return regs_.modemControl() & (mcrDtr | mcrRts); };
    QCOMPARE(settle(mcr, mcrDtr | mcrRts), mcrDtr | mcrRts);

    bool lost = false, back = false;
    qint64 awayFor = -1;
    connect(p.get(), &TCommPortDriver::OnDeviceLost, this, [&lost] { lost = true; });
    using Try = console::PortWait::Try;
    console::PortWait wait(*p, [&p] { return p->ReopenPort() ? Try::Opened : Try::Failed; });
    connect(&wait, &console::PortWait::reconnected, this, [&](qint64 ms) {
        back = true;
        awayFor = ms;
    });
    server_.kill();
    QVERIFY(QTest::qWaitFor([&lost] { return lost; }, 5000));
    wait.start();
    bool restarted = false;
    QTimer::singleShot(awayMs, this, [&] {
        restarted = server_.start(Ser2net::Rfc2217, dutPath, tcpPort, tlsOptions_);
    });
    QVERIFY(QTest::qWaitFor([&back] { return back; }, awayMs + 20000));
    QVERIFY2(restarted, qPrintable(server_.error()));
    qInfo("RECONNECT rfc2217: ser2net back after %d ms, the port open again %lld ms after the "
          "loss, at try %d",
          awayMs, awayFor, wait.tries());
    // The try after the server is back: 1 s in, or at 15 s (1 + 2 + 4 + 8) for one back at 10 s.
    QVERIFY2(awayFor >= awayMs && awayFor < (awayMs ? 17000 : 3000),
             qPrintable(QString::number(awayFor)));
    QCOMPARE(settle([this] { return regs_.divisor(); }, 12), 12);
    QCOMPARE(settle(mcr, mcrDtr | mcrRts), mcrDtr | mcrRts);
    Received rx(*p);
    QVERIFY(writeToFd(far_.fd(), "BACK", 2000));
    rx.waitFor(4, 3000);
    QCOMPARE(rx.bytes, QByteArray("BACK"));
    p->ClosePort();
}

QTEST_GUILESS_MAIN(UartRfc2217)
#include "uart_rfc2217.moc"
