// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/accessible/accessibleevents.h"

#include <QAccessible>

#include <algorithm>

namespace console::accessibleEvents {

namespace {

// Built on first use, so it is ready whatever the static initialization order.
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

Pacer::Pacer(int gapMs, std::function<bool()> tell, int gatherMs)
    : gapMs_(gapMs), gatherMs_(gatherMs), tell_(std::move(tell))
{
    timer_.setSingleShot(true);
    // Capturing this is sound because timer_ is a member: the connection dies with the Pacer.
    QObject::connect(&timer_, &QTimer::timeout, [this] { tellNow(); });
}

void Pacer::changed()
{
    if (timer_.isActive())
        return; // the timer tells of the state there is when it fires
    const qint64 since = lastTold_.isValid() ? lastTold_.elapsed() : gapMs_;
    // With gapMs_ 1000, gatherMs_ 100 and the last tell 300 ms ago, this waits 700 ms; before any
    // tell, since equals gapMs_, so 100.
    const qint64 wait = std::max<qint64>(gatherMs_, gapMs_ - since);
    if (wait <= 0)
        tellNow();
    else
        timer_.start(int(wait));
}

void Pacer::tellNow()
{
    timer_.stop();
    // A tell that returns false leaves lastTold_ alone, so it doesn't hold back the next change.
    if (tell_())
        lastTold_.start();
}

} // namespace console::accessibleEvents
