// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual device: its three modes against the port component, on the test's thread and on
// a thread of its own, and the virtualdevice executable with its --link option.
#include "serial/CPDrv.h"
#include "tests/common/ptypair.h"
#include "tools/virtualdevice.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

// Puts a VirtualDevice on one end of a pty and a TCommPortDriver on the other, then compares what
// each side sent and got. A test opens the device first, because only then is there a slave path
// for the port to open. Received gathers the port's incoming bytes through a signal, so they
// arrive only while a wait keeps the event loop turning; its handler points at the object, which
// must therefore not be moved. The last tests run the same device as a separate program.
struct Received
{
    explicit Received(TCommPortDriver &port)
    {
        QObject::connect(&port, &TCommPortDriver::OnReceiveData, &port,
                         [this](QObject *, const char *d, int n) { bytes.append(d, n); });
    }
    // Returns true as soon as at least n bytes are in, and false after ms milliseconds. More than
    // n also counts, so callers compare the bytes themselves afterwards.
    bool waitFor(qsizetype n, int ms = 3000)
    {
        return QTest::qWaitFor([&] { return bytes.size() >= n; }, ms);
    }
    QByteArray bytes;
};

// Takes a device path in place of a COM name, so no ports folder is needed.
bool openOn(TCommPortDriver &port, const QString &path)
{
    port.setPortName(path.toLocal8Bit());
    port.setBaudRate(br115200);
    return port.OpenPort();
}

// Stops at the first byte the port does not take; the ones before it have already been handed
// over.
bool sendAll(TCommPortDriver &port, QByteArrayView bytes)
{
    for (char c : bytes)
        if (!port.WriteByte(uchar(c)))
            return false;
    return true;
}

// The build must define VIRTUALDEVICE_EXECUTABLE as a string literal, or this does not compile.
QString executablePath()
{
    // The build names where it put the tool, so the test does not guess at the build tree.
    return QStringLiteral(VIRTUALDEVICE_EXECUTABLE);
}

} // namespace

class TestVirtualDevice : public QObject
{
    Q_OBJECT
private slots:
    void echo();
    void modem_data();
    void modem();
    void streamOnItsOwnThread();
    void streamWaitsWhileNobodyReads();
    void executable();
    void executableRejectsBadArguments_data();
    void executableRejectsBadArguments();
};

void TestVirtualDevice::echo()
{
    VirtualDevice dev(VirtualDevice::Echo);
    QString why;
    QVERIFY2(dev.open(&why), qPrintable(why));
    // The device stays on this thread and shares its event loop with the port.
    dev.start();
    TCommPortDriver port;
    Received rx(port);
    QVERIFY2(openOn(port, dev.slavePath()), qPrintable(port.lastErrorDetail()));
    QByteArray all;
    // All 256 values go through, so a terminal setting that swallows or changes control bytes such
    // as CR, XON or XOFF would show. The counter is an int because an 8-bit one could never reach
    // 256.
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    QVERIFY(sendAll(port, all));
    QVERIFY(dev.waitForReceived(256));
    QVERIFY(rx.waitFor(256));
    QCOMPARE(rx.bytes, all);
    QCOMPARE(dev.received(), all);
    QCOMPARE(dev.bytesSent(), 256);

    // The program may close and reopen the port: the device goes on.
    port.ClosePort();
    QTest::qWait(20);
    // Cleared after the pause, so that only bytes from the second opening are compared.
    rx.bytes.clear();
    QVERIFY(port.OpenPort());
    QVERIFY(sendAll(port, "again"));
    QVERIFY(rx.waitFor(5));
    QCOMPARE(rx.bytes, QByteArray("again"));
}

void TestVirtualDevice::modem_data()
{
    // Each element is a write of its own: "split" sends A, T and CR separately, yet must get one
    // answer.
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("AT") << QList<QByteArray>{"AT\r"} << QByteArray("OK\r\n");
    QTest::newRow("ATZ") << QList<QByteArray>{"ATZ\r"} << QByteArray("OK\r\n");
    QTest::newRow("lower case") << QList<QByteArray>{"at\r"} << QByteArray("OK\r\n");
    QTest::newRow("split") << QList<QByteArray>{"A", "T", "\r"} << QByteArray("OK\r\n");
    QTest::newRow("two lines") << QList<QByteArray>{"AT\rAT&F\r"} << QByteArray("OK\r\nOK\r\n");
    QTest::newRow("no AT") << QList<QByteArray>{"hello\r"} << QByteArray();
    QTest::newRow("no CR yet") << QList<QByteArray>{"AT"} << QByteArray();
    QTest::newRow("LF only") << QList<QByteArray>{"AT\n"} << QByteArray();
    // The first CR ends the line "A", so the T starts a new one. If the device kept the A, it
    // would see AT and answer OK.
    QTest::newRow("line reset by CR") << QList<QByteArray>{"A\rT\r"} << QByteArray();
}

void TestVirtualDevice::modem()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QByteArray, answer);
    VirtualDevice dev(VirtualDevice::Modem);
    QVERIFY(dev.open());
    dev.start();
    TCommPortDriver port;
    Received rx(port);
    QVERIFY(openOn(port, dev.slavePath()));
    qint64 total = 0;
    for (const QByteArray &w : writes) {
        QVERIFY(sendAll(port, w));
        total += w.size();
        // The device counts from its start, so the total grows with each write: 1, 2, 3 for
        // "split". Waiting here keeps the pieces from reaching the device as one.
        QVERIFY(dev.waitForReceived(total));
    }
    if (!answer.isEmpty())
        QVERIFY(rx.waitFor(answer.size()));
    // Leaves time for an answer that should not come. Without it the rows that expect silence
    // would pass before the device could speak.
    QTest::qWait(120);
    QCOMPARE(rx.bytes, answer);
}

void TestVirtualDevice::streamOnItsOwnThread()
{
    const int rate = 20000;
    VirtualDevice dev(VirtualDevice::Stream, rate);
    QVERIFY(dev.open());
    TCommPortDriver port;
    Received rx(port);
    // The port is opened before the stream starts, since opening discards what is already waiting
    // and the check below needs the sequence from 00.
    QVERIFY(openOn(port, dev.slavePath()));
    QVERIFY(dev.startOnThread());
    QTest::qWait(600);
    // Once the thread has stopped, bytesSent() no longer grows and can serve as the exact number
    // to wait for.
    dev.stopThread();
    QVERIFY(rx.waitFor(dev.bytesSent(), 1000)); // what was sent arrives, all of it
    QTest::qWait(60);
    QCOMPARE(rx.bytes.size(), dev.bytesSent());
    // At 20000 bytes/s, 600 ms would give about 12000 bytes; the low limit leaves room for a slow
    // machine.
    QVERIFY(rx.bytes.size() > 1000);
    // The counting sequence starts at 00 and runs on without a gap.
    for (qsizetype i = 0; i < rx.bytes.size(); ++i) {
        // The cast wraps the index as the sequence does: byte 255 is FF and byte 256 is 00 again.
        if (uchar(rx.bytes[i]) != uchar(i))
            QFAIL(qPrintable(QStringLiteral("byte %1 is %2").arg(i).arg(uchar(rx.bytes[i]))));
    }
    qInfo("stream: %lld bytes in about 600 ms at %d bytes/s", qint64(rx.bytes.size()), rate);
    QCOMPARE(dev.thread(), QThread::currentThread()); // back home after stopThread
}

void TestVirtualDevice::streamWaitsWhileNobodyReads()
{
    // Nobody has the port open: the pty fills, the device waits and loses nothing.
    VirtualDevice dev(VirtualDevice::Stream, 200000);
    QVERIFY(dev.open());
    dev.start();
    // At this rate up to 100000 bytes are due in the half second, enough to fill the pty before
    // the count is taken.
    QTest::qWait(500);
    const qint64 sent = dev.bytesSent();
    QVERIFY(sent > 0);
    QTest::qWait(200);
    QCOMPARE(dev.bytesSent(), sent); // stalled, not dropping

    // Whoever opens the port then gets the sequence on from where it stalled.
    TCommPortDriver port;
    Received rx(port);
    QVERIFY(openOn(port, dev.slavePath())); // discards what waited in the pty
    QVERIFY(rx.waitFor(3000));
    // The first byte depends on where the stream stalled, so each byte is checked only against the
    // one before it. The cast makes 00 follow FF.
    for (qsizetype i = 1; i < rx.bytes.size(); ++i)
        QCOMPARE(uchar(rx.bytes[i]), uchar(rx.bytes[i - 1] + 1));
    dev.stop();
}

void TestVirtualDevice::executable()
{
    QVERIFY2(QFileInfo::exists(executablePath()), qPrintable(executablePath()));
    ScopedPortsFolder ports;
    QVERIFY(ports.isValid());
    // The link must be called COM1, because the port opened below as \\.\COM1 finds its device
    // through this folder.
    const QString link = ports.folder() + QStringLiteral("/COM1");

    QProcess proc;
    proc.start(executablePath(), {QStringLiteral("modem"), QStringLiteral("--link"), link});
    QVERIFY(proc.waitForStarted());
    // The tool's first line is its slave path. The link is checked straight after, so it must be
    // in place by the time that line is printed.
    QVERIFY(QTest::qWaitFor([&] { return proc.canReadLine(); }, 5000));
    const QString slave = QString::fromLocal8Bit(proc.readLine()).trimmed();
    QVERIFY(slave.startsWith(QLatin1String("/dev/")));
    QCOMPARE(QFileInfo(link).symLinkTarget(), slave);

    TCommPortDriver port;
    Received rx(port);
    port.setPortName("\\\\.\\COM1");
    QVERIFY2(port.OpenPort(), qPrintable(port.lastErrorDetail()));
    QCOMPARE(port.devicePath(), slave);
    QVERIFY(sendAll(port, "AT\r"));
    QVERIFY(rx.waitFor(4));
    QCOMPARE(rx.bytes, QByteArray("OK\r\n"));
    port.ClosePort();

    proc.closeWriteChannel(); // stdin closes: the device ends and takes its link away
    QVERIFY(proc.waitForFinished(5000));
    QCOMPARE(proc.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());

    // With stdin on /dev/null (a background job) it runs until killed.
    QProcess bg;
    bg.setStandardInputFile(QProcess::nullDevice());
    bg.start(executablePath(), {QStringLiteral("echo"), QStringLiteral("--link"), link});
    QVERIFY(QTest::qWaitFor([&] { return bg.canReadLine(); }, 5000));
    // Here running into the timeout is the pass: end of file on stdin must not end the tool.
    QVERIFY(!bg.waitForFinished(300));
    QVERIFY(QFileInfo(link).isSymLink());
    bg.terminate();
    QVERIFY(bg.waitForFinished(5000));
    // A process killed by the signal would count as crashed. NormalExit shows that the tool caught
    // it and ended by itself, which is what lets it remove the link.
    QCOMPARE(bg.exitStatus(), QProcess::NormalExit);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestVirtualDevice::executableRejectsBadArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("none") << QStringList{};
    QTest::newRow("unknown mode") << QStringList{"loop"};
    QTest::newRow("stream without rate") << QStringList{"stream"};
    QTest::newRow("stream with bad rate") << QStringList{"stream", "fast"};
    QTest::newRow("stream with zero rate") << QStringList{"stream", "0"};
    QTest::newRow("link without path") << QStringList{"echo", "--link"};
    QTest::newRow("stray argument") << QStringList{"echo", "extra"};
}

void TestVirtualDevice::executableRejectsBadArguments()
{
    QFETCH(QStringList, args);
    QProcess proc;
    proc.start(executablePath(), args);
    // The tool's stdin stays open, so if it accepted the arguments it would go on running and fail
    // this wait.
    QVERIFY(proc.waitForFinished(5000));
    QCOMPARE(proc.exitCode(), 2);
    // The slave path is printed on standard output, so a caller reading it must not find the usage
    // text there.
    QVERIFY(proc.readAllStandardOutput().isEmpty());
    QVERIFY(proc.readAllStandardError().contains("usage"));
}

QTEST_GUILESS_MAIN(TestVirtualDevice)
#include "tst_virtualdevice.moc"
