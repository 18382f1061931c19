// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/portwait.h"

#include "serial/CPDrv.h"
#include "serial/names/comdevice.h"
#include "serial/names/watch.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace console {

namespace {

// A change seen while the window could not take a try is tried this much later.
constexpr int notNowMs = 100;

} // namespace

PortWait::PortWait(TCommPortDriver &port, std::function<Try()> attempt, QObject *parent)
    : QObject(parent), port_(port), attempt_(std::move(attempt)),
      watch_(new serial::PortWatch(this)), retry_(new QTimer(this)), quickEnd_(new QTimer(this))
{
    retry_->setSingleShot(true);
    quickEnd_->setSingleShot(true);
    quickEnd_->setInterval(quickReturnMs);
    // A coarse timer may end it 5% early, and a board back in 2.9 s would have its box.
    quickEnd_->setTimerType(Qt::PreciseTimer);
    connect(watch_, &serial::PortWatch::changed, this, &PortWait::tryNow);
    connect(retry_, &QTimer::timeout, this, &PortWait::tryNow);
    connect(quickEnd_, &QTimer::timeout, this, [this] {
        if (waiting_)
            emit staysAway();
    });
}

PortWait::~PortWait() = default;

void PortWait::setBackoff(int firstMs, int longestMs)
{
    firstMs_ = std::max(1, firstMs);
    longestMs_ = std::max(firstMs_, longestMs);
}

int PortWait::nextTryMs() const
{
    return retry_->isActive() ? retry_->remainingTime() : -1;
}

void PortWait::start()
{
    waiting_ = true;
    since_ = QDateTime::currentDateTime();
    tries_ = 0;
    stepMs_ = firstMs_;
    quickEnd_->start();
    const QByteArray name = port_.Port() == pnCustom
                                ? port_.PortName()
                                : serial::portNameForIndex(int(port_.Port()) - 1);
    remote_ = port_.portKind() == serial::PortKind::Remote;
    if (remote_) {
        // A server that restarts takes a moment; trying at once would only fail.
        retry_->start(stepMs_);
    } else {
        // Not tried at once: the node of a device being unplugged is still there a moment after
        // its line hung up. The device is looked for when the folders say it came (or went).
        watch_->watch(name);
    }
}

void PortWait::stop()
{
    waiting_ = false;
    watch_->stop();
    retry_->stop();
    quickEnd_->stop();
}

void PortWait::tryNow()
{
    if (!waiting_ || trying_)
        return;
    if (!remote_) {
        const QByteArray name = port_.Port() == pnCustom
                                    ? port_.PortName()
                                    : serial::portNameForIndex(int(port_.Port()) - 1);
        if (!serial::devicePresent(name))
            return; // it went, or something else changed: nothing to try
    }
    trying_ = true;
    QPointer<PortWait> self(this);
    ++tries_;
    const Try result = attempt_();
    if (!self)
        return;
    trying_ = false;
    if (!waiting_)
        return; // ended meanwhile (the operator's «Разъединить» during the try)
    switch (result) {
    case Try::Opened: {
        const qint64 away = since_.msecsTo(QDateTime::currentDateTime());
        stop();
        emit reconnected(away);
        return;
    }
    case Try::NotNow:
        --tries_;
        retry_->start(notNowMs);
        return;
    case Try::Failed:
        emit tryFailed();
        // A server is tried again by time; so is a local port another program holds, which
        // it may let go of without a change in any folder.
        if (waiting_ && (remote_ || port_.lastErrorKind() == serial::PortError::Busy))
            scheduleRetry();
        return;
    }
}

void PortWait::scheduleRetry()
{
    stepMs_ = std::min(stepMs_ * 2, longestMs_);
    retry_->start(stepMs_);
}

} // namespace console
