// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/uart/usbchip.h"

#include "tests/uart/rigdevices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QString gadgetRoot = QStringLiteral("/sys/kernel/config/usb_gadget");

// What each chip says of itself. CH340 and this PL2303 carry no serial number, as most do.
struct Identity
{
    const char *vendor, *product, *bcdDevice;
    const char *manufacturer, *productName, *serial;
    unsigned char ifClass, ifSubClass, ifProtocol;
};

Identity identityOf(ChipKind kind)
{
    switch (kind) {
    case ChipKind::Ch340:
        return {"0x1a86", "0x7523", "0x0264", "", "USB Serial", "", 0xff, 0x01, 0x02};
    case ChipKind::Cp2102:
        return {"0x10c4",
                "0xea60",
                "0x0100",
                "Silicon Labs",
                "CP2102 USB to UART Bridge Controller",
                "0001",
                0xff,
                0x00,
                0x00};
    case ChipKind::Pl2303:
        // bcdDevice 3.00 on a USB 2.0 device that answers the HX status read: a PL2303TA.
        return {
            "0x067b", "0x2303", "0x0300", "Prolific Technology Inc.", "USB-Serial Controller", "",
            0x00,     0x00,     0x00};
    }
    return {};
}

void appendLe16(QByteArray &b, unsigned v)
{
    b.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}

void appendLe32(QByteArray &b, quint32 v)
{
    appendLe16(b, v & 0xffff);
    appendLe16(b, v >> 16);
}

quint32 le32At(const QByteArray &b, int at)
{
    auto u = [&](int i) { return quint32(static_cast<unsigned char>(b[at + i])); };
    return b.size() < at + 4 ? 0 : u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

enum EpType { Bulk = 2, Interrupt = 3 };
struct Endpoint
{
    unsigned char address;
    EpType type;
    unsigned fullSpeedSize, highSpeedSize;
};

// The endpoints in each chip's own order (the drivers find them by type).
std::vector<Endpoint> endpointsOf(ChipKind kind)
{
    switch (kind) {
    case ChipKind::Ch340:
        return {{0x82, Bulk, 32, 512}, {0x02, Bulk, 32, 512}, {0x81, Interrupt, 8, 8}};
    case ChipKind::Cp2102:
        return {{0x01, Bulk, 64, 512}, {0x81, Bulk, 64, 512}};
    case ChipKind::Pl2303:
        return {{0x81, Interrupt, 10, 10}, {0x02, Bulk, 64, 512}, {0x83, Bulk, 64, 512}};
    }
    return {};
}

QByteArray descriptorsFor(ChipKind kind, const Identity &id)
{
    const std::vector<Endpoint> eps = endpointsOf(kind);
    auto speed = [&](bool high) {
        QByteArray d;
        d.append(char(9)).append(char(USB_DT_INTERFACE)).append(char(0)).append(char(0));
        d.append(char(eps.size())).append(char(id.ifClass)).append(char(id.ifSubClass));
        d.append(char(id.ifProtocol)).append(char(0));
        for (const Endpoint &e : eps) {
            d.append(char(7)).append(char(USB_DT_ENDPOINT)).append(char(e.address));
            d.append(char(e.type));
            appendLe16(d, high ? e.highSpeedSize : e.fullSpeedSize);
            d.append(char(e.type == Interrupt ? (high ? 4 : 1) : 0));
        }
        return d;
    };
    const QByteArray fs = speed(false), hs = speed(true);
    QByteArray body;
    appendLe32(body, quint32(1 + eps.size()));
    appendLe32(body, quint32(1 + eps.size()));
    body += fs + hs;
    QByteArray all;
    appendLe32(all, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    appendLe32(all, quint32(12 + body.size()));
    // Vendor requests go to the device, not to an interface: they must reach this program.
    appendLe32(all, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
    return all + body;
}

QByteArray noStrings()
{
    QByteArray s;
    appendLe32(s, FUNCTIONFS_STRINGS_MAGIC);
    appendLe32(s, 16);
    appendLe32(s, 0);
    appendLe32(s, 0);
    return s;
}

bool writeAll(int fd, const QByteArray &b)
{
    return ::write(fd, b.constData(), size_t(b.size())) == b.size();
}

// The CP2102 makes one of a fixed set of rates for each range a request falls in (Silicon
// Labs' AN205, table 1).
double cp2102Rate(quint32 asked)
{
    static const std::pair<quint32, quint32> table[] = {
        {300, 300},       {600, 600},       {1200, 1200},     {1800, 1800},     {2400, 2400},
        {4000, 4000},     {4803, 4800},     {7207, 7200},     {9612, 9600},     {14428, 14400},
        {16062, 16000},   {19250, 19200},   {28912, 28800},   {38601, 38400},   {51558, 51200},
        {56280, 56000},   {58053, 57600},   {64111, 64000},   {77608, 76800},   {117028, 115200},
        {129347, 128000}, {156868, 153600}, {237832, 230400}, {254234, 250000}, {273066, 256000},
        {491520, 460800}, {567138, 500000}, {670254, 576000}, {1053257, 921600}};
    for (const auto &[high, rate] : table)
        if (asked <= high)
            return rate;
    return 0; // undefined above
}

// The PL2303's rates set directly, by value; any other value it takes for 9600.
bool pl2303DirectRate(quint32 rate)
{
    static const quint32 rates[] = {75,      150,     300,     600,    1200,   1800,   2400,
                                    3600,    4800,    7200,    9600,   14400,  19200,  28800,
                                    38400,   57600,   115200,  230400, 460800, 614400, 921600,
                                    1228800, 2457600, 3000000, 6000000};
    return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
}

char parityLetter(int code) // 0 none, 1 odd, 2 even, 3 mark, 4 space
{
    return code >= 0 && code <= 4 ? "NOEMS"[code] : '?';
}

void noSignal(int) {}

// Blocking FunctionFS calls end with EINTR when a thread is sent this.
void installWakeSignal()
{
    static const bool installed = [] {
        struct sigaction sa
        {
        };
        sa.sa_handler = noSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART
        return sigaction(SIGUSR2, &sa, nullptr) == 0;
    }();
    (void)installed;
}

} // namespace

const char *driverOf(ChipKind kind)
{
    switch (kind) {
    case ChipKind::Ch340:
        return "ch341";
    case ChipKind::Cp2102:
        return "cp210x";
    case ChipKind::Pl2303:
        return "pl2303";
    }
    return "?";
}

QString frameText(const ChipState &s)
{
    return QStringLiteral("%1%2%3")
        .arg(s.dataBits)
        .arg(QLatin1Char(s.parity))
        .arg(s.stopTenths == 15 ? QStringLiteral("1.5") : QString::number(s.stopTenths / 10));
}

UsbChip::UsbChip(ChipKind kind, QString name, QString udc)
    : kind_(kind), name_(std::move(name)), udc_(std::move(udc))
{
    regs_[0x05] = 0x01; // CH340: no break
    plLine_ = QByteArray::fromHex("80250000000008");
    cpFlow_ = QByteArray::fromHex("01000000400000008000000080000000");
}

UsbChip::~UsbChip()
{
    remove();
}

bool UsbChip::create(QString *why)
{
    installWakeSignal();
    if (!makeGadget(why) || !startFunction(why)) {
        remove();
        return false;
    }
    if (!plug()) {
        *why = QStringLiteral("%1 did not bind to the emulated chip on %2")
                   .arg(QLatin1String(driverOf(kind_)), udc_);
        remove();
        return false;
    }
    return true;
}

bool UsbChip::makeGadget(QString *why)
{
    const Identity id = identityOf(kind_);
    gadget_ = gadgetRoot + QLatin1Char('/') + name_;
    QDir dir;
    auto attr = [&](const QString &leaf, const QByteArray &v) {
        return writeAttribute(gadget_ + QLatin1Char('/') + leaf, v);
    };
    const QString function = gadget_ + QStringLiteral("/functions/ffs.") + name_;
    const QByteArray vendor = ids_ ? ids_->first : QByteArray(id.vendor);
    const QByteArray product = ids_ ? ids_->second : QByteArray(id.product);
    if (!dir.mkdir(gadget_) || !attr(QStringLiteral("idVendor"), vendor) ||
        !attr(QStringLiteral("idProduct"), product) ||
        !attr(QStringLiteral("bcdDevice"), id.bcdDevice) ||
        !dir.mkdir(gadget_ + QStringLiteral("/strings/0x409")) ||
        !dir.mkdir(gadget_ + QStringLiteral("/configs/c.1")) ||
        !attr(QStringLiteral("configs/c.1/MaxPower"), "100")) {
        *why = QStringLiteral("cannot make the gadget %1").arg(gadget_);
        return false;
    }
    // An empty string is no string at all to the host.
    const QByteArray serial = serial_.value_or(QByteArray(id.serial));
    for (const auto &[leaf, text] :
         {std::pair{"manufacturer", QByteArray(id.manufacturer)},
          std::pair{"product", QByteArray(id.productName)}, std::pair{"serialnumber", serial}})
        if (!text.isEmpty() &&
            !attr(QStringLiteral("strings/0x409/") + QLatin1String(leaf), text)) {
            *why = QStringLiteral("cannot write the gadget's %1").arg(QLatin1String(leaf));
            return false;
        }
    if (!dir.mkdir(function)) {
        *why = QStringLiteral("cannot make %1 (no usb_f_fs?)").arg(function);
        return false;
    }
    mount_ = QDir::tempPath() + QStringLiteral("/ffs-") + name_;
    dir.mkpath(mount_);
    if (::mount(name_.toLatin1().constData(), QFile::encodeName(mount_).constData(), "functionfs",
                0, nullptr) != 0) {
        *why = QStringLiteral("cannot mount FunctionFS %1: %2")
                   .arg(name_, QString::fromLocal8Bit(strerror(errno)));
        mount_.clear();
        return false;
    }
    return true;
}

bool UsbChip::startFunction(QString *why)
{
    ep0_ =
        ::open(QFile::encodeName(mount_ + QStringLiteral("/ep0")).constData(), O_RDWR | O_CLOEXEC);
    if (ep0_ < 0 || !writeAll(ep0_, descriptorsFor(kind_, identityOf(kind_))) ||
        !writeAll(ep0_, noStrings())) {
        *why = QStringLiteral("FunctionFS refuses the chip's descriptors: %1")
                   .arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    const std::vector<Endpoint> eps = endpointsOf(kind_);
    for (size_t i = 0; i < eps.size(); ++i) {
        const QString path = mount_ + QStringLiteral("/ep%1").arg(i + 1);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            *why = QStringLiteral("cannot open %1").arg(path);
            return false;
        }
        if (eps[i].type == Interrupt)
            epInt_ = fd;
        else if (eps[i].address & USB_DIR_IN)
            epIn_ = fd;
        else
            epOut_ = fd;
    }
    const QString function = gadget_ + QStringLiteral("/functions/ffs.") + name_;
    if (!QFile::link(function, gadget_ + QStringLiteral("/configs/c.1/ffs.") + name_)) {
        *why = QStringLiteral("cannot add the function to the gadget's configuration");
        return false;
    }
    stop_ = false;
    auto run = [this](void (UsbChip::*loop)()) {
        ++running_;
        threads_.emplace_back([this, loop] {
            (this->*loop)();
            --running_;
        });
    };
    run(&UsbChip::ep0Loop);
    run(&UsbChip::outLoop);
    run(&UsbChip::inLoop);
    if (epInt_ >= 0)
        run(&UsbChip::interruptLoop);
    return true;
}

bool UsbChip::plug(bool events)
{
    if (!writeAttribute(gadget_ + QStringLiteral("/UDC"), udc_.toLatin1()))
        return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        const QString tty = hostTty();
        if (!tty.isEmpty() && QFile::exists(tty))
            return true;
        // Ids no driver knows: the device enumerated, its interface there, is all there is.
        if (ids_ && !usbDevice().isEmpty() &&
            QFileInfo::exists(usbDevice() + QLatin1Char('/') + QFileInfo(usbDevice()).fileName() +
                              QStringLiteral(":1.0/bInterfaceClass")))
            return true;
        if (events)
            QTest::qWait(20);
        else
            std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool UsbChip::unplug()
{
    if (!writeAttribute(gadget_ + QStringLiteral("/UDC"), "\n"))
        return false;
    // The host lets go of the device once its driver is done with it: a close under way
    // waits for its control requests to fail.
    QElapsedTimer t;
    t.start();
    while (!usbDevice().isEmpty()) {
        if (t.elapsed() > 30000) {
            // Who holds it: the blocked tasks, in the kernel's log.
            writeAttribute(QStringLiteral("/proc/sysrq-trigger"), "w");
            QProcess::execute(QStringLiteral("sh"),
                              {QStringLiteral("-c"), QStringLiteral("dmesg | tail -n 150")});
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    // Without power the chip keeps nothing.
    const std::lock_guard lock(mutex_);
    toHost_.clear();
    xoffSeen_ = false;
    changed_.notify_all();
    return true;
}

void UsbChip::remove()
{
    if (gadget_.isEmpty())
        return;
    writeAttribute(gadget_ + QStringLiteral("/UDC"), "\n");
    stop_ = true;
    {
        const std::lock_guard lock(mutex_);
        changed_.notify_all();
    }
    // Blocked in FunctionFS, a thread wakes only to a signal; one sent just before it blocks
    // is missed, so they are sent until every thread has left its loop.
    for (int i = 0; running_ > 0 && i < 1000; ++i) {
        for (std::thread &t : threads_)
            pthread_kill(t.native_handle(), SIGUSR2);
        std::this_thread::sleep_for(5ms);
    }
    for (std::thread &t : threads_)
        t.join();
    threads_.clear();
    for (int *fd : {&epIn_, &epOut_, &epInt_, &ep0_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    if (!mount_.isEmpty()) {
        ::umount(QFile::encodeName(mount_).constData());
        QDir().rmdir(mount_);
        mount_.clear();
    }
    auto path = [&](const QString &leaf) { return QFile::encodeName(gadget_ + leaf); };
    ::unlink(path(QStringLiteral("/configs/c.1/ffs.") + name_).constData());
    for (const QString &leaf :
         {QStringLiteral("/configs/c.1"), QStringLiteral("/functions/ffs.") + name_,
          QStringLiteral("/strings/0x409"), QString()})
        ::rmdir(path(leaf).constData());
    gadget_.clear();
}

QString UsbChip::usbDevice() const
{
    // dummy_udc.N is the device side of the bus whose host side is dummy_hcd.N.
    const QString hcd = QStringLiteral("/sys/devices/platform/") +
                        QString(udc_).replace(QStringLiteral("udc"), QStringLiteral("hcd"));
    for (const QString &bus : QDir(hcd).entryList({QStringLiteral("usb*")}, QDir::Dirs)) {
        const QString root = hcd + QLatin1Char('/') + bus;
        const QString device = root + QLatin1Char('/') + bus.mid(3) + QStringLiteral("-1");
        if (QFileInfo::exists(device + QStringLiteral("/idVendor")))
            return device;
    }
    return {};
}

QString UsbChip::hostTty() const
{
    const QString device = usbDevice();
    if (device.isEmpty())
        return {};
    const QString interface =
        device + QLatin1Char('/') + QFileInfo(device).fileName() + QStringLiteral(":1.0");
    const QStringList ttys = QDir(interface).entryList({QStringLiteral("ttyUSB*")}, QDir::Dirs);
    return ttys.isEmpty() ? QString() : QStringLiteral("/dev/") + ttys.first();
}

QString UsbChip::byIdName() const
{
    // As udev's usb_id builds it: the vendor and model strings, or their ids when the device
    // reports none, and the serial number only when there is one.
    const QString device = usbDevice();
    auto attr = [&](const char *leaf) {
        return QString::fromLatin1(readAttribute(device + QLatin1Char('/') + QLatin1String(leaf)));
    };
    QString vendor = attr("manufacturer"), model = attr("product");
    if (vendor.isEmpty())
        vendor = attr("idVendor");
    if (model.isEmpty())
        model = attr("idProduct");
    QString name = QStringLiteral("usb-") + vendor + QLatin1Char('_') + model;
    if (const QString serial = attr("serial"); !serial.isEmpty())
        name += QLatin1Char('_') + serial;
    return name.replace(QLatin1Char(' '), QLatin1Char('_')) + QStringLiteral("-if00-port0");
}

QString UsbChip::byPathName() const
{
    // udev's path_id: the controller's platform device, then the USB port path and interface.
    const QString hcd = QString(udc_).replace(QStringLiteral("udc"), QStringLiteral("hcd"));
    return QStringLiteral("platform-%1-usb-0:1:1.0-port0").arg(hcd);
}

ChipState UsbChip::state() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

QList<int> UsbChip::lineHistory() const
{
    const std::lock_guard lock(mutex_);
    return history_;
}

void UsbChip::clearHistory()
{
    const std::lock_guard lock(mutex_);
    history_.clear();
}

void UsbChip::setCts(bool on)
{
    const std::lock_guard lock(mutex_);
    cts_ = on;
    changed_.notify_all();
}

void UsbChip::lineSends(const QByteArray &bytes)
{
    const std::lock_guard lock(mutex_);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (state_.xonXoffOut && b == xoffChar_)
            xoffSeen_ = true;
        else if (state_.xonXoffOut && b == xonChar_)
            xoffSeen_ = false;
        else
            toHost_.append(c);
    }
    changed_.notify_all();
}

QByteArray UsbChip::takeReceived()
{
    const std::lock_guard lock(mutex_);
    QByteArray b;
    b.swap(received_);
    return b;
}

qsizetype UsbChip::receivedCount() const
{
    const std::lock_guard lock(mutex_);
    return received_.size();
}

bool UsbChip::waitReceived(qsizetype n, int ms) const
{
    QElapsedTimer t;
    t.start();
    while (receivedCount() < n) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

void UsbChip::setStalled(bool stalled)
{
    const std::lock_guard lock(mutex_);
    stalled_ = stalled;
    changed_.notify_all();
}

void UsbChip::setPaced(bool paced)
{
    const std::lock_guard lock(mutex_);
    paced_ = paced;
}

qsizetype UsbChip::pendingToHost() const
{
    const std::lock_guard lock(mutex_);
    return toHost_.size();
}

bool UsbChip::holding() const
{
    return stalled_ || (state_.ctsHandshake && !cts_) || (state_.xonXoffOut && xoffSeen_);
}

int UsbChip::modemStatus() const
{
    return (cts_ ? TIOCM_CTS : 0) | TIOCM_DSR | TIOCM_CD;
}

double UsbChip::byteMicros() const
{
    if (state_.rate <= 0)
        return 0;
    const double bits =
        1 + state_.dataBits + (state_.parity == 'N' ? 0 : 1) + state_.stopTenths / 10.0;
    return bits * 1e6 / state_.rate;
}

void UsbChip::setLines(bool dtr, bool rts)
{
    state_.dtr = dtr;
    state_.rts = rts;
    history_ << ((dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0));
}

QByteArray UsbChip::statusPacket(int status) const
{
    if (kind_ == ChipKind::Ch340) {
        // The third byte holds the modem inputs, a bit clear for each one that is on.
        int bits = 0;
        if (status & TIOCM_CTS)
            bits |= 0x01;
        if (status & TIOCM_DSR)
            bits |= 0x02;
        if (status & TIOCM_CD)
            bits |= 0x08;
        return QByteArray{"\x08\x00", 2} + char(~bits & 0xff) + char(0xee);
    }
    // PL2303: ten bytes, the UART state at offset 8 (DCD 0x01, DSR 0x02, CTS 0x80).
    QByteArray p = QByteArray::fromHex("a1200000000002000000");
    int bits = 0;
    if (status & TIOCM_CD)
        bits |= 0x01;
    if (status & TIOCM_DSR)
        bits |= 0x02;
    if (status & TIOCM_CTS)
        bits |= 0x80;
    p[8] = char(bits);
    return p;
}

void UsbChip::ep0Loop()
{
    while (!stop_) {
        usb_functionfs_event events[4];
        const ssize_t n = ::read(ep0_, events, sizeof events);
        if (n <= 0) {
            if (!stop_)
                std::this_thread::sleep_for(10ms);
            continue;
        }
        for (ssize_t i = 0; i < n / ssize_t(sizeof events[0]); ++i) {
            const usb_functionfs_event &e = events[i];
            if (e.type == FUNCTIONFS_ENABLE)
                enabled_ = true;
            else if (e.type == FUNCTIONFS_DISABLE || e.type == FUNCTIONFS_UNBIND)
                enabled_ = false;
            if (e.type != FUNCTIONFS_SETUP)
                continue;
            const usb_ctrlrequest &s = e.u.setup;
            const int length = le16toh(s.wLength);
            QByteArray reply;
            if (s.bRequestType & USB_DIR_IN) {
                if (answer(s, {}, reply))
                    ::write(ep0_, reply.constData(),
                            size_t(std::min<qsizetype>(reply.size(), length)));
                else
                    ::read(ep0_, nullptr, 0); // the wrong direction stalls
                continue;
            }
            QByteArray data(length, '\0');
            if (length > 0) {
                const ssize_t got = ::read(ep0_, data.data(), size_t(length));
                data.truncate(got > 0 ? got : 0);
                answer(s, data, reply);
            } else if (answer(s, data, reply)) {
                ::read(ep0_, nullptr, 0); // the status stage
            } else {
                ::write(ep0_, nullptr, 0);
            }
        }
    }
}

bool UsbChip::answer(const usb_ctrlrequest &setup, const QByteArray &data, QByteArray &reply)
{
    const std::lock_guard lock(mutex_);
    bool ok = false;
    switch (kind_) {
    case ChipKind::Ch340:
        ok = answerCh340(setup, reply);
        break;
    case ChipKind::Cp2102:
        ok = answerCp2102(setup, data, reply);
        break;
    case ChipKind::Pl2303:
        ok = answerPl2303(setup, data, reply);
        break;
    }
    changed_.notify_all();
    return ok;
}

bool UsbChip::answerCh340(const usb_ctrlrequest &s, QByteArray &reply)
{
    const unsigned value = le16toh(s.wValue), index = le16toh(s.wIndex);
    if ((s.bRequestType & USB_TYPE_MASK) != USB_TYPE_VENDOR)
        return false;
    switch (s.bRequest) {
    case 0x5f: // version
        reply = QByteArray("\x31\x00", 2);
        return true;
    case 0xa1: // serial init
        return true;
    case 0x9a: { // write two registers: the value names them, the index holds their bytes
        const unsigned first = value & 0xff, second = value >> 8;
        regs_[first] = index & 0xff;
        regs_[second] = (index >> 8) & 0xff;
        if (first == 0x12 || second == 0x13)
            decodeCh340Rate();
        if (first == 0x18) {
            const int lcr = regs_[0x18];
            state_.dataBits = 5 + (lcr & 0x03);
            if (!(lcr & 0x08))
                state_.parity = 'N';
            else if (lcr & 0x20)
                state_.parity = lcr & 0x10 ? 'S' : 'M';
            else
                state_.parity = lcr & 0x10 ? 'E' : 'O';
            // The CH340 makes 1 or 2 stop bits, whatever the word size.
            state_.stopTenths = lcr & 0x04 ? 20 : 10;
            ++state_.configRequests;
        }
        return true;
    }
    case 0x95: { // read two registers
        auto reg = [&](unsigned r) {
            if (r != 0x06)
                return char(regs_[r]);
            // The modem inputs, a bit clear for each one that is on.
            const int st = modemStatus();
            const int bits = (st & TIOCM_CTS ? 0x01 : 0) | (st & TIOCM_DSR ? 0x02 : 0) |
                             (st & TIOCM_CD ? 0x08 : 0);
            return char(~bits & 0xff);
        };
        reply = QByteArray() + reg(value & 0xff) + reg(value >> 8);
        return true;
    }
    case 0xa4: // modem control, inverted: a bit clear is a line on
        setLines(!(value & 0x20), !(value & 0x40));
        return true;
    }
    return false;
}

void UsbChip::decodeCh340Rate()
{
    // rate = 48 MHz / (2^(12 - 3 * ps - fact) * div), div = 256 - the divisor register
    const int pre = regs_[0x12];
    const int ps = pre & 0x03, fact = (pre >> 2) & 1;
    const int div = 0x100 - regs_[0x13];
    state_.rate = 48e6 / (double(1 << (12 - 3 * ps - fact)) * div);
    state_.rateRegisters =
        QStringLiteral("prescaler %1, divisor %2 (ps %3, fact %4, div %5)")
            .arg(QStringLiteral("0x%1").arg(pre, 2, 16, QLatin1Char('0')),
                 QStringLiteral("0x%1").arg(int(regs_[0x13]), 2, 16, QLatin1Char('0')))
            .arg(ps)
            .arg(fact)
            .arg(div);
    ++state_.configRequests;
}

bool UsbChip::answerCp2102(const usb_ctrlrequest &s, const QByteArray &data, QByteArray &reply)
{
    const unsigned value = le16toh(s.wValue);
    if ((s.bRequestType & USB_TYPE_MASK) != USB_TYPE_VENDOR)
        return false;
    switch (s.bRequest) {
    case 0x00: // interface enable
    case 0x05: // break
    case 0x0b: // event mask
    case 0x12: // purge
    case 0x15: // embedded events
        return true;
    case 0x1e: { // set baud rate
        const quint32 asked = le32At(data, 0);
        state_.rate = cp2102Rate(asked);
        state_.rateRegisters = QStringLiteral("baud rate request %1").arg(asked);
        ++state_.configRequests;
        return true;
    }
    case 0x03: // line control: data bits 11:8, parity 7:4, stop bits 3:0
        state_.dataBits = int((value >> 8) & 0x0f);
        state_.parity = parityLetter(int((value >> 4) & 0x0f));
        state_.stopTenths = (value & 0x0f) == 1 ? 15 : (value & 0x0f) == 2 ? 20 : 10;
        ++state_.configRequests;
        return true;
    case 0x07: { // modem handshaking: bits 8 and 9 say which of DTR (0) and RTS (1) to set
        bool dtr = state_.dtr, rts = state_.rts;
        if (value & 0x100)
            dtr = value & 0x01;
        if (value & 0x200)
            rts = value & 0x02;
        setLines(dtr, rts);
        return true;
    }
    case 0x08: { // modem status
        const int st = modemStatus();
        reply.append(char((state_.dtr ? 0x01 : 0) | (state_.rts ? 0x02 : 0) |
                          (st & TIOCM_CTS ? 0x10 : 0) | (st & TIOCM_DSR ? 0x20 : 0) |
                          (st & TIOCM_CD ? 0x80 : 0)));
        return true;
    }
    case 0x13: { // flow control
        if (data.size() < 16)
            return true;
        cpFlow_ = data;
        const quint32 handshake = le32At(data, 0), replace = le32At(data, 4);
        state_.ctsHandshake = handshake & 0x08;
        const unsigned rtsMode = (replace >> 6) & 0x03;
        state_.autoRts = rtsMode == 2;
        state_.xonXoffOut = replace & 0x01;
        state_.xonXoffIn = replace & 0x02;
        setLines((handshake & 0x03) != 0, rtsMode != 0);
        return true;
    }
    case 0x14: // flow control, read
        reply = cpFlow_;
        return true;
    case 0x19: // special characters: EOF, error, break, event, XON, XOFF
        if (data.size() >= 6) {
            xonChar_ = static_cast<unsigned char>(data[4]);
            xoffChar_ = static_cast<unsigned char>(data[5]);
        }
        return true;
    case 0x10: // communication status: nothing held, nothing queued
        reply = QByteArray(19, '\0');
        return true;
    case 0xff: // vendor specific: the part number
        if (value == 0x370b) {
            reply = QByteArray(2, '\x02');
            return true;
        }
        return false;
    }
    return false;
}

bool UsbChip::answerPl2303(const usb_ctrlrequest &s, const QByteArray &data, QByteArray &reply)
{
    const unsigned value = le16toh(s.wValue), index = le16toh(s.wIndex);
    const unsigned type = s.bRequestType & USB_TYPE_MASK;
    if (type == USB_TYPE_VENDOR && s.bRequest == 0x01) {
        if (s.bRequestType & USB_DIR_IN) {
            // Reads of register r are r | 0x80; the status read 0x8080 answers on a TA.
            reply.append(char(value < 0x100 ? regs_[value & 0x7f] : 0));
            return true;
        }
        if (value < 0x100)
            regs_[value] = index & 0xff;
        if (value == 0) { // register 0: the handshake, in its high nibble
            const unsigned flow = index & 0xf0;
            state_.ctsHandshake = state_.autoRts = flow == 0x60 || flow == 0x40;
            state_.xonXoffOut = state_.xonXoffIn = flow == 0xc0;
        }
        return true;
    }
    if (type != USB_TYPE_CLASS)
        return false;
    switch (s.bRequest) {
    case 0x21: // get line coding
        reply = plLine_;
        return true;
    case 0x20: { // set line coding: rate, stop bits, parity, data bits
        if (data.size() < 7)
            return true;
        plLine_ = data;
        const auto byte = [&](int i) { return unsigned(static_cast<unsigned char>(data[i])); };
        if (byte(3) & 0x80) {
            // rate = 12 MHz * 32 / (mantissa * 2^exponent), an 11-bit mantissa and a 5-bit
            // exponent spread over bytes 1 and 2
            const unsigned mantissa = byte(0) | (byte(1) & 0x07) << 8;
            const unsigned exponent = ((byte(1) >> 4) & 0x0e) | (byte(2) & 0x01);
            state_.rate = mantissa ? 384e6 / mantissa / double(1u << exponent) : 0;
            state_.rateRegisters =
                QStringLiteral("divisor: mantissa %1, exponent %2").arg(mantissa).arg(exponent);
        } else {
            const quint32 direct = le32At(data, 0);
            state_.rate = pl2303DirectRate(direct) ? direct : 9600;
            state_.rateRegisters = QStringLiteral("direct %1").arg(direct);
        }
        state_.stopTenths = byte(4) == 1 ? 15 : byte(4) == 2 ? 20 : 10;
        state_.parity = parityLetter(int(byte(5)));
        state_.dataBits = int(byte(6));
        ++state_.configRequests;
        return true;
    }
    case 0x22: // control lines
        setLines(value & 0x01, value & 0x02);
        return true;
    case 0x23: // break
        return true;
    }
    return false;
}

void UsbChip::outLoop()
{
    while (!stop_) {
        bool paced = false;
        double micros = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || !holding(); });
            paced = paced_;
            micros = byteMicros();
        }
        if (stop_)
            break;
        // Whole packets: a request shorter than the packet the host sends loses the rest.
        char buf[4096];
        const ssize_t n = ::read(epOut_, buf, paced ? 512 : sizeof buf);
        if (n <= 0) {
            if (!stop_)
                std::this_thread::sleep_for(10ms);
            continue;
        }
        // A byte counts as sent once the line has carried it.
        if (paced)
            std::this_thread::sleep_for(std::chrono::microseconds(qint64(n * micros)));
        {
            const std::lock_guard lock(mutex_);
            received_.append(buf, n);
            if (modem_) {
                for (ssize_t i = 0; i < n; ++i) {
                    modemLine_.append(buf[i]);
                    if (buf[i] != '\r')
                        continue;
                    if (modemLine_.contains("AT"))
                        toHost_.append("OK\r\n");
                    modemLine_.clear();
                }
            }
            changed_.notify_all();
        }
    }
}

void UsbChip::inLoop()
{
    while (!stop_) {
        QByteArray chunk;
        double micros = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || !toHost_.isEmpty(); });
            if (stop_)
                break;
            chunk = toHost_.left(paced_ ? 64 : 4096);
            toHost_.remove(0, chunk.size());
            micros = paced_ ? byteMicros() : 0;
        }
        // What the host is not there to take is lost, as in a chip losing power.
        const ssize_t n = ::write(epIn_, chunk.constData(), size_t(chunk.size()));
        if (n <= 0 && !stop_)
            std::this_thread::sleep_for(10ms);
        if (n > 0 && micros > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(qint64(n * micros)));
    }
}

void UsbChip::interruptLoop()
{
    while (!stop_) {
        int status = 0;
        {
            const std::lock_guard lock(mutex_);
            status = modemStatus();
        }
        const QByteArray packet = statusPacket(status);
        if (::write(epInt_, packet.constData(), size_t(packet.size())) != packet.size()) {
            if (!stop_)
                std::this_thread::sleep_for(20ms);
            continue;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || modemStatus() != status; });
    }
}
