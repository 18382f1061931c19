// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/uart/acmboard.h"

#include "tests/uart/rigdevices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Builds a USB serial gadget in configfs, binds it to a device controller and follows the traffic
// towards it in usbmon's text output. create() makes the folders and attributes first, because
// plug() needs them complete when it writes the controller's name to UDC and waits for the host's
// tty. The board is looked up in sysfs by its strings at each call, so no stale path is kept. The
// monitor's thread and settle() both feed lines to one parser, whose results sit behind a mutex
// that the getters share.
const QString gadgetRoot = QStringLiteral("/sys/kernel/config/usb_gadget");
// What the board says of itself; udev builds its by-id name from the three strings.
const char *const manufacturer = "comterm";
const char *const product = "Rig Board";
// usbDevice() knows the board by this string and the manufacturer, so the pair must differ from
// that of other attached devices.
const char *const serialNumber = "RIG0001";

// Polls cond up to ms; with the event loop running when asked (only on the GUI thread).
template <typename Cond> bool waitUntil(Cond cond, int ms, bool withEvents)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        // The deadline counts only after cond() has failed, so a condition that turns true during
        // the last sleep still succeeds.
        if (t.elapsed() > ms)
            return false;
        if (withEvents)
            QTest::qWait(20);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

AcmBoard::~AcmBoard()
{
    remove();
}

bool AcmBoard::create(QString *why)
{
    auto failed = [&](const QString &what) {
        *why = what;
        // Takes down whatever part was built; the rmdir of a folder not yet made just fails and is
        // ignored.
        remove();
        return false;
    };
    if (deviceControllers().isEmpty())
        return failed(QStringLiteral("no USB device controller (dummy_hcd not loaded?)"));
    if (!QDir(gadgetRoot).exists())
        return failed(QStringLiteral("%1 is missing: configfs not mounted, or no libcomposite")
                          .arg(gadgetRoot));
    gadget_ = gadgetRoot + QStringLiteral("/rigboard");
    remove(); // what an earlier run left, if anything
    // remove() clears gadget_ when it found an old folder, so the path has to be set again.
    gadget_ = gadgetRoot + QStringLiteral("/rigboard");
    const QString function = gadget_ + QStringLiteral("/functions/acm.rig");
    QDir dir;
    // Each mkdir must come before the writes below it, since configfs creates the attribute files
    // along with the folder.
    if (!dir.mkdir(gadget_) || !writeAttribute(gadget_ + QStringLiteral("/idVendor"), "0x1d6b") ||
        !writeAttribute(gadget_ + QStringLiteral("/idProduct"), "0x0104") ||
        !dir.mkdir(gadget_ + QStringLiteral("/strings/0x409")) ||
        !writeAttribute(gadget_ + QStringLiteral("/strings/0x409/manufacturer"), manufacturer) ||
        !writeAttribute(gadget_ + QStringLiteral("/strings/0x409/product"), product) ||
        !writeAttribute(gadget_ + QStringLiteral("/strings/0x409/serialnumber"), serialNumber) ||
        !dir.mkdir(gadget_ + QStringLiteral("/configs/c.1")))
        return failed(QStringLiteral("cannot make the gadget in %1").arg(gadget_));
    if (!dir.mkdir(function) ||
        !QFile::link(function, gadget_ + QStringLiteral("/configs/c.1/acm.rig")))
        return failed(QStringLiteral("cannot add the ACM function (no usb_f_acm?)"));
    // The kernel numbers the function when its folder is made; a port_num of 0 means the board's
    // end is /dev/ttyGS0.
    const QByteArray port = readAttribute(function + QStringLiteral("/port_num"));
    if (port.isEmpty())
        return failed(QStringLiteral("the ACM function has no port number"));
    boardTty_ = QStringLiteral("/dev/ttyGS") + QString::fromLatin1(port);
    if (!plug())
        return failed(QStringLiteral("cdc_acm did not bind to the board"));
    if (!QFile::exists(boardTty_))
        return failed(QStringLiteral("no %1").arg(boardTty_));
    return true;
}

bool AcmBoard::plug()
{
    const QStringList controllers = deviceControllers();
    if (controllers.isEmpty() ||
        !writeAttribute(gadget_ + QStringLiteral("/UDC"), controllers.first().toLatin1()))
        return false;
    return waitUntil(
        [this] {
            // The sysfs entry and the node in /dev need not appear together, so both are awaited.
            const QString tty = hostTty();
            return !tty.isEmpty() && QFile::exists(tty);
        },
        10000, true);
}

bool AcmBoard::unplug()
{
    if (!writeAttribute(gadget_ + QStringLiteral("/UDC"), "\n"))
        return false;
    // Sleeps instead of running the event loop, which is what lets a thread other than the GUI's
    // call this.
    return waitUntil([this] { return usbDevice().isEmpty(); }, 5000, false);
}

void AcmBoard::remove()
{
    if (gadget_.isEmpty() || !QDir(gadget_).exists())
        return;
    // Unbinds before dismantling; the result is ignored because a half-built gadget may never have
    // been bound.
    writeAttribute(gadget_ + QStringLiteral("/UDC"), "\n");
    // configfs takes a gadget apart from the leaves up, and only with rmdir and unlink.
    ::unlink(QFile::encodeName(gadget_ + QStringLiteral("/configs/c.1/acm.rig")).constData());
    // With the link gone, the configuration and the function can both be removed. The empty string
    // stands for the gadget's own folder, which must come last.
    for (const char *leaf : {"/configs/c.1", "/functions/acm.rig", "/strings/0x409", ""})
        ::rmdir(QFile::encodeName(gadget_ + QLatin1String(leaf)).constData());
    gadget_.clear();
}

QString AcmBoard::usbDevice() const
{
    const QDir devices(QStringLiteral("/sys/bus/usb/devices"));
    for (const QString &name :
         devices.entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot)) {
        const QString device = devices.filePath(name);
        // Interface entries such as 1-1:1.0 are listed here too; they have no serial file, so they
        // read as empty and do not match.
        if (readAttribute(device + QStringLiteral("/serial")) == serialNumber &&
            readAttribute(device + QStringLiteral("/manufacturer")) == manufacturer)
            return device;
    }
    return {};
}

QString AcmBoard::hostTty() const
{
    const QString device = usbDevice();
    if (device.isEmpty())
        return {};
    // The control interface (number 00) carries the tty.
    const QString name = QFileInfo(device).fileName();
    // For device 1-1 this lists 1-1/1-1:1.0/tty, where an entry ttyACM0 gives /dev/ttyACM0. Until
    // a driver has bound, the list is empty.
    const QStringList ttys = QDir(device + QLatin1Char('/') + name + QStringLiteral(":1.0/tty"))
                                 .entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    return ttys.isEmpty() ? QString() : QStringLiteral("/dev/") + ttys.first();
}

int AcmBoard::busNumber() const
{
    // Gives 0 while the board is unplugged, as an empty attribute converts to 0.
    return readAttribute(usbDevice() + QStringLiteral("/busnum")).toInt();
}

BusMonitor::~BusMonitor()
{
    stop();
}

bool BusMonitor::start(int bus, QString *why)
{
    stop();
    const QString path = QStringLiteral("/sys/kernel/debug/usb/usbmon/%1u").arg(bus);
    // Non-blocking, so that readAll() returns once the waiting events are drained and run() gets
    // to look at stop_.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        *why = QStringLiteral("cannot open %1 (debugfs and usbmon): %2")
                   .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // Cleared before the thread starts, or a monitor started again after stop() would leave run()
    // at once.
    stop_ = false;
    reader_ = std::thread([this] { run(); });
    return true;
}

void BusMonitor::stop()
{
    if (reader_.joinable()) {
        stop_ = true;
        reader_.join();
    }
    // Closed only after the join, because the thread reads from this descriptor.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void BusMonitor::run()
{
    // usbmon's text files have no poll: a reader that cannot wait on them looks often.
    while (!stop_) {
        readAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void BusMonitor::settle()
{
    readAll();
}

void BusMonitor::readAll()
{
    // Guards partial_ through both reading and parsing. take() locks mutex_ inside it, so code
    // holding mutex_ must not call readAll().
    const std::lock_guard lock(reading_);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            return;
        partial_.append(buf, n);
        // A read may end in mid-line: from "ab\ncd", "ab" is taken and "cd" waits in partial_ for
        // the next read.
        for (qsizetype eol; (eol = partial_.indexOf('\n')) >= 0;) {
            take(partial_.left(eol));
            partial_.remove(0, eol + 1);
        }
    }
}

void BusMonitor::take(const QByteArray &line)
{
    // "<tag> <time> S Co:<bus>:<dev>:0 s <bmRequestType> <bRequest> <wValue> <wIndex>
    //  <wLength> <length> = <data words>": a control request on its way to the device.
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() >= 6 && f[3].startsWith("Bo:")) {
        // "<tag> <time> S|C Bo:<bus>:<dev>:<ep> <status> <length> ...": one transfer of data
        // to the board starts, or ends.
        const std::lock_guard lock(mutex_);
        if (f[2] == "S")
            outgoing_.insert(f[0], f[5].toLongLong());
        else
            outgoing_.remove(f[0]);
        qint64 bytes = 0;
        for (qint64 n : std::as_const(outgoing_))
            bytes += n;
        // The two peaks are kept apart and may come from different moments: one transfer of 4096
        // bytes beats three of 64 in bytes but not in number.
        most_.transfers = std::max(most_.transfers, int(outgoing_.size()));
        most_.bytes = std::max(most_.bytes, bytes);
        return;
    }
    if (f.size() < 10 || f[2] != "S" || !f[3].startsWith("Co:") || f[4] != "s" || f[5] != "21")
        return;
    const std::lock_guard lock(mutex_);
    if (f[6] == "22") { // SET_CONTROL_LINE_STATE
        controlLines_ = f[7].toInt(nullptr, 16);
        history_ << *controlLines_;
    } else if (f[6] == "20") { // SET_LINE_CODING
        const qsizetype eq = f.indexOf("=");
        if (eq < 0)
            return;
        // usbmon prints the data in hex words, joined here before decoding. "80250000 000008"
        // gives 80 25 00 00 00 00 08: rate 0x2580 = 9600, 1 stop bit, no parity, 8 data bits.
        QByteArray hex;
        for (qsizetype i = eq + 1; i < f.size(); ++i)
            hex += f[i];
        const QByteArray data = QByteArray::fromHex(hex);
        if (data.size() < 7)
            return;
        // Goes through unsigned char because a signed 0x80 would turn negative and spoil the OR of
        // the rate.
        const auto byte = [&](int i) { return int(static_cast<unsigned char>(data[i])); };
        lineCoding_ = LineCoding{quint32(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24),
                                 byte(4), byte(5), byte(6)};
    }
}

std::optional<BusMonitor::LineCoding> BusMonitor::lineCoding() const
{
    const std::lock_guard lock(mutex_);
    return lineCoding_;
}

std::optional<int> BusMonitor::controlLines() const
{
    const std::lock_guard lock(mutex_);
    return controlLines_;
}

QList<int> BusMonitor::controlLineHistory() const
{
    const std::lock_guard lock(mutex_);
    return history_;
}

void BusMonitor::clearHistory()
{
    const std::lock_guard lock(mutex_);
    history_.clear();
}

BusMonitor::InFlight BusMonitor::mostInFlight() const
{
    const std::lock_guard lock(mutex_);
    return most_;
}

void BusMonitor::clearInFlight()
{
    const std::lock_guard lock(mutex_);
    // Starts from the transfers still under way, not from zero: two of 512 bytes give {2, 1024}.
    most_ = {int(outgoing_.size()), 0};
    for (qint64 n : std::as_const(outgoing_))
        most_.bytes += n;
}

QString describe(const BusMonitor::LineCoding &c)
{
    static const char *const stops[] = {"1", "1.5", "2"};
    return QStringLiteral("%1 baud, %2 data bits, parity type %3, %4 stop bits")
        .arg(c.rate)
        .arg(c.dataBits)
        .arg(c.parityType)
        .arg(c.charFormat >= 0 && c.charFormat <= 2 ? stops[c.charFormat] : "?");
}
