// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/uart/rigdevices.h"

#include "serial/names/comassign.h"
#include "serial/tty/settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

// Gives the tests their access to the rig: a guard on the kernel's command line, tty lookup by PCI
// slot, raw ports, UART registers, and rows and bytes for test data. setUpUartUnderTest() chains
// these in a fixed order, with the guard first so that no device is opened on a foreign machine,
// then the cable, then a trial register read. The small receiver classes fill plain members from
// driver signals or a socket notifier, so a test waiting on them has to keep the event loop
// running.
bool insideRigGuest(QString *why)
{
    QFile cmdline(QStringLiteral("/proc/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read /proc/cmdline");
        return false;
    }
    // Only the rig's guest boots with this; on any other machine /dev/ttyS1 may be a real port
    // with something attached, which these tests must never drive.
    for (const QByteArray &arg : cmdline.readAll().simplified().split(' '))
        if (arg.startsWith("comterm.run="))
            return true;
    *why = QStringLiteral("not inside the rig's virtual machine: run `make test-uart`");
    return false;
}

QString ttyOfPciDevice(const QString &slot)
{
    const QDir dir(QStringLiteral("/sys/bus/pci/devices/%1/tty").arg(slot));
    // A device without a tty folder gives an empty list, and so an empty result.
    const QStringList ttys = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return ttys.isEmpty() ? QString() : QStringLiteral("/dev/") + ttys.first();
}

void spin(int ms)
{
    QTest::qWait(ms);
}

// CPU time this process used, in milliseconds.
static qint64 cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User and system time are added in their own units first: 1.7 s and 0.6 s give 1 * 1000 +
    // 1300000 / 1000 = 2300.
    return (qint64(u.ru_utime.tv_sec) + u.ru_stime.tv_sec) * 1000 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

int busyPercentOverASecond()
{
    const qint64 before = cpuMs();
    QTest::qWait(1000);
    // Of 1000 ms, 250 ms of CPU time is 25 percent. All threads of the process count, so the
    // result can pass 100.
    return int((cpuMs() - before) / 10);
}

QByteArray readAttribute(const QString &path)
{
    QFile f(path);
    // sysfs ends a value with a newline, which would break the callers' comparisons and the paths
    // built from it.
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

bool writeAttribute(const QString &path, const QByteArray &value)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(value) == value.size();
}

QStringList deviceControllers()
{
    QStringList udcs = QDir(QStringLiteral("/sys/class/udc"))
                           .entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    // Compares the number after the last dot, so dummy_udc.2 comes before dummy_udc.10, which
    // sorting as text would reverse.
    std::sort(udcs.begin(), udcs.end(), [](const QString &a, const QString &b) {
        return a.section(QLatin1Char('.'), -1).toInt() < b.section(QLatin1Char('.'), -1).toInt();
    });
    return udcs;
}

QString usbByIdName(const QString &device, const QString &suffix)
{
    auto attr = [&](const char *name) {
        QFile f(device + QLatin1Char('/') + QLatin1String(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
    };
    // "comterm", "Rig Board", "RIG0001" and the suffix "-if00" end up as
    // usb-comterm_Rig_Board_RIG0001-if00. One arg() call takes all three strings, so a percent
    // sign in one of them is not expanded.
    QString name =
        QStringLiteral("usb-%1_%2_%3").arg(attr("manufacturer"), attr("product"), attr("serial")) +
        suffix;
    return name.replace(QLatin1Char(' '), QLatin1Char('_'));
}

Received::Received(TCommPortDriver &port)
{
    // Passing this as the context ends the connection with the collector, so a port that outlives
    // it does not append to a dead object.
    connect(&port, &TCommPortDriver::OnReceiveData, this,
            [this](QObject *, const char *data, int size) { bytes.append(data, size); });
}

bool Received::waitFor(qsizetype n, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (bytes.size() < n && t.elapsed() < timeoutMs)
        spin(10);
    // Checks the size again rather than the clock, so bytes that arrived during the last spin
    // still count.
    return bytes.size() >= n;
}

LossCounter::LossCounter(TCommPortDriver &port)
{
    connect(&port, &TCommPortDriver::OnDeviceLost, this, [this] { ++count; });
}

static speed_t speedOf(int rate)
{
    switch (rate) {
    case 110:
        return B110;
    case 300:
        return B300;
    case 1200:
        return B1200;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        // B0 marks an unlisted rate. To termios it means hang up, so setRate() must turn it down
        // before it reaches the port.
        return B0;
    }
}

RawPort::~RawPort()
{
    close();
}

bool RawPort::open(const QString &path, int rate, QString *why)
{
    close();
    // O_NOCTTY keeps the tty from becoming the controlling terminal, and O_NONBLOCK keeps the open
    // from waiting for a carrier.
    fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        if (why)
            *why = QStringLiteral("cannot open %1: %2")
                       .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // Returns before flush(), which would throw away bytes that belong to the port's other user.
    if (rate == 0)
        return true;
    if (!setRate(rate)) {
        if (why)
            *why = QStringLiteral("%1 refuses %2 baud").arg(path).arg(rate);
        close();
        return false;
    }
    flush();
    return true;
}

void RawPort::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool RawPort::setRate(int rate)
{
    termios t{};
    if (fd_ < 0 || speedOf(rate) == B0 || tcgetattr(fd_, &t) != 0)
        return false;
    cfmakeraw(&t);
    // CLOCAL ignores the modem lines, so a far end without carrier does not hang up the port;
    // CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~tcflag_t(CRTSCTS);
    // With VMIN and VTIME both 0, a read returns at once with whatever is there.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetspeed(&t, speedOf(rate));
    return tcsetattr(fd_, TCSANOW, &t) == 0;
}

void RawPort::flush()
{
    if (fd_ >= 0)
        tcflush(fd_, TCIOFLUSH);
}

int RawPort::modemBits() const
{
    int bits = 0;
    return fd_ >= 0 && ioctl(fd_, TIOCMGET, &bits) == 0 ? bits : -1;
}

int UartRegisters::readReg(unsigned offset) const
{
    const int fd = ::open("/dev/port", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    unsigned char v = 0;
    // The offset in /dev/port is the I/O port number: base 0x2f8 and offset 3 read port 0x2fb.
    const ssize_t n = pread(fd, &v, 1, off_t(base_ + offset));
    ::close(fd);
    // A register holding 0xFF comes back as 255, so it cannot be mistaken for the -1 of a failure.
    return n == 1 ? v : -1;
}

bool UartRegisters::writeReg(unsigned offset, int value) const
{
    const int fd = ::open("/dev/port", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const unsigned char v = static_cast<unsigned char>(value);
    const ssize_t n = pwrite(fd, &v, 1, off_t(base_ + offset));
    ::close(fd);
    return n == 1;
}

int UartRegisters::divisor() const
{
    const int lcr = lineControl();
    // Bit 0x80 is DLAB: while it is set, offsets 0 and 1 are the divisor latch instead of the data
    // and interrupt-enable registers.
    if (lcr < 0 || !writeReg(3, lcr | 0x80))
        return -1;
    const int low = readReg(0), high = readReg(1);
    // Restored before the readings are checked, because DLAB left set would send the driver's data
    // accesses to the latch. Low 0x0C and high 0x00 give 12.
    writeReg(3, lcr);
    return low < 0 || high < 0 ? -1 : (high << 8) | low;
}

QByteArray countingBytes(qsizetype n, unsigned char first)
{
    QByteArray bytes(n, Qt::Uninitialized);
    // Wraps after FF: three bytes from 0xFE are FE FF 00.
    for (qsizetype i = 0; i < n; ++i)
        bytes[i] = char((first + i) & 0xFF);
    return bytes;
}

bool openCable(RawPort &farEnd, RawPort &control, QString *why)
{
    const QString far = ttyOfPciDevice(QStringLiteral("0000:00:10.0"));
    const QString line = ttyOfPciDevice(QStringLiteral("0000:00:12.0"));
    if (far.isEmpty() || line.isEmpty()) {
        *why = far.isEmpty() ? QStringLiteral("no far end of the cable (PCI 16550 in slot 10)")
                             : QStringLiteral("no line to the host's side of the cable (slot 12)");
        return false;
    }
    // If the second open fails, farEnd stays open until its owner closes or destroys it.
    if (!farEnd.open(far, 9600, why) || !control.open(line, 115200, why))
        return false;
    // Does two jobs: it lifts any earlier pacing, and the reply shows that the host's side is
    // there.
    if (!paceCable(control, 0)) {
        *why = QStringLiteral("the host's side of the cable does not answer");
        return false;
    }
    return true;
}

bool setUpUartUnderTest(RawPort &farEnd, RawPort &control, const UartRegisters &regs, QString *why)
{
    if (!insideRigGuest(why) || !openCable(farEnd, control, why))
        return false;
    if (regs.lineControl() < 0) {
        *why = QStringLiteral("cannot read the UART's registers through /dev/port");
        return false;
    }
    return true;
}

bool paceCable(const RawPort &control, int rate)
{
    // Sends a line such as "rate 9600" and needs exactly "ok" and a newline back. Bytes left over
    // from an earlier exchange would make the comparison fail.
    return writeToFd(control.fd(), QByteArray("rate ") + QByteArray::number(rate) + '\n', 1000) &&
           readFromFd(control.fd(), 3, 5000) == "ok\n";
}

// Builds the value from zero: 8E1 gives 3 | 0x08 | 0x10 = 0x1B, and 7O2 gives 2 | 0x04 | 0x08 =
// 0x0E.
int lineControlFor(TDataBits data, TParity parity, TStopBits stop)
{
    // From the part's data sheet rather than from the driver.
    int lcr = int(data); // word length select: 0 is 5 bits
    if (stop != sb1BITS)
        lcr |= lcrStopBits; // 1.5 at 5 bits, 2 otherwise
    switch (parity) {
    case ptNONE:
        break;
    case ptODD:
        lcr |= lcrParityOn;
        break;
    case ptEVEN:
        lcr |= lcrParityOn | lcrEvenParity;
        break;
    case ptMARK: // stick parity with "even" clear sends a 1
        lcr |= lcrParityOn | lcrStickParity;
        break;
    case ptSPACE:
        // Stick parity with "even" set sends a 0.
        lcr |= lcrParityOn | lcrEvenParity | lcrStickParity;
        break;
    }
    return lcr;
}

bool uartMakesStopBits(int dataBits, int stopBits)
{
    // Compares two truths: 1.5 with 5 bits (true, true) and 2 with 8 (false, false) pass, while
    // 1.5 with 8 and 2 with 5 differ and fail.
    return stopBits == sb1BITS || (stopBits == sb1HALFBITS) == (dataBits == db5BITS);
}

void addFrameRows(bool onlyMade)
{
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    // Indexed by the TParity value, so the letters must keep that enum's order, as stops must keep
    // that of TStopBits.
    const char *parities = "NOEMS";
    const char *stops[] = {"1", "1.5", "2"};
    // All combinations make 4 * 5 * 3 = 60 rows; onlyMade drops one stop-bit choice per data size
    // and leaves 40.
    for (int d = db5BITS; d <= db8BITS; ++d)
        for (int p = ptNONE; p <= ptSPACE; ++p)
            for (int s = sb1BITS; s <= sb2BITS; ++s)
                if (!onlyMade || uartMakesStopBits(d, s))
                    QTest::addRow("%d%c%s", d + 5, parities[p], stops[s]) << d << p << s;
}

TBaudRate menuBaudRate(int bitsPerSecond)
{
    for (int b = br110; b <= br256000; ++b)
        if (serial::baudRateValue(TBaudRate(b)) == bitsPerSecond)
            return TBaudRate(b);
    return brCustom;
}

std::unique_ptr<TCommPortDriver> portOn(const QByteArray &device, const serial::PortSettings &s)
{
    auto p = std::make_unique<TCommPortDriver>();
    p->setPortName(device);
    p->setBaudRate(menuBaudRate(s.rate));
    p->setDataBits(s.dataBits);
    p->setParity(s.parity);
    p->setStopBits(s.stopBits);
    p->setHwFlow(s.hwFlow);
    p->setSwFlow(s.swFlow);
    return p;
}

int comOfAdapter(const QString &byIdName)
{
    // The adapter must match exactly, so the name needs its interface suffix, as usbByIdName()
    // appends it.
    for (const serial::ComItem &item : serial::updateComNumbers().items)
        if (item.adapter == byIdName)
            return item.com;
    return 0;
}

qsizetype sendEach(TCommPortDriver &port, QByteArrayView bytes)
{
    qsizetype n = 0;
    for (char b : bytes) {
        // The cast keeps bytes from 0x80 up positive. Stopping at the first refusal makes n the
        // index of the first unsent byte as well.
        if (!port.WriteByte(static_cast<unsigned char>(b)))
            break;
        ++n;
    }
    return n;
}

// The notifier takes the descriptor here, so the port must already be open and must not be
// reopened while this object lives.
Responder::Responder(RawPort &port) : port_(port), notifier_(port.fd(), QSocketNotifier::Read)
{
    connect(&notifier_, &QSocketNotifier::activated, this, [this] {
        char buf[256];
        const ssize_t n = ::read(port_.fd(), buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) {
            line_.append(buf[i]);
            // A line may arrive over several reads and is kept with its CR: "A" and then "T\r" are
            // heard as one "AT\r". A line without AT is recorded but gets no answer.
            if (buf[i] == '\r') {
                heard << line_;
                if (line_.contains("AT"))
                    writeToFd(port_.fd(), "OK\r\n", 1000);
                line_.clear();
            }
        }
    });
}

void addFlowItemRows()
{
    // Each row has to stream an int and then a bool, since Qt Test matches values to columns by
    // position and type.
    QTest::addColumn<int>("control");
    QTest::addColumn<bool>("rts");
    QTest::newRow("None, RTS off") << 0 << false;
    QTest::newRow("None, RTS on") << 1 << true;
    QTest::newRow("RTS/CTS") << 2 << true;
    QTest::newRow("Xon/Xoff") << 3 << false;
}
