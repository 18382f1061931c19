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

} // namespace console::accessibleEvents
