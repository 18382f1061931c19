// SPDX-License-Identifier: GPL-3.0-or-later
// TCommPortDriver against pseudo-terminal pairs: the test plays the device on the master.
#include "serial/CPDrv.h"
#include "serial/tty/ptydetect.h"
#include "serial/tty/settings.h"
#include "serial/tty/termios2rate.h"
#include "tests/common/portonpty.h"
#include "tests/common/ptypair.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using serial::baudRateValue;
using serial::isPseudoTerminal;
using serial::isPseudoTerminalDevice;
using serial::ModemLine;
using serial::ModemLineCalls;
using serial::PortError;
using serial::readRate;
using serial::SettingField;

Q_DECLARE_METATYPE(TBaudRate)
Q_DECLARE_METATYPE(TDataBits)
Q_DECLARE_METATYPE(TParity)
Q_DECLARE_METATYPE(TStopBits)
Q_DECLARE_METATYPE(THwFlowControl)
Q_DECLARE_METATYPE(TSwFlowControl)
Q_DECLARE_METATYPE(PortError)
Q_DECLARE_METATYPE(QList<SettingField>)

namespace {

// One open's rate and frame, as "5M1.5" reads: data bits, parity letter, stop bits.
struct Format
{
    TBaudRate rate;
    TDataBits dataBits;
    TParity parity;
    TStopBits stopBits;
};

Format format(TBaudRate rate, QByteArrayView frame)
{
    const TParity parities[] = {ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE};
    const TStopBits stop = frame.sliced(2) == "1"     ? sb1BITS
                           : frame.sliced(2) == "1.5" ? sb1HALFBITS
                                                      : sb2BITS;
    return {rate, TDataBits(frame[0] - '5'), parities[QByteArrayView("NOEMS").indexOf(frame[1])],
            stop};
}

} // namespace

Q_DECLARE_METATYPE(QList<Format>)

namespace {

// Collects what the component delivers, chunk by chunk, and when it reports the device lost.
struct Receiver
{
    explicit Receiver(TCommPortDriver &port)
    {
        QObject::connect(&port, &TCommPortDriver::OnReceiveData, &port,
                         [this, &port](QObject *sender, const char *data, int size) {
                             senderOk = senderOk && sender == &port;
                             chunks << QByteArray(data, size);
                             dataAfterLoss = dataAfterLoss || losses > 0;
                         });
        QObject::connect(&port, &TCommPortDriver::OnDeviceLost, &port, [this, &port] {
            ++losses;
            openAtLoss = port.IsOpen();
        });
    }
    QByteArray all() const { return chunks.join(); }
    bool waitFor(qsizetype n, int timeoutMs = 3000)
    {
        return QTest::qWaitFor([&] { return all().size() >= n; }, timeoutMs);
    }
    QList<QByteArray> chunks;
    bool senderOk = true;
    int losses = 0;
    bool openAtLoss = false;
    bool dataAfterLoss = false;
};

struct RecordingLines : ModemLineCalls
{
    bool setLine(int, ModemLine line, bool on) override
    {
        calls << QStringLiteral("%1 %2").arg(line == ModemLine::Dtr ? "DTR" : "RTS",
                                             on ? "on" : "off");
        return false; // refused, as a pty does
    }
    QStringList calls;
};

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).count());
}

qint64 threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A port opened on a fresh pair, and what it delivers.
struct ReceivingPort : PortOnPty
{
    Receiver rx{port};

    // With stalled the device then sends XOFF (data, unless sw is XON/XOFF) and the poll runs.
    bool open(TSwFlowControl sw, bool stalled)
    {
        port.setSwFlow(sw);
        if (!PortOnPty::open())
            return false;
        if (stalled) {
            if (!pty.writeMaster("\x13"))
                return false;
            QTest::qWait(120);
        }
        return true;
    }
};

} // namespace

class TestCommPortDriver : public QObject
{
    Q_OBJECT
private slots:
    void settingsAsTheSlaveHasThem_data();
    void settingsAsTheSlaveHasThem();
    void refusedSettingsLeavePortClosed();
    void receive();
    void openDiscardsStaleInput();
    void deliveryCappedAtInBufSize();
    void sendEveryByteValue();
    void sendTimesOutWhenMasterStopsReading();
    void sendAfterXoff_data();
    void sendAfterXoff();
    void exclusiveOpen();
    void openThroughPortsFolder();
    void missingDevice();
    void notATerminal();
    void modemLinesAtOpen_data();
    void modemLinesAtOpen();
    void lostDevice_data();
    void lostDevice();
    void waitHook_data();
    void waitHook();
    void pseudoTerminalDetection_data();
    void pseudoTerminalDetection();
    void closeAndReopen();
    void reopenSequences_data();
    void reopenSequences();
    void sentBytesSurviveClose();
    void stalledSendKeepsInputMoving();
};

void TestCommPortDriver::settingsAsTheSlaveHasThem_data()
{
    QTest::addColumn<TBaudRate>("rate");
    QTest::addColumn<TDataBits>("dataBits");
    QTest::addColumn<TParity>("parity");
    QTest::addColumn<TStopBits>("stopBits");
    QTest::addColumn<THwFlowControl>("hw");
    QTest::addColumn<TSwFlowControl>("sw");

    for (int r = br110; r <= br256000; ++r) {
        QTest::addRow("%d baud", baudRateValue(TBaudRate(r)))
            << TBaudRate(r) << db8BITS << ptNONE << sb1BITS << hfNONE << sfNONE;
    }
    // A pty keeps 8 data bits without parity, so these open and read back the rest.
    QTest::newRow("7E2") << br9600 << db7BITS << ptEVEN << sb2BITS << hfNONE << sfNONE;
    QTest::newRow("5M1.5") << br1200 << db5BITS << ptMARK << sb1HALFBITS << hfNONE << sfNONE;
    QTest::newRow("6S2") << br4800 << db6BITS << ptSPACE << sb2BITS << hfNONE << sfNONE;
    QTest::newRow("8O1") << br19200 << db8BITS << ptODD << sb1BITS << hfNONE << sfNONE;
    QTest::newRow("RTS on") << br9600 << db8BITS << ptNONE << sb1BITS << hfNONERTSON << sfNONE;
    QTest::newRow("RTS/CTS") << br115200 << db8BITS << ptNONE << sb1BITS << hfRTSCTS << sfNONE;
    QTest::newRow("XON/XOFF") << br57600 << db8BITS << ptNONE << sb1BITS << hfNONE << sfXONXOFF;
}

void TestCommPortDriver::settingsAsTheSlaveHasThem()
{
    QFETCH(TBaudRate, rate);
    QFETCH(TDataBits, dataBits);
    QFETCH(TParity, parity);
    QFETCH(TStopBits, stopBits);
    QFETCH(THwFlowControl, hw);
    QFETCH(TSwFlowControl, sw);

    PortOnPty p;
    auto &[pty, port] = p;
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    port.setBaudRate(rate);
    port.setDataBits(dataBits);
    port.setParity(parity);
    port.setStopBits(stopBits);
    port.setHwFlow(hw);
    port.setSwFlow(sw);
    QVERIFY2(port.OpenPort(), qPrintable(port.lastErrorDetail()));
    QVERIFY(port.lastErrorDetail().isEmpty());
    QCOMPARE(port.devicePath(), pty.slavePath());

    int in = 0, out = 0;
    QCOMPARE(readRate(pty.slaveFd(), &in, &out), 0);
    QCOMPARE(out, port.BaudRateValue());
    QCOMPARE(in, port.BaudRateValue());
    termios t{};
    QCOMPARE(tcgetattr(pty.slaveFd(), &t), 0);
    QCOMPARE(bool(t.c_cflag & CSTOPB), stopBits != sb1BITS);
    QCOMPARE(bool(t.c_cflag & CRTSCTS), hw == hfRTSCTS);
    QCOMPARE(t.c_iflag & (IXON | IXOFF), sw == sfXONXOFF ? tcflag_t(IXON | IXOFF) : 0u);
    QCOMPARE(uint(t.c_lflag & (ICANON | ECHO | ISIG)), 0u);
    QCOMPARE(uint(t.c_oflag & OPOST), 0u);
    QCOMPARE(uint(t.c_cflag & (CLOCAL | CREAD)), uint(CLOCAL | CREAD));
    // The component keeps what was asked, for the state report.
    QCOMPARE(port.DataBits(), dataBits);
    QCOMPARE(port.Parity(), parity);
    QCOMPARE(port.StopBits(), stopBits);
    // Exclusive while open, and not left exclusive for the next user after close.
    int excl = 0;
    QCOMPARE(ioctl(pty.slaveFd(), TIOCGEXCL, &excl), 0);
    QCOMPARE(excl, 1);
    port.ClosePort();
    QCOMPARE(ioctl(pty.slaveFd(), TIOCGEXCL, &excl), 0);
    QCOMPARE(excl, 0);
}

void TestCommPortDriver::refusedSettingsLeavePortClosed()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    termios before{};
    tcgetattr(pty.slaveFd(), &before);

    TCommPortDriver port;
    useDevice(port, pty.slavePath());
    port.setDataBits(db8BITS);
    port.setStopBits(sb1HALFBITS);
    QVERIFY(!port.OpenPort());
    QVERIFY(!port.IsOpen());
    QCOMPARE(port.lastErrorKind(), PortError::SettingRefused);
    QCOMPARE(port.refusedSettings(), QList<SettingField>{SettingField::StopBits});
    termios after{};
    tcgetattr(pty.slaveFd(), &after);
    QCOMPARE(after.c_cflag, before.c_cflag); // the device was not touched

    port.setBaudRate(brCustom);
    port.setStopBits(sb1BITS);
    QVERIFY(!port.OpenPort());
    QCOMPARE(port.lastErrorKind(), PortError::SettingRefused);
    QCOMPARE(port.refusedSettings(), QList<SettingField>{SettingField::Rate});

    port.setBaudRate(br9600);
    QVERIFY2(port.OpenPort(), qPrintable(port.lastErrorDetail())); // fixed settings: opens at once
    QCOMPARE(port.lastErrorKind(), PortError::None);
    QVERIFY(port.lastErrorDetail().isEmpty());
    QVERIFY(port.refusedSettings().isEmpty());
}

void TestCommPortDriver::receive()
{
    PortOnPty p;
    auto &[pty, port] = p;
    Receiver rx(port);
    QVERIFY2(p.open(), qPrintable(p.why()));
    const QByteArray reply("OK\r\n\x00\x11\x13\xff", 8); // no byte is special without flow
    QVERIFY(pty.writeMaster(reply));
    QVERIFY(rx.waitFor(reply.size()));
    QCOMPARE(rx.all(), reply);
    QVERIFY(rx.senderOk);
    QTest::qWait(120);
    QCOMPARE(rx.all(), reply); // nothing delivered twice, no empty deliveries
    for (const QByteArray &c : rx.chunks)
        QVERIFY(!c.isEmpty());
    // A quiet port runs no timer, and still delivers what comes next.
    const QList<QTimer *> timers = port.findChildren<QTimer *>();
    QVERIFY(std::none_of(timers.begin(), timers.end(), [](QTimer *t) { return t->isActive(); }));
    QVERIFY(pty.writeMaster("AT\r"));
    QVERIFY(rx.waitFor(reply.size() + 3));
    QCOMPARE(rx.all(), reply + "AT\r");
}

void TestCommPortDriver::openDiscardsStaleInput()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QVERIFY(pty.writeMaster("stale"));
    QTest::qWait(20);
    TCommPortDriver port;
    useDevice(port, pty.slavePath());
    Receiver rx(port);
    QVERIFY(port.OpenPort());
    QVERIFY(pty.writeMaster("fresh"));
    QVERIFY(rx.waitFor(5));
    QTest::qWait(60);
    QCOMPARE(rx.all(), QByteArray("fresh"));
    // A second OpenPort on the open port changes nothing, and flushes nothing.
    QVERIFY(pty.writeMaster("kept"));
    QTest::qWait(10);
    QVERIFY(port.OpenPort());
    QVERIFY(rx.waitFor(9));
    QCOMPARE(rx.all(), QByteArray("freshkept"));
}

void TestCommPortDriver::deliveryCappedAtInBufSize()
{
    PortOnPty p;
    auto &[pty, port] = p;
    Receiver rx(port);
    QVERIFY2(p.open(), qPrintable(p.why()));
    QByteArray data(5000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 256);
    QVERIFY(pty.writeMaster(data)); // long before the first 50 ms tick
    QVERIFY(rx.waitFor(data.size()));
    QCOMPARE(rx.all(), data);
    QVERIFY2(rx.chunks.size() >= 3, qPrintable(QString::number(rx.chunks.size())));
    QCOMPARE(rx.chunks.first().size(), port.InBufSize());
    for (const QByteArray &c : rx.chunks)
        QVERIFY(c.size() >= 1 && c.size() <= port.InBufSize());
}

void TestCommPortDriver::sendEveryByteValue()
{
    PortOnPty p;
    auto &[pty, port] = p;
    QVERIFY2(p.open(), qPrintable(p.why()));
    QByteArray all;
    for (int b = 0; b < 256; ++b) {
        QVERIFY(port.WriteByte(uchar(b)));
        all.append(char(b));
    }
    QCOMPARE(pty.readMaster(256), all); // raw: LF, CR, XON, XOFF all go out as they are
    QCOMPARE(pty.readMasterUntilQuiet(60), QByteArray());
}

void TestCommPortDriver::sendTimesOutWhenMasterStopsReading()
{
    PortOnPty p;
    auto &[pty, port] = p;
    QVERIFY2(p.open(), qPrintable(p.why()));

    // The master reads nothing: the pty fills, then a byte cannot go out.
    qint64 accepted = 0;
    QElapsedTimer failed;
    qint64 failedAfter = -1, failedCpu = 0;
    while (accepted < 1000000) {
        failed.start();
        const qint64 cpu = threadCpuMs();
        if (!port.WriteByte(uchar(accepted % 251))) {
            failedAfter = failed.elapsed();
            failedCpu = threadCpuMs() - cpu;
            break;
        }
        ++accepted;
    }
    QVERIFY2(failedAfter >= 0, "the pty never filled");
    QVERIFY2(failedAfter >= 400, qPrintable(QString::number(failedAfter)));
    // A full pty says POLLOUT while write says EAGAIN: the wait must not turn into a spin.
    QVERIFY2(failedCpu < failedAfter / 2, qPrintable(QString::number(failedCpu)));
    qInfo("the pty took %lld bytes; the next one failed after %lld ms (%lld ms CPU)", accepted,
          failedAfter, failedCpu);
    QVERIFY(port.IsOpen());

    // Every accepted byte arrives once, in order, and the refused one not at all.
    QByteArray got = pty.readMaster(accepted, 5000);
    got += pty.readMasterUntilQuiet(100);
    QCOMPARE(got.size(), accepted);
    for (qint64 i = 0; i < accepted; ++i) {
        if (uchar(got[i]) != i % 251)
            QFAIL(qPrintable(QStringLiteral("byte %1 is %2").arg(i).arg(uchar(got[i]))));
    }
    // With room again, sending goes on.
    QVERIFY(port.WriteByte('z'));
    QCOMPARE(pty.readMaster(1), QByteArray("z"));
}

void TestCommPortDriver::sendAfterXoff_data()
{
    QTest::addColumn<TSwFlowControl>("sw");
    QTest::newRow("XON/XOFF stops output") << sfXONXOFF;
    QTest::newRow("without flow XOFF is data") << sfNONE;
}

void TestCommPortDriver::sendAfterXoff()
{
    QFETCH(TSwFlowControl, sw);
    ReceivingPort p;
    QVERIFY(p.open(sw, true));
    PtyPair &pty = p.pty;
    TCommPortDriver &port = p.port;
    Receiver &rx = p.rx;
    QElapsedTimer timer;
    timer.start();
    const qint64 cpuBefore = threadCpuMs();
    const bool sent = port.WriteByte('A');
    const qint64 elapsed = timer.elapsed();
    const qint64 cpu = threadCpuMs() - cpuBefore;
    if (sw == sfNONE) {
        QVERIFY(sent);
        QCOMPARE(pty.readMaster(1), QByteArray("A"));
        QVERIFY(rx.waitFor(1));
        QCOMPARE(rx.all(), QByteArray("\x13"));
        return;
    }
    QVERIFY(!sent);
    QVERIFY2(elapsed >= 400, qPrintable(QString::number(elapsed)));
    QVERIFY2(cpu < elapsed / 2, qPrintable(QString::number(cpu)));
    QCOMPARE(pty.readMasterUntilQuiet(100), QByteArray());

    QVERIFY(pty.writeMaster("\x11"));
    QTest::qWait(60);
    QVERIFY(port.WriteByte('B'));
    QCOMPARE(pty.readMasterUntilQuiet(100), QByteArray("B")); // 'A' neither lost late nor twice
    QCOMPARE(rx.all(), QByteArray());                         // flow characters are not data
}

void TestCommPortDriver::exclusiveOpen()
{
    ScopedPortsFolder ports;
    PtyPair pty;
    QVERIFY(pty.isValid());
    QVERIFY(ports.link(2, pty.slavePath()));

    TCommPortDriver first, second;
    useDevice(first, pty.slavePath());
    second.setPortName("\\\\.\\COM2"); // the same device through its COM name
    QVERIFY(first.OpenPort());
    const int fds = openDescriptors();
    QVERIFY(!second.OpenPort());
    QVERIFY(!second.IsOpen());
    QCOMPARE(second.lastErrorKind(), PortError::Busy);
    QCOMPARE(openDescriptors(), fds);
    QVERIFY(first.IsOpen());
    int excl = 0;
    QCOMPARE(ioctl(pty.slaveFd(), TIOCGEXCL, &excl), 0);
    QCOMPARE(excl, 1); // the refused open left the holder's exclusive use alone

    first.ClosePort();
    QVERIFY2(second.OpenPort(), qPrintable(second.lastErrorDetail()));
    QVERIFY(!first.OpenPort());
    second.ClosePort();
    QVERIFY(first.OpenPort());
}

void TestCommPortDriver::openThroughPortsFolder()
{
    ScopedPortsFolder ports;
    PtyPair pty;
    QVERIFY(pty.isValid());
    QVERIFY(ports.link(7, pty.slavePath()));
    TCommPortDriver port;
    port.setPortName("\\\\.\\COM7");
    Receiver rx(port);
    QVERIFY2(port.OpenPort(), qPrintable(port.lastErrorDetail()));
    QCOMPARE(port.devicePath(), pty.slavePath());
    QCOMPARE(port.PortName(), QByteArray("\\\\.\\COM7"));
    QVERIFY(port.WriteByte('x'));
    QCOMPARE(pty.readMaster(1), QByteArray("x"));
    QVERIFY(pty.writeMaster("y"));
    QVERIFY(rx.waitFor(1));
}

void TestCommPortDriver::missingDevice()
{
    ScopedPortsFolder ports;
    QVERIFY(ports.link(9, QStringLiteral("/dev/comterm-test-missing")));
    const int fds = openDescriptors();
    TCommPortDriver port;
    port.setPortName("\\\\.\\COM9");
    QVERIFY(!port.OpenPort());
    QVERIFY(!port.IsOpen());
    QCOMPARE(port.lastErrorKind(), PortError::NotFound);
    QCOMPARE(port.devicePath(), QStringLiteral("/dev/comterm-test-missing"));
    // The detail names the device, for the one line on standard error.
    QVERIFY(port.lastErrorDetail().contains(QLatin1String("/dev/comterm-test-missing")));

    port.setPortName("not a port");
    QVERIFY(!port.OpenPort());
    QCOMPARE(port.lastErrorKind(), PortError::BadName);
    QCOMPARE(openDescriptors(), fds);
    QVERIFY(!port.WriteByte('a'));
}

void TestCommPortDriver::notATerminal()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write("regular");
    file.flush();
    const int fds = openDescriptors();
    TCommPortDriver port;
    useDevice(port, file.fileName());
    QVERIFY(!port.OpenPort());
    QCOMPARE(port.lastErrorKind(), PortError::NotATty);
    useDevice(port, QStringLiteral("/dev/null")); // a character device, but no tty
    QVERIFY(!port.OpenPort());
    QCOMPARE(port.lastErrorKind(), PortError::NotATty);
    useDevice(port, QDir::tempPath());
    QVERIFY(!port.OpenPort());
    QVERIFY(!port.IsOpen());
    QVERIFY(port.lastErrorKind() != PortError::None);
    QCOMPARE(openDescriptors(), fds);
    file.seek(0);
    QCOMPARE(file.readAll(), QByteArray("regular"));
}

void TestCommPortDriver::modemLinesAtOpen_data()
{
    QTest::addColumn<THwFlowControl>("hw");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("hfNONE") << hfNONE << QStringList{"DTR on", "RTS off"};
    QTest::newRow("hfNONERTSON") << hfNONERTSON << QStringList{"DTR on", "RTS on"};
    QTest::newRow("hfRTSCTS") << hfRTSCTS << QStringList{"DTR on", "RTS on"};
}

void TestCommPortDriver::modemLinesAtOpen()
{
    QFETCH(THwFlowControl, hw);
    QFETCH(QStringList, calls);
    PtyPair pty;
    QVERIFY(pty.isValid());
    RecordingLines lines;
    TCommPortDriver port;
    port.setModemLineCalls(&lines);
    useDevice(port, pty.slavePath());
    port.setHwFlow(hw);
    QVERIFY(port.OpenPort()); // the seam refuses every call: still open
    QCOMPARE(lines.calls, calls);

    lines.calls.clear();
    port.SetDtrLine(false);
    port.SetRtsLine(true);
    QCOMPARE(lines.calls, (QStringList{"DTR off", "RTS on"}));
    port.ClosePort();
    port.SetDtrLine(true);
    port.SetRtsLine(false);
    QCOMPARE(lines.calls.size(), 2); // nothing while closed

    // The real calls on a pty are refused as well and do not stop the open.
    port.setModemLineCalls(nullptr);
    QVERIFY(port.OpenPort());
    port.SetDtrLine(false);
    QVERIFY(port.IsOpen());
}

void TestCommPortDriver::lostDevice_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("idle") << "idle";
    QTest::newRow("after a quiet while") << "quiet";
    QTest::newRow("during a stalled send") << "send";
}

void TestCommPortDriver::lostDevice()
{
    QFETCH(QString, when);
    const bool duringSend = when == QLatin1String("send");

    TCommPortDriver port;
    Receiver rx(port);
    const int fds = openDescriptors();
    {
        PtyPair pty;
        QVERIFY(pty.isValid());
        useDevice(port, pty.slavePath());
        port.setSwFlow(duringSend ? sfXONXOFF : sfNONE);
        QVERIFY(port.OpenPort());
        QVERIFY(pty.writeMaster("before"));
        QVERIFY(rx.waitFor(6));
        if (!duringSend) {
            if (when == QLatin1String("quiet"))
                QTest::qWait(200); // the port waits for input, no poll runs
            pty.closeMaster();     // the adapter is pulled
            QTRY_COMPARE(rx.losses, 1);
        } else {
            // The device answers while the send waits, then goes away: its answer was taken in
            // by the waiting send and must still reach the receiver, before the loss.
            QVERIFY(pty.writeMaster("\x13"));
            QTest::qWait(120);
            std::thread device([&pty] {
                ::write(pty.masterFd(), "tail", 4);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                pty.closeMaster();
            });
            QElapsedTimer wall;
            wall.start();
            const bool sent = port.WriteByte('A');
            const qint64 waited = wall.elapsed();
            device.join();
            QVERIFY(!sent);
            QVERIFY2(waited < 450, qPrintable(QString::number(waited))); // not the full time-out
            QCOMPARE(rx.losses, 1);
        }
    }
    QCOMPARE(rx.all(), QByteArray(duringSend ? "beforetail" : "before"));
    QVERIFY(!rx.dataAfterLoss);
    QVERIFY(!rx.openAtLoss); // closed before it says so
    QVERIFY(!port.IsOpen());
    QCOMPARE(port.lastErrorKind(), PortError::DeviceLost);
    QCOMPARE(openDescriptors(), fds); // the descriptor, and with it the lock, is given back

    const qint64 cpuBefore = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(400);
    const qint64 cpu = threadCpuMs() - cpuBefore;
    QVERIFY2(cpu < wall.elapsed() / 4, "the poll spins on a hung-up line");
    QCOMPARE(rx.losses, 1); // once
    QVERIFY(!port.WriteByte('a'));
    QCOMPARE(rx.losses, 1);
    port.SetDtrLine(false); // harmless
    port.ClosePort();

    // The re-plugged device (here: a new pair) opens and works.
    PtyPair again;
    QVERIFY(again.isValid());
    useDevice(port, again.slavePath());
    port.setSwFlow(sfNONE);
    QVERIFY2(port.OpenPort(), qPrintable(port.lastErrorDetail()));
    QCOMPARE(port.lastErrorKind(), PortError::None);
    QVERIFY(again.writeMaster("after"));
    QVERIFY(rx.waitFor(rx.all().size() + 5));
    QVERIFY(rx.all().endsWith("after"));
    QVERIFY(port.WriteByte('c'));
    QCOMPARE(again.readMaster(1), QByteArray("c"));
}

void TestCommPortDriver::waitHook_data()
{
    QTest::addColumn<QString>("hook");
    QTest::newRow("runs the event loop: the poll delivers meanwhile") << "events";
    QTest::newRow("gives the byte up") << "stop";
    QTest::newRow("the device is lost inside it") << "loss";
}

void TestCommPortDriver::waitHook()
{
    // A window that keeps itself alive while a send waits runs its event loop in the hook;
    // the receive poll then runs inside WriteByte.
    QFETCH(QString, hook);
    ReceivingPort p;
    QVERIFY(p.open(sfXONXOFF, true));
    PtyPair &pty = p.pty;
    TCommPortDriver &port = p.port;
    Receiver &rx = p.rx;

    int calls = 0;
    port.setWaitHook([&] {
        ++calls;
        if (calls == 2)
            ::write(pty.masterFd(), "reply", 5);
        QCoreApplication::processEvents();
        if (hook == QLatin1String("stop"))
            return calls < 5;
        if (hook == QLatin1String("loss") && calls == 20)
            pty.closeMaster();
        return true;
    });
    QElapsedTimer wall;
    wall.start();
    QVERIFY(!port.WriteByte('A'));
    const qint64 waited = wall.elapsed();

    if (hook == QLatin1String("events")) {
        QVERIFY2(waited >= 400, qPrintable(QString::number(waited)));
        QCOMPARE(rx.all(), QByteArray("reply")); // delivered while the byte waited
        QVERIFY(port.IsOpen());
        QVERIFY2(calls >= 10, qPrintable(QString::number(calls))); // all along the wait
    } else if (hook == QLatin1String("stop")) {
        QCOMPARE(calls, 5);
        QVERIFY2(waited < 400, qPrintable(QString::number(waited)));
        QVERIFY(port.IsOpen());
        QVERIFY(pty.writeMaster("\x11")); // the given-up byte does not go out later
        QCOMPARE(pty.readMasterUntilQuiet(100), QByteArray());
    } else {
        QCOMPARE(rx.losses, 1);
        QVERIFY(!port.IsOpen());
        QVERIFY2(waited < 450, qPrintable(QString::number(waited)));
        QCOMPARE(rx.all(), QByteArray("reply"));
    }
}

void TestCommPortDriver::closeAndReopen()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    const int fds = openDescriptors();
    {
        TCommPortDriver port;
        useDevice(port, pty.slavePath());
        Receiver rx(port);
        QVERIFY(port.OpenPort());
        port.ClosePort();
        port.ClosePort(); // idempotent
        QVERIFY(!port.IsOpen());
        QVERIFY(!port.WriteByte('a'));
        QVERIFY(pty.writeMaster("late"));
        QTest::qWait(120);
        QVERIFY(rx.chunks.isEmpty()); // no delivery after close
        QVERIFY(port.OpenPort());
        // The destructor closes the port still open here.
    }
    QCOMPARE(openDescriptors(), fds);
    TCommPortDriver other;
    useDevice(other, pty.slavePath());
    QVERIFY2(other.OpenPort(), qPrintable(other.lastErrorDetail()));
}

void TestCommPortDriver::reopenSequences_data()
{
    // The tty keeps what the last open set, as a UART does. An open that then changes nothing
    // on it, yet asks for a frame the pty cannot hold, must still open.
    QTest::addColumn<QList<Format>>("opens");
    for (TBaudRate rate : {br14400, br56000, br128000, br256000, br115200, br9600}) {
        QTest::addRow("%d 5M1.5 again", baudRateValue(rate))
            << QList<Format>{format(rate, "5M1.5"), format(rate, "5M1.5")};
    }
    QTest::newRow("256000 5M1.5 three times") << QList<Format>{
        format(br256000, "5M1.5"), format(br256000, "5M1.5"), format(br256000, "5M1.5")};
    QTest::newRow("14400 then 256000 5M1.5")
        << QList<Format>{format(br14400, "5M1.5"), format(br256000, "5M1.5")};
    QTest::newRow("256000 then 56000 7E2")
        << QList<Format>{format(br256000, "7E2"), format(br56000, "7E2")};
    QTest::newRow("115200 then 256000 5M1.5")
        << QList<Format>{format(br115200, "5M1.5"), format(br256000, "5M1.5")};
    QTest::newRow("128000 then 9600 8O1")
        << QList<Format>{format(br128000, "8O1"), format(br9600, "8O1")};
    QTest::newRow("6S2 again") << QList<Format>{format(br4800, "6S2"), format(br4800, "6S2")};
    // Only data bits or parity change: the pty shows no change either.
    QTest::newRow("8N1 then 7N1") << QList<Format>{format(br256000, "8N1"),
                                                   format(br256000, "7N1")};
    QTest::newRow("8N1 then 8E1") << QList<Format>{format(br56000, "8N1"), format(br56000, "8E1")};
    QTest::newRow("7N1 on a raw pty") << QList<Format>{format(br38400, "7N1")};
    // Controls: the stop bits change too, or the pty holds the frame as asked.
    QTest::newRow("5M1.5 then 7E2")
        << QList<Format>{format(br256000, "5M1.5"), format(br256000, "7E2")};
    QTest::newRow("8N1 again") << QList<Format>{format(br256000, "8N1"), format(br256000, "8N1")};
}

void TestCommPortDriver::reopenSequences()
{
    QFETCH(QList<Format>, opens);
    PortOnPty p;
    auto &[pty, port] = p;
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    for (qsizetype i = 0; i < opens.size(); ++i) {
        const Format &f = opens[i];
        port.setBaudRate(f.rate);
        port.setDataBits(f.dataBits);
        port.setParity(f.parity);
        port.setStopBits(f.stopBits);
        QVERIFY2(port.OpenPort(),
                 qPrintable(QStringLiteral("open %1: %2").arg(i + 1).arg(port.lastErrorDetail())));
        QCOMPARE(port.lastErrorKind(), PortError::None);
        int in = 0, out = 0;
        QCOMPARE(readRate(pty.slaveFd(), &in, &out), 0);
        QCOMPARE(out, baudRateValue(f.rate));
        QCOMPARE(in, baudRateValue(f.rate));
        termios t{};
        QCOMPARE(tcgetattr(pty.slaveFd(), &t), 0);
        QCOMPARE(bool(t.c_cflag & CSTOPB), f.stopBits != sb1BITS);
        QCOMPARE(uint(t.c_lflag & (ICANON | ECHO | ISIG)), 0u);
        port.ClosePort();
    }
}

void TestCommPortDriver::pseudoTerminalDetection_data()
{
    QTest::addColumn<uint>("major");
    QTest::addColumn<uint>("minor");
    QTest::addColumn<bool>("pty");
    QTest::newRow("pts/5") << 136u << 5u << true;
    QTest::newRow("ptmx") << 5u << 2u << true;
    QTest::newRow("ttyS0") << 4u << 64u << false;
    QTest::newRow("ttyUSB0") << 188u << 0u << false;
    QTest::newRow("ttyACM0") << 166u << 0u << false;
    QTest::newRow("tty (controlling)") << 5u << 0u << false;
    QTest::newRow("null") << 1u << 3u << false;
}

void TestCommPortDriver::pseudoTerminalDetection()
{
    QFETCH(uint, major);
    QFETCH(uint, minor);
    QFETCH(bool, pty);
    QCOMPARE(isPseudoTerminalDevice(makedev(major, minor)), pty);

    PtyPair pair;
    QVERIFY(pair.isValid());
    QVERIFY(isPseudoTerminal(pair.slaveFd()));
    QVERIFY(isPseudoTerminal(pair.masterFd()));
    QTemporaryFile file;
    QVERIFY(file.open());
    QVERIFY(!isPseudoTerminal(file.handle()));
}

void TestCommPortDriver::sentBytesSurviveClose()
{
    // A byte WriteByte accepted is on its way: closing right after it must not take it back.
    // The loss was a race with the reader, so try it many times.
    for (int round = 0; round < 40; ++round) {
        PortOnPty p;
        auto &[pty, port] = p;
        QVERIFY2(p.open(), qPrintable(p.why()));
        QByteArray sent;
        for (int i = 0; i < 64; ++i) {
            const char b = char('A' + (round + i) % 26);
            QVERIFY(port.WriteByte(uchar(b)));
            sent.append(b);
        }
        port.ClosePort();
        QCOMPARE(pty.readMaster(sent.size()), sent);
    }
}

void TestCommPortDriver::stalledSendKeepsInputMoving()
{
    // While a send waits the receive poll cannot run; the device's bytes must not pile up in
    // the driver (a UART drops them once its few KiB are full; a pty stalls the writer).
    ReceivingPort p;
    QVERIFY(p.open(sfXONXOFF, true));
    PtyPair &pty = p.pty;
    TCommPortDriver &port = p.port;
    Receiver &rx = p.rx;

    // Far more than the pty holds (about 18 KiB here), written while WriteByte waits.
    QByteArray stream(100000, Qt::Uninitialized);
    for (qsizetype i = 0; i < stream.size(); ++i)
        stream[i] = char(i * 7 % 251);
    // With XON/XOFF on these two would steer the flow instead of being data.
    stream.replace('\x11', '\x12').replace('\x13', '\x14');
    std::atomic<qsizetype> written{0};
    std::thread writer([&] {
        const int fd = pty.masterFd();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (written < stream.size() && std::chrono::steady_clock::now() < until) {
            const ssize_t n =
                ::write(fd, stream.constData() + written, size_t(stream.size() - written));
            if (n > 0)
                written += n;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QVERIFY(!port.WriteByte('A')); // stopped by the XOFF: waits its 500 ms, then gives up
    const qsizetype duringStall = written;
    writer.join();
    QCOMPARE(duringStall, stream.size());
    QVERIFY(rx.waitFor(stream.size(), 10000));
    QCOMPARE(rx.all(), stream);
    for (const QByteArray &chunk : rx.chunks)
        QVERIFY(chunk.size() >= 1 && chunk.size() <= 2048);
}

QTEST_GUILESS_MAIN(TestCommPortDriver)
#include "tst_cpdrv.moc"
