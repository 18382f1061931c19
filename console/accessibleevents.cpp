#include "accessibleevents.h"

#include <QAccessible>

namespace {

accessibleEvents::Sink &sink()
{
    static accessibleEvents::Sink s;
    return s;
}

} // namespace

bool accessibleEvents::active()
{
    return sink() || QAccessible::isActive();
}

void accessibleEvents::send(QAccessibleEvent &event)
{
    if (sink())
        sink()(event);
    else
        QAccessible::updateAccessibility(&event);
}

void accessibleEvents::setSink(Sink s)
{
    sink() = std::move(s);
}
