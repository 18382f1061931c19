// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/CPDrv.h"

#include "serial/names/comnames.h"
#include "serial/remote/link.h"
#include "serial/remote/url.h"
#include "serial/tty/link.h"
#include "serial/tty/ptydetect.h"
#include "serial/tty/settings.h"
#include "serial/tty/termios2rate.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

using serial::errnoText;
using serial::ModemLines;
using serial::PortError;
using serial::PortLine;
using serial::PortSetting;
using serial::PortSettings;

using Clock = std::chrono::steady_clock;

bool serial::IoctlModemLines::setLine(int fd, Line line, bool on)
{
    int bits = line == DTR ? TIOCM_DTR : TIOCM_RTS;
    return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

TCommPortDriver::TCommPortDriver(QObject *parent) : QObject(parent), pollTimer_(new QTimer(this))
{
    pollTimer_->setInterval(PollingDelay());
    connect(pollTimer_, &QTimer::timeout, this, &TCommPortDriver::poll);
}

TCommPortDriver::~TCommPortDriver()
{
    ClosePort();
}

int TCommPortDriver::BaudRateValue() const
{
    return serial::baudRateValue(baudRate_);
}

void TCommPortDriver::setModemLines(ModemLines *lines)
{
    lines_ = lines ? lines : &realLines_;
}

// ", open in process 1234 (picocom)" for a refusal's detail, when the holder can be seen.
static QString holdersOf(const QString &device, int ownFd, QList<qint64> *pids)
{
    const QString who = serial::openersOf(device, ownFd, pids);
    return who.isEmpty() ? QString() : QStringLiteral(", open in ") + who;
}

static QString lockedBy(const QString &device, const QString &holder)
{
    return QStringLiteral("device %1 is busy (locked by %2 in %3)")
        .arg(device, holder, serial::lockFilePath(device));
}

bool TCommPortDriver::fail(int fd, PortError kind, const QString &why, bool exclusive,
                           QList<PortSetting> refused)
{
    if (fd >= 0) {
        // The exclusive flag belongs to the tty, not to our descriptor: clear it only when we
        // set it, never when another holder of the port made us fail.
        if (exclusive)
            ioctl(fd, TIOCNXCL);
        ::close(fd); // drops our flock as well
    }
    lastErrorKind_ = kind;
    lastErrorDetail_ = why;
    refused_ = std::move(refused);
    return false;
}

bool TCommPortDriver::OpenPort()
{
    if (IsOpen())
        return true;
    lastErrorKind_ = PortError::None;
    lastErrorDetail_.clear();
    refused_.clear();
    holders_.clear();

    const PortSettings settings{BaudRateValue(), dataBits_, parity_, stopBits_, hwFlow_, swFlow_};
    if (!resolveDevice() || !checkSettings(settings))
        return false;
    if (serial::looksLikeUrl(devicePath_))
        return openRemote(settings);
    int fd = -1;
    termios asked{};
    return openExclusive(fd) && applySettings(fd, settings, asked) &&
           verifySettings(fd, settings, asked) && startPort(fd);
}

bool TCommPortDriver::resolveDevice()
{
    const QByteArray name =
        port_ == pnCustom ? portName_ : serial::portNameForIndex(int(port_) - 1);
    devicePath_ = serial::deviceForPortName(name);
    if (devicePath_.isEmpty())
        return fail(-1, PortError::BadName,
                    QStringLiteral("\"%1\" is neither a COM name nor an absolute device path")
                        .arg(QString::fromLatin1(name)));
    // A remote port is the server's to share: no lock file, no flock.
    if (serial::looksLikeUrl(devicePath_)) {
        if (QString why; !serial::parseRemoteUrl(devicePath_, nullptr, &why))
            return fail(-1, PortError::BadName, why);
        return true;
    }
    if (serial::isPtyMultiplexer(devicePath_))
        return fail(-1, PortError::NotATty,
                    QStringLiteral("%1 leads to the pseudo-terminal multiplexer, not a serial port")
                        .arg(devicePath_));
    qint64 lockPid = 0;
    if (const QString holder = serial::lockFileHolder(devicePath_, &lockPid); !holder.isEmpty()) {
        if (lockPid)
            holders_ = {lockPid};
        return fail(-1, PortError::Busy, lockedBy(devicePath_, holder));
    }
    return true;
}

bool TCommPortDriver::checkSettings(const PortSettings &settings)
{
    // Checked before the device is touched, so a refused combination leaves its lines alone.
    QString why;
    PortSetting which = PortSetting::Rate;
    if (termios probe{}; !serial::buildTermios(settings, probe, &why, &which))
        return fail(-1, PortError::SettingRefused, QStringLiteral("settings refused: %1").arg(why),
                    true, {which});
    return true;
}

// The kind and detail of a failed open(2) of device.
static std::pair<PortError, QString> openFailure(int err, const QString &device)
{
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return {PortError::NotFound, QStringLiteral("device %1 does not exist").arg(device)};
    case EBUSY:
        return {PortError::Busy, QStringLiteral("device %1 is busy").arg(device)};
    case EACCES:
    case EPERM:
        return {PortError::PermissionDenied, QStringLiteral("permission denied on %1").arg(device)};
    default:
        return {PortError::IoError,
                QStringLiteral("cannot open %1: %2").arg(device, errnoText(err))};
    }
}

bool TCommPortDriver::openExclusive(int &fd)
{
    const QByteArray path = devicePath_.toLocal8Bit();
    fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const auto [kind, why] = openFailure(errno, devicePath_);
        return fail(-1, kind, why);
    }
    if (!isatty(fd))
        return fail(fd, PortError::NotATty,
                    QStringLiteral("%1 is not a terminal device").arg(devicePath_), false);
    // A tty someone else marked exclusive is theirs: root would pass the mark, and our close
    // would then clear it under its holder.
    if (int excl = 0; ioctl(fd, TIOCGEXCL, &excl) == 0 && excl != 0)
        return fail(fd, PortError::Busy,
                    QStringLiteral("device %1 is busy (in exclusive use%2)")
                        .arg(devicePath_, holdersOf(devicePath_, fd, &holders_)),
                    false);
    // Root passes TIOCEXCL, so the advisory lock is what keeps a second user out.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        const QString holders = holdersOf(devicePath_, fd, &holders_);
        return fail(fd, err == EWOULDBLOCK ? PortError::Busy : PortError::IoError,
                    err == EWOULDBLOCK
                        ? QStringLiteral("device %1 is busy (held by another program%2)")
                              .arg(devicePath_, holders)
                        : QStringLiteral("cannot lock %1: %2").arg(devicePath_, errnoText(err)),
                    false);
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int err = errno;
        return fail(
            fd, PortError::IoError,
            QStringLiteral("cannot get exclusive use of %1: %2").arg(devicePath_, errnoText(err)),
            false);
    }
    return true;
}

bool TCommPortDriver::applySettings(int fd, const PortSettings &settings, termios &asked)
{
    // Our flags over what the driver holds beyond them (c_line, the rest of c_cc).
    if (tcgetattr(fd, &asked) != 0) {
        const int err = errno;
        return fail(
            fd, PortError::IoError,
            QStringLiteral("cannot read the settings of %1: %2").arg(devicePath_, errnoText(err)));
    }
    serial::buildTermios(settings, asked, nullptr);
    // When a call would change nothing on the device, yet asks for something the device cannot
    // hold, tcsetattr reports EINVAL (no part of the request honoured). A pty always holds
    // 8 data bits without parity, so a second open with 5M1.5 or 7E2 gets it. The read-back
    // names what the device did not take.
    if (tcsetattr(fd, TCSANOW, &asked) != 0 && errno != EINVAL) {
        const int err = errno;
        return fail(fd, PortError::SettingRefused,
                    QStringLiteral("settings refused by %1: %2").arg(devicePath_, errnoText(err)));
    }
    if (serial::setCustomRate(fd, settings.rate) != 0) {
        const int err = errno;
        return fail(fd, PortError::SettingRefused,
                    QStringLiteral("rate %1 refused by %2: %3")
                        .arg(settings.rate)
                        .arg(devicePath_, errnoText(err)),
                    true, {PortSetting::Rate});
    }
    return true;
}

bool TCommPortDriver::verifySettings(int fd, const PortSettings &settings, const termios &asked)
{
    // tcsetattr succeeds when any part was taken: the read-back is the real answer.
    termios got{};
    int inRate = 0, outRate = 0;
    if (tcgetattr(fd, &got) != 0 || serial::readRate(fd, &inRate, &outRate) != 0) {
        const int err = errno;
        return fail(fd, PortError::IoError,
                    QStringLiteral("cannot read back the settings of %1: %2")
                        .arg(devicePath_, errnoText(err)));
    }
    const bool pty = serial::isPseudoTerminal(fd);
    QList<PortSetting> refusedSettings;
    QString refused = serial::termiosMismatch(asked, got, pty, &refusedSettings);
    if (!serial::rateTaken(settings.rate, outRate) || !serial::rateTaken(settings.rate, inRate)) {
        refusedSettings.prepend(PortSetting::Rate);
        const QString rate = QStringLiteral("rate %1 (reads back %2/%3)")
                                 .arg(settings.rate)
                                 .arg(inRate)
                                 .arg(outRate);
        refused = refused.isEmpty() ? rate : rate + QStringLiteral(", ") + refused;
    }
    if (!refused.isEmpty())
        return fail(fd, PortError::SettingRefused,
                    QStringLiteral("settings refused by %1: %2").arg(devicePath_, refused), true,
                    refusedSettings);
    return true;
}

bool TCommPortDriver::startPort(int fd)
{
    // A pty (and some adapters) refuses the modem-line calls; that is no reason to fail.
    lines_->setLine(fd, ModemLines::DTR, EnableDTROnOpen());
    lines_->setLine(fd, ModemLines::RTS, hwFlow_ != hfNONE);

    // Last, so that a failure above leaves no lock file behind.
    QString holder;
    if (qint64 pid = 0; !lockFile_.take(devicePath_, &holder, &pid)) {
        if (pid)
            holders_ = {pid};
        return fail(fd, PortError::Busy, lockedBy(devicePath_, holder));
    }

    tcflush(fd, TCIOFLUSH);
    start(std::make_unique<serial::TtyLine>(fd));
    return true;
}

bool TCommPortDriver::openRemote(const PortSettings &settings)
{
    serial::RemoteLine::Request request;
    serial::parseRemoteUrl(devicePath_, &request.url);
    request.settings = settings;
    request.dtr = EnableDTROnOpen();
    request.rts = hwFlow_ != hfNONE;
    request.timeoutMs = connectTimeout_;
    request.waitHook = waitHook_;
    serial::RemoteLine::Failure failure;
    std::unique_ptr<serial::RemoteLine> line = serial::RemoteLine::connect(request, failure);
    if (!line)
        return fail(-1, failure.kind, failure.why, true, failure.refused);
    start(std::move(line));
    return true;
}

void TCommPortDriver::start(std::unique_ptr<PortLine> line)
{
    line_ = std::move(line);
    lost_ = false;
    pending_.clear();
    pollTimer_->start();
    if (const int fd = line_->readableFd(); fd >= 0) {
        inputNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        inputNotifier_->setEnabled(false);
        connect(inputNotifier_, &QSocketNotifier::activated, this, &TCommPortDriver::resumePolling);
    }
}

void TCommPortDriver::ClosePort()
{
    if (!line_)
        return;
    pollTimer_->stop();
    // Let bytes already accepted by WriteByte go out, but hold the caller at most
    // OutputTimeout (a slow or stopped line could take minutes); only what is still queued
    // then is dropped.
    releaseDevice(lost_, !lost_ && drainOutput());
    lost_ = false;
    pending_.clear();
}

void TCommPortDriver::releaseDevice(bool lost, bool drained)
{
    delete inputNotifier_; // before its descriptor closes
    inputNotifier_ = nullptr;
    if (line_) {
        line_->close(lost      ? PortLine::End::Lost
                     : drained ? PortLine::End::Drained
                               : PortLine::End::Undrained);
        line_.reset();
    }
    lockFile_.release();
}

bool TCommPortDriver::takeInput()
{
    // A send without a wait hook holds the GUI thread, and with it the receive poll, for as
    // long as the line takes to drain; a UART's input queue of a few KiB would overflow
    // meanwhile and the device's bytes would be lost. So the waiting writer keeps the input
    // moving.
    // Bounded all the same, so a server that floods a stalled send cannot grow it for ever:
    // past this the connection's own flow control holds the server.
    constexpr qsizetype pendingLimit = qsizetype(16) << 20;
    const bool alive =
        line_->take(pending_, std::max<qsizetype>(0, pendingLimit - pending_.size()));
    if (!pending_.isEmpty())
        resumePolling();
    return alive;
}

bool TCommPortDriver::deliverPending()
{
    char buf[2048];
    const qsizetype n = std::min<qsizetype>({InBufSize(), qsizetype(sizeof buf), pending_.size()});
    std::memcpy(buf, pending_.constData(), size_t(n));
    pending_.remove(0, n);
    // The buffer is used at every poll with input: only what a long wait let grow is given back.
    if (pending_.isEmpty() && pending_.capacity() > (qsizetype(64) << 10))
        pending_.squeeze();
    return deliver(buf, n);
}

bool TCommPortDriver::deliver(const char *data, qsizetype size)
{
    // A receiver that runs a nested event loop must not get a second chunk before the first
    // is handled: the bytes wait in the queue until it returns.
    QPointer<TCommPortDriver> self(this);
    inPoll_ = true;
    emit OnReceiveData(this, data, int(size));
    if (!self)
        return false;
    inPoll_ = false;
    return true;
}

void TCommPortDriver::deviceLost(const QString &why)
{
    if (!line_ || lost_)
        return;
    lost_ = true; // from here on neither the poll nor a send touches the descriptor
    pollTimer_->stop();
    if (inputNotifier_)
        inputNotifier_->setEnabled(false); // a hung-up line is readable for ever
    // Bytes a waiting send took in were the device's last: the receiver gets them before it
    // hears of the loss. (What the kernel held unread is gone: a hang-up discards it.)
    while (!pending_.isEmpty())
        if (!deliverPending())
            return;
    // The receiver may have closed the port itself meanwhile: then it was not lost.
    if (!line_)
        return;
    const QString device = devicePath_;
    // The usual close releases the lock and the exclusive flag. On a hung-up line TIOCNXCL
    // fails with EIO; the flag then goes with the tty, which the kernel frees once its last
    // descriptor is closed.
    ClosePort();
    lastErrorKind_ = PortError::DeviceLost;
    lastErrorDetail_ = QStringLiteral("device %1 was lost: %2").arg(device, why);
    refused_.clear();
    emit OnDeviceLost();
}

bool TCommPortDriver::drainOutput()
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(OutputTimeout());
    while (line_->queued() > 0) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool TCommPortDriver::WriteByte(unsigned char b)
{
    if (!line_ || lost_)
        return false;
    using std::chrono::milliseconds;
    const milliseconds timeout(OutputTimeout());
    auto deadline = Clock::now() + timeout;
    int lastQueued = -1;
    for (;;) {
        const int queued = line_->queued();
        if (queued < 0) {
            deviceLost(line_->lostReason());
            return false;
        }
        bool canWait = false; // the line can tell when it takes bytes again
        if (queued < OutBufSize()) {
            switch (line_->put(b)) {
            case PortLine::Put::Taken:
                return true;
            case PortLine::Put::Lost:
                deviceLost(line_->lostReason());
                return false;
            case PortLine::Put::Full:
                canWait = true;
                break;
            }
        } else if (lastQueued >= 0 && queued < lastQueued) {
            deadline = Clock::now() + timeout; // the queue drains: that is progress
        }
        lastQueued = queued;

        if (!takeInput()) {
            deviceLost(line_->lostReason());
            return false;
        }
        if (waitHook_) {
            QPointer<TCommPortDriver> self(this);
            const bool goOn = waitHook_();
            // The poll runs inside the hook and may have found the device gone.
            if (!self || !line_ || lost_ || !goOn)
                return false;
        }
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const int left = int(std::chrono::ceil<milliseconds>(deadline - now).count());
        const int slice = std::min(left, 10);
        if (canWait) {
            if (!line_->waitWritable(slice)) {
                deviceLost(line_->lostReason());
                return false;
            }
        } else {
            // A UART only wakes POLLOUT writers when its buffer is almost empty, far below
            // OutBufSize, so watch the queue instead.
            std::this_thread::sleep_for(milliseconds(std::min(slice, 2)));
        }
    }
}

void TCommPortDriver::SetDtrLine(bool on)
{
    if (line_ && !lost_)
        line_->setModemLine(*lines_, ModemLines::DTR, on);
}

void TCommPortDriver::SetRtsLine(bool on)
{
    if (line_ && !lost_)
        line_->setModemLine(*lines_, ModemLines::RTS, on);
}

void TCommPortDriver::poll()
{
    if (!line_ || lost_ || inPoll_)
        return;
    // What a waiting send took in goes first, so the order stays the line's.
    if (pending_.isEmpty() && !line_->take(pending_, InBufSize())) {
        deviceLost(line_->lostReason());
        return;
    }
    if (!pending_.isEmpty())
        deliverPending();
    else
        waitForInput();
}

void TCommPortDriver::waitForInput()
{
    // An idle port would otherwise wake the program 20 times a second for nothing.
    if (!inputNotifier_)
        return;
    pollTimer_->stop();
    inputNotifier_->setEnabled(true);
}

void TCommPortDriver::resumePolling()
{
    if (inputNotifier_)
        inputNotifier_->setEnabled(false);
    if (!pollTimer_->isActive())
        pollTimer_->start();
}
