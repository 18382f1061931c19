// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/accessible/accessibleevents.h"

#include <QAccessible>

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

Pacer::Pacer(int gapMs, std::function<bool()> tell) : gapMs_(gapMs), tell_(std::move(tell))
{
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tellNow(); });
}

void Pacer::changed()
{
    if (timer_.isActive())
        return; // the timer tells of the state there is when it fires
    const qint64 since = lastTold_.isValid() ? lastTold_.elapsed() : gapMs_;
    if (since >= gapMs_)
        tellNow();
    else
        timer_.start(int(gapMs_ - since));
}

void Pacer::tellNow()
{
    if (tell_())
        lastTold_.start();
}

} // namespace console::accessibleEvents
