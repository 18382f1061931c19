// SPDX-License-Identifier: GPL-3.0-or-later
// The port component on a USB serial adapter: QEMU's FTDI device on the guest's xHCI, driven by
// ftdi_sio (/dev/ttyUSB0), its cable leading to a PCI 16550 that the test drives raw. The
// adapter is pulled and plugged back through its USB "authorized" switch, which takes the
// driver through the same disconnect and probe as a cable being pulled.
#include "serial/CPDrv.h"
#include "serial/names/comdevice.h"
#include "serial/tty/settings.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/windowfixture.h"
#include "tests/uart/rigdevices.h"
#include "tests/uart/rigwindow.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

const QString cableFarEnd = QStringLiteral("0000:00:11.0");

// The adapter's USB device folder in sysfs (FTDI's vendor id), empty if not plugged in.
QString adapterDevice()
{
    const QDir devices(QStringLiteral("/sys/bus/usb/devices"));
    for (const QString &name : devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile vendor(devices.filePath(name) + QStringLiteral("/idVendor"));
        if (vendor.open(QIODevice::ReadOnly) && vendor.readAll().trimmed() == "0403")
            return devices.filePath(name);
    }
    return {};
}

// The adapter's tty, "/dev/ttyUSB<n>", once the driver has bound to it; empty if none.
QString adapterTty()
{
    const QStringList ttys = QDir(QStringLiteral("/sys/bus/usb-serial/devices"))
                                 .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return ttys.isEmpty() ? QString() : QStringLiteral("/dev/") + ttys.first();
}

bool setAuthorized(const QString &device, bool on)
{
    QFile f(device + QStringLiteral("/authorized"));
    return f.open(QIODevice::WriteOnly) && f.write(on ? "1" : "0") == 1;
}

} // namespace

class UartFtdi : public QObject, public WindowOnPty
{
    Q_OBJECT

private:
    RawPort far_;
    QString usbDevice_;

    std::unique_ptr<TCommPortDriver> port(int rate, TDataBits data = db8BITS,
                                          TParity parity = ptNONE, TStopBits stop = sb1BITS)
    {
        return portOn(adapterTty().toLocal8Bit(), {rate, data, parity, stop});
    }
    // Plugs the adapter back and waits for its tty.
    bool replug();
    void checkWorksAgain();

private slots:
    void initTestCase();
    void cleanup();

    void settings_data();
    void settings();
    void dataBothWays();
    void pulledWhileStreaming();
    void pulledWhileSending();
    void reconnectAfterPullWhileReceiving();
    void reconnectAfterPullWhileSending();
    void reconnectsThroughItsByIdLink();
};

void UartFtdi::initTestCase()
{
    QString why;
    if (!insideRigGuest(&why))
        QFAIL(qPrintable(why));
    usbDevice_ = adapterDevice();
    QVERIFY2(!usbDevice_.isEmpty(), "no FTDI adapter on the guest's USB");
    QVERIFY2(!adapterTty().isEmpty(), "ftdi_sio did not bind to the adapter");
    const QString far = ttyOfPciDevice(cableFarEnd);
    QVERIFY2(!far.isEmpty(), "no far end of the adapter's cable (PCI 16550 in slot 11)");
    QVERIFY2(far_.open(far, 115200, &why), qPrintable(why));
}

void UartFtdi::cleanup()
{
    stop();
    if (adapterTty().isEmpty())
        replug();
    far_.flush();
}

bool UartFtdi::replug()
{
    if (!setAuthorized(usbDevice_, true))
        return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        const QString tty = adapterTty();
        if (!tty.isEmpty() && QFile::exists(tty))
            return true;
        QTest::qWait(50);
    }
    return false;
}

void UartFtdi::settings_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<bool>("accepted");
    // ftdi_sio has no 6-bit word: it keeps the old size, so the read-back refuses it.
    QTest::newRow("9600 8N1") << 9600 << int(db8BITS) << int(ptNONE) << int(sb1BITS) << true;
    QTest::newRow("115200 7E2") << 115200 << int(db7BITS) << int(ptEVEN) << int(sb2BITS) << true;
    QTest::newRow("19200 8O1") << 19200 << int(db8BITS) << int(ptODD) << int(sb1BITS) << true;
    QTest::newRow("2400 8M1") << 2400 << int(db8BITS) << int(ptMARK) << int(sb1BITS) << true;
    QTest::newRow("57600 7S1") << 57600 << int(db7BITS) << int(ptSPACE) << int(sb1BITS) << true;
    QTest::newRow("256000 8N1") << 256000 << int(db8BITS) << int(ptNONE) << int(sb1BITS) << true;
    QTest::newRow("9600 6N1") << 9600 << int(db6BITS) << int(ptNONE) << int(sb1BITS) << false;
    QTest::newRow("300 5N1.5") << 300 << int(db5BITS) << int(ptNONE) << int(sb1HALFBITS) << true;
    QTest::newRow("110 8N1") << 110 << int(db8BITS) << int(ptNONE) << int(sb1BITS) << true;
}

void UartFtdi::settings()
{
    QFETCH(int, rate);
    QFETCH(int, dataBits);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(bool, accepted);
    const auto p = port(rate, TDataBits(dataBits), TParity(parity), TStopBits(stopBits));
    QCOMPARE(p->OpenPort(), accepted);
    if (!accepted)
        QCOMPARE(p->lastErrorKind(), serial::PortError::SettingRefused);
    else
        QCOMPARE(p->lastErrorKind(), serial::PortError::None);
}

void UartFtdi::dataBothWays()
{
    const auto p = port(115200);
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    const QByteArray out = countingBytes(5000);
    QCOMPARE(sendEach(*p, out), out.size());
    QCOMPARE(readFromFd(far_.fd(), out.size(), 10000), out);

    Received rx(*p);
    const QByteArray in = countingBytes(5000, 0x80);
    QVERIFY(writeToFd(far_.fd(), in, 10000));
    QTRY_COMPARE_WITH_TIMEOUT(rx.bytes.size(), in.size(), 10000);
    QCOMPARE(rx.bytes, in);
}

void UartFtdi::checkWorksAgain()
{
    QVERIFY2(replug(), "the adapter did not come back");
    const auto p = port(115200);
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    // What the device sent while unplugged waited in the adapter; the new tty's default
    // settings (echo on) send it back before the component makes the line raw.
    readFromFdUntilQuiet(far_.fd(), 300, 3000);
    const QByteArray out = countingBytes(300, 7);
    QCOMPARE(sendEach(*p, out), out.size());
    QCOMPARE(readFromFd(far_.fd(), out.size(), 5000), out);
    Received rx(*p);
    QVERIFY(writeToFd(far_.fd(), "back", 1000));
    QTRY_COMPARE_WITH_TIMEOUT(rx.bytes, QByteArray("back"), 5000);
}

void UartFtdi::pulledWhileStreaming()
{
    const auto p = port(115200);
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    Received rx(*p);
    LossCounter lost(*p);
    // The device streams a counting sequence, 256 bytes every 10 ms.
    qsizetype sent = 0;
    QTimer stream;
    connect(&stream, &QTimer::timeout, this, [&] {
        const QByteArray chunk = countingBytes(256, static_cast<unsigned char>(sent));
        const ssize_t n = ::write(far_.fd(), chunk.constData(), size_t(chunk.size()));
        if (n > 0)
            sent += n;
    });
    stream.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(rx.bytes.size() >= 2000, 10000);

    QVERIFY(setAuthorized(usbDevice_, false));
    QTRY_VERIFY_WITH_TIMEOUT(adapterTty().isEmpty(), 5000);
    QTest::qWait(200);
    stream.stop();
    // What came before the pull came whole and in order.
    QCOMPARE(rx.bytes, countingBytes(rx.bytes.size()));
    const qsizetype got = rx.bytes.size();
    QVERIFY2(busyPercentOverASecond() < 20, "the component spins on a pulled adapter");
    QCOMPARE(rx.bytes.size(), got);
    // The component closed the lost device itself, and said so once.
    QCOMPARE(lost.count, 1);
    QVERIFY(!p->IsOpen());

    QElapsedTimer t;
    t.start();
    QVERIFY(!p->WriteByte('x'));
    QVERIFY2(t.elapsed() < 400, "a send on a pulled adapter waited as if the line were slow");
    p->ClosePort();
    QVERIFY(!p->IsOpen());
    checkWorksAgain();
}

void UartFtdi::pulledWhileSending()
{
    const auto p = port(115200);
    QVERIFY2(p->OpenPort(), qPrintable(p->lastErrorDetail()));
    LossCounter lost(*p);
    // Pulled once the device has the first kilobyte of a long send.
    std::atomic<bool> pulled = false;
    std::thread puller([&] {
        QByteArray got;
        for (int i = 0; i < 2000 && got.size() < 1000; ++i) {
            char buf[512];
            const ssize_t n = ::read(far_.fd(), buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            else
                usleep(1000);
        }
        pulled = setAuthorized(usbDevice_, false);
    });
    const QByteArray out = countingBytes(200000);
    const qsizetype accepted = sendEach(*p, out);
    puller.join();
    QVERIFY2(pulled, "the adapter was never pulled");
    QVERIFY2(accepted < out.size(), "the whole send went through a pulled adapter");
    // Later bytes fail at once: the device is gone, not slow.
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 100; ++i)
        QVERIFY(!p->WriteByte('x'));
    QVERIFY2(t.elapsed() < 400, qPrintable(QString::number(t.elapsed())));
    QVERIFY2(busyPercentOverASecond() < 20, "the component spins on a pulled adapter");
    QCOMPARE(lost.count, 1);
    p->ClosePort();
    checkWorksAgain();
}

// The window over COM3, which the ports folder leads to the adapter.
static bool connectWindowToAdapter(WindowOnPty &w)
{
    if (!w.start() || !w.ports().link(3, adapterTty()))
        return false;
    w.ui().cbCOM->setCurrentIndex(2);
    w.ui().cbBOD->setCurrentIndex(12); // 115200
    return w.connectPort();
}

// Pulled while data comes in: the window waits for COM3, whose entry leads to the adapter's
// tty; when the adapter is back under that tty (the watch on /dev sees its node), the window is
// connected again by itself, and nothing of a send refused meanwhile reaches the line.
void UartFtdi::reconnectAfterPullWhileReceiving()
{
    QVERIFY(connectWindowToAdapter(*this));
    QVERIFY(writeToFd(far_.fd(), "BEFORE", 1000));
    QTRY_VERIFY2_WITH_TIMEOUT(logText().contains(QStringLiteral("BEFORE")),
                              qPrintable(form().CPDrv->devicePath() + ": " + logText()), 5000);

    BoxCatcher boxes;
    const QString tty = adapterTty();
    QVERIFY(setAuthorized(usbDevice_, false));
    QTRY_VERIFY_WITH_TIMEOUT(adapterTty().isEmpty(), 5000);
    QString why;
    QVERIFY2(windowWaitsAndTellsTheLoss(*this, boxes, &why), qPrintable(why));
    QVERIFY(logText().startsWith(QStringLiteral("BEFORE")));

    QVERIFY(replug());
    if (adapterTty() != tty) // another number: udev's by-id link would follow it, COM3 must
        QVERIFY(ports().link(3, adapterTty()));
    QVERIFY2(windowReconnected(*this, 5000, &why), qPrintable(why));
    QCOMPARE(form().CPDrv->BaudRateValue(), 115200);
    readFromFdUntilQuiet(far_.fd(), 300, 3000); // see checkWorksAgain
    QVERIFY(writeToFd(far_.fd(), "AFTER", 1000));
    QTRY_VERIFY_WITH_TIMEOUT(logText().endsWith(QStringLiteral("AFTER")), 5000);
    const QByteArray heard = readFromFdUntilQuiet(far_.fd(), 300, 3000);
    QVERIFY2(!heard.contains("WAITING"), heard.right(40).constData()); // the refused line
}

void UartFtdi::reconnectAfterPullWhileSending()
{
    QVERIFY(connectWindowToAdapter(*this));
    std::atomic<bool> pulled = false;
    std::thread puller([&] {
        qsizetype got = 0;
        for (int i = 0; i < 5000 && got < 1000; ++i) {
            char buf[512];
            const ssize_t n = ::read(far_.fd(), buf, sizeof buf);
            if (n > 0)
                got += n;
            else
                usleep(1000);
        }
        pulled = setAuthorized(usbDevice_, false);
    });
    const int length = 100000;
    ui().edCOMout->setText(QString(length, QLatin1Char('U')));
    BoxCatcher boxes;
    QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    puller.join();
    QVERIFY(pulled);
    // The send ends with the device, not a box for each byte it did not take.
    QVERIFY2(boxes.count() < 10, qPrintable(QString::number(boxes.count())));
    QString why;
    QVERIFY2(windowWaitsForItsPort(*this, &why), qPrintable(why));
    QVERIFY(logText().startsWith(QStringLiteral("> UUUU")));
    QVERIFY(replug());
    QVERIFY(ports().link(3, adapterTty()));
    QVERIFY2(windowReconnected(*this, 5000, &why), qPrintable(why));
}

void UartFtdi::reconnectsThroughItsByIdLink()
{
    // The guest has no udev: the test makes the by-id link as udev would, in a folder of its
    // own, and numbers the adapters into a ports folder of its own.
    ScopedPortsFolder ports;
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    QVERIFY(ports.isValid() && byId.isValid());
    const QString name = usbByIdName(usbDevice_, QStringLiteral("-if00-port0"));
    QVERIFY(byId.link(name, adapterTty()));
    const int com = comOfAdapter(name);
    QVERIFY2(com >= 3, qPrintable(QString::number(com)));
    const QByteArray portName = serial::portNameForIndex(com - 1);

    TCommPortDriver p;
    p.setPortName(portName);
    QVERIFY2(p.OpenPort(), qPrintable(p.lastErrorDetail()));
    QVERIFY(setAuthorized(usbDevice_, false));
    QTRY_VERIFY_WITH_TIMEOUT(adapterTty().isEmpty(), 5000);
    byId.unlink(name);
    p.ClosePort();
    QVERIFY(replug());
    QVERIFY(byId.link(name, adapterTty()));
    // Plugged back, it keeps its number, and its COM name opens it again.
    QCOMPARE(comOfAdapter(name), com);
    QVERIFY2(p.OpenPort(), qPrintable(p.lastErrorDetail()));
    QCOMPARE(QFileInfo(p.devicePath()).canonicalFilePath(),
             QFileInfo(adapterTty()).canonicalFilePath());
    p.ClosePort();
}

QTEST_MAIN(UartFtdi)
#include "uart_ftdi.moc"
