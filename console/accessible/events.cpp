// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/accessible/events.h"

#include <QAccessible>

#include <algorithm>

namespace console::accessibleEvents {

namespace {

Sink &sink()
{
    static Sink s;
    return s;
}

} // namespace

bool active()
{
    return sink() || QAccessible::isActive();
}

void send(QAccessibleEvent &event)
{
    if (sink())
        sink()(event);
    else
        QAccessible::updateAccessibility(&event);
}

void setSink(Sink s)
{
    sink() = std::move(s);
}

Beat &streamBeat()
{
    // The log gathers a reply for a quarter second before its first tell, so its tells come that
    // much after the count's, and later still on a busy machine: a little more than that joins
    // them.
    static Beat beat(400);
    return beat;
}

Pacer::Pacer(int gapMs, std::function<bool()> tell, int gatherMs, Beat *beat)
    : gapMs_(gapMs), gatherMs_(gatherMs), tell_(std::move(tell)), beat_(beat)
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
    if (beat_)
        beat_->pacers_ << this;
}

Pacer::~Pacer()
{
    if (!beat_)
        return;
    beat_->pacers_.removeOne(this);
    dropRiders();
}

void Pacer::dropRiders()
{
    // Those that ride with this one wait on timers of their own again, for as long.
    const int left = timer_.isActive() ? std::max(0, timer_.remainingTime()) : 0;
    for (Pacer *p : std::as_const(beat_->pacers_))
        if (p->ridesWith_ == this) {
            p->ridesWith_ = nullptr;
            p->timer_.start(left);
        }
}

void Pacer::changed()
{
    if (timer_.isActive() || ridesWith_)
        return; // the timer tells of the state there is when it fires
    const qint64 since = lastTold_.isValid() ? lastTold_.elapsed() : gapMs_;
    const qint64 wait = std::max<qint64>(gatherMs_, gapMs_ - since);
    if (wait <= 0) {
        tellNow();
        return;
    }
    timer_.start(int(wait));
    if (!beat_)
        return;
    const QList<Pacer *> pacers = beat_->pacers_;
    for (Pacer *p : pacers) {
        if (p == this || !p->timer_.isActive())
            continue;
        const qint64 left = p->timer_.remainingTime();
        if (left >= wait && left <= wait + beat_->joinMs_) {
            // Due a little after this one would be: this one waits for it.
            timer_.stop();
            ridesWith_ = p;
            return;
        }
        if (wait >= left && wait <= left + beat_->joinMs_) {
            // Due a little before: it waits for this one, with those that ride with it.
            p->timer_.stop();
            for (Pacer *q : pacers)
                if (q->ridesWith_ == p)
                    q->ridesWith_ = this;
            p->ridesWith_ = this;
            return;
        }
    }
}

void Pacer::tellNow()
{
    // Those that ride with this one are not due yet.
    if (beat_)
        dropRiders();
    tellOwn();
}

void Pacer::fire()
{
    tellOwn();
    if (!beat_)
        return;
    const QList<Pacer *> pacers = beat_->pacers_;
    for (Pacer *p : pacers)
        if (p->ridesWith_ == this)
            p->tellOwn();
}

void Pacer::tellOwn()
{
    timer_.stop();
    ridesWith_ = nullptr;
    if (tell_())
        lastTold_.start();
}

} // namespace console::accessibleEvents
