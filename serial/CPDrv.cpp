// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/CPDrv.h"

#include "serial/names/comdevice.h"
#include "serial/names/usbcause.h"
#include "serial/remote/link.h"
#include "serial/tty/link.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

using serial::ModemLine;
using serial::PortError;
using serial::PortLink;
using serial::SettingField;

using Clock = std::chrono::steady_clock;

TCommPortDriver::TCommPortDriver(QObject *parent) : QObject(parent), pollTimer_(new QTimer(this))
{
    pollTimer_->setInterval(PollingDelay());
    connect(pollTimer_, &QTimer::timeout, this, &TCommPortDriver::poll);
}

TCommPortDriver::~TCommPortDriver()
{
    // Whatever the hook keeps alive may be going too: the last close waits without it.
    waitHook_ = {};
    ClosePort();
}

int TCommPortDriver::BaudRateValue() const
{
    return serial::baudRateValue(baudRate_);
}

bool TCommPortDriver::fail(const PortLink::Failure &failure)
{
    lastErrorKind_ = failure.kind;
    lastErrorDetail_ = failure.why;
    refused_ = failure.refused;
    holders_ = failure.holders;
    tlsPeer_ = failure.peer;
    return false;
}

bool TCommPortDriver::OpenPort()
{
    return open(EnableDTROnOpen(), hwFlow_ != hfNONE);
}

bool TCommPortDriver::ReopenPort()
{
    return open(dtrState_, rtsState_);
}

bool TCommPortDriver::open(bool dtr, bool rts)
{
    if (IsOpen())
        return true;
    // A connect keeps the event loop turning: whatever runs from it must not start a second
    // open, whose link the first would then overwrite.
    if (opening_)
        return false;
    opening_ = true;
    const auto opened = qScopeGuard([this] { opening_ = false; });
    lastErrorKind_ = PortError::None;
    lastErrorDetail_.clear();
    refused_.clear();
    holders_.clear();
    tlsPeer_ = {};

    PortLink::Request request;
    request.settings = {BaudRateValue(), dataBits_, parity_, stopBits_, hwFlow_, swFlow_};
    request.dtr = dtr;
    request.rts = rts;
    if (!resolveDevice(request.device))
        return false;
    PortLink::Failure failure;
    std::unique_ptr<PortLink> link;
    // A remote port is the server's to share: no lock file, no flock.
    const bool remote = serial::portKind(request.device) == serial::PortKind::Remote;
    if (remote)
        link = serial::RemoteLink::open(
            request, {serial::portsFolder(), connectTimeout_, waitHook_}, failure);
    else
        link = serial::TtyLink::open(request, {modemLineCalls_}, failure);
    if (!link)
        return fail(failure);
    // Which adapter this is, so that should its tty go, the loss can tell what became of it.
    if (!remote)
        serial::ttyFacts(request.device);
    tlsPeer_ = link->tlsPeer();
    dtrState_ = dtr;
    rtsState_ = rts;
    start(std::move(link));
    return true;
}

bool TCommPortDriver::resolveDevice(QString &device)
{
    const QByteArray name =
        port_ == pnCustom ? portName_ : serial::portNameForIndex(int(port_) - 1);
    devicePath_ = device = serial::deviceForPortName(name);
    if (PortLink::Failure failure; device.isEmpty()) {
        failure.set(PortError::BadName,
                    QStringLiteral("\"%1\" is neither a COM name nor an absolute device path")
                        .arg(QString::fromLatin1(name)));
        return fail(failure);
    }
    return true;
}

void TCommPortDriver::start(std::unique_ptr<PortLink> link)
{
    link_ = std::move(link);
    lost_ = false;
    quietPolls_ = 0;
    pending_.clear();
    pollTimer_->start();
    if (const int fd = link_->readableFd(); fd >= 0) {
        inputNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        inputNotifier_->setEnabled(false);
        connect(inputNotifier_, &QSocketNotifier::activated, this, &TCommPortDriver::resumePolling);
    }
}

void TCommPortDriver::ClosePort()
{
    // A close from inside the drain's wait hook: the close under way ends the port.
    if (!link_ || closing_)
        return;
    pollTimer_->stop();
    if (inputNotifier_)
        inputNotifier_->setEnabled(false);
    // Let bytes already accepted by WriteByte go out, but hold the caller at most
    // OutputTimeout (a slow or stopped link could take minutes); only what is still queued
    // then is dropped.
    QPointer<TCommPortDriver> self(this);
    const bool drained = !lost_ && drainOutput();
    if (!self)
        return;
    releaseDevice(lost_, drained);
    lost_ = false;
    pending_.clear();
}

void TCommPortDriver::releaseDevice(bool lost, bool drained)
{
    delete inputNotifier_; // before its descriptor closes
    inputNotifier_ = nullptr;
    if (link_) {
        link_->close(lost      ? PortLink::End::Lost
                     : drained ? PortLink::End::Drained
                               : PortLink::End::Undrained);
        link_.reset();
    }
}

bool TCommPortDriver::takeInput()
{
    // A send without a wait hook holds the GUI thread, and with it the receive poll, for as
    // long as the link takes to drain; a UART's input queue of a few KiB would overflow
    // meanwhile and the device's bytes would be lost. So the waiting writer keeps the input
    // moving.
    // Bounded all the same, so a server that floods a stalled send cannot grow it for ever:
    // past this the connection's own flow control holds the server.
    constexpr qsizetype pendingLimit = qsizetype(16) << 20;
    const bool alive =
        link_->take(pending_, std::max<qsizetype>(0, pendingLimit - pending_.size()));
    if (!pending_.isEmpty())
        resumePolling();
    return alive;
}

bool TCommPortDriver::deliverPending()
{
    char buf[inBufSize];
    const qsizetype n = std::min<qsizetype>(inBufSize, pending_.size());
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

void TCommPortDriver::loseDevice(const QString &why)
{
    if (!link_ || lost_)
        return;
    lost_ = true; // from here on neither the poll nor a send touches the descriptor
    pollTimer_->stop();
    if (inputNotifier_)
        inputNotifier_->setEnabled(false); // a hung-up link is readable for ever
    // Bytes a waiting send took in were the device's last: the receiver gets them before it
    // hears of the loss. (What the kernel held unread is gone: a hang-up discards it.)
    while (!pending_.isEmpty())
        if (!deliverPending())
            return;
    // The receiver may have closed the port itself meanwhile: then it was not lost.
    if (!link_)
        return;
    const QString device = devicePath_;
    // The usual close: a lost link lets go of what it holds (a tty's lock file and exclusive
    // flag) as a closed one does.
    ClosePort();
    lastErrorKind_ = PortError::DeviceLost;
    lastErrorDetail_ = QStringLiteral("device %1 was lost: %2").arg(device, why);
    refused_.clear();
    emit OnDeviceLost();
}

bool TCommPortDriver::drainOutput()
{
    using std::chrono::milliseconds;
    const auto deadline = Clock::now() + milliseconds(OutputTimeout());
    while (link_->queued() > 0) {
        if (Clock::now() >= deadline)
            return false;
        // A stalled link holds the close for the whole timeout: the hook keeps the caller's
        // window alive meanwhile, as during a send, and may give the rest up. Nothing reaches
        // the port from inside it: no poll, no send, no second close.
        if (waitHook_) {
            QPointer<TCommPortDriver> self(this);
            closing_ = true;
            const bool goOn = waitHook_();
            if (!self)
                return false;
            closing_ = false;
            if (!goOn || !link_)
                return false;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

bool TCommPortDriver::WriteByte(unsigned char b)
{
    if (!link_ || lost_ || closing_)
        return false;
    using std::chrono::milliseconds;
    const milliseconds timeout(OutputTimeout());
    auto deadline = Clock::now() + timeout;
    int lastQueued = -1;
    for (;;) {
        const int queued = link_->queued();
        if (queued < 0) {
            loseDevice(link_->lostReason());
            return false;
        }
        bool canWait = false; // the link can tell when it takes bytes again
        if (queued < OutBufSize()) {
            switch (link_->put(b)) {
            case PortLink::Put::Taken:
                pollIfHeld();
                return true;
            case PortLink::Put::Lost:
                loseDevice(link_->lostReason());
                return false;
            case PortLink::Put::Full:
                canWait = true;
                break;
            }
        } else if (lastQueued >= 0 && queued < lastQueued) {
            deadline = Clock::now() + timeout; // the queue drains: that is progress
        }
        lastQueued = queued;

        if (!takeInput()) {
            loseDevice(link_->lostReason());
            return false;
        }
        if (waitHook_) {
            QPointer<TCommPortDriver> self(this);
            const bool goOn = waitHook_();
            // The poll runs inside the hook and may have found the device gone.
            if (!self || !link_ || lost_ || !goOn)
                return false;
        }
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const int left = int(std::chrono::ceil<milliseconds>(deadline - now).count());
        const int slice = std::min(left, serial::waitSliceMs);
        if (canWait) {
            if (!link_->waitWritable(slice)) {
                loseDevice(link_->lostReason());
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
    if (link_ && !lost_) {
        dtrState_ = on;
        link_->setModemLine(ModemLine::Dtr, on);
        pollIfHeld();
    }
}

void TCommPortDriver::SetRtsLine(bool on)
{
    if (link_ && !lost_) {
        rtsState_ = on;
        link_->setModemLine(ModemLine::Rts, on);
        pollIfHeld();
    }
}

void TCommPortDriver::poll()
{
    if (!link_ || lost_ || inPoll_ || closing_)
        return;
    // What a waiting send took in goes first, so the order stays the link's.
    if (pending_.isEmpty() && !link_->take(pending_, InBufSize())) {
        loseDevice(link_->lostReason());
        return;
    }
    if (!pending_.isEmpty()) {
        quietPolls_ = 0;
        deliverPending();
    } else if (++quietPolls_ >= link_->quietPollsToIdle()) {
        waitForInput();
    }
}

void TCommPortDriver::waitForInput()
{
    quietPolls_ = 0;
    // An idle port would otherwise wake the program 20 times a second for nothing.
    if (!inputNotifier_ || link_->needsPoll())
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

void TCommPortDriver::pollIfHeld()
{
    if (link_ && !lost_ && link_->needsPoll())
        resumePolling();
}
