// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/lamp.h"

#include "console/accessible/events.h"
#include "console/accessible/factory.h"
#include "console/lampcolors.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QTimer>

namespace console {

namespace {

class LampAccessible : public QAccessibleWidget
{
public:
    // A picture that shows a state: the desktop's bus has no role for an indicator (Qt sends
    // Indicator as "unknown", which screen readers leave out), and one that acts, a check box
    // say, would promise a click that does nothing.
    explicit LampAccessible(Lamp *lamp) : QAccessibleWidget(lamp, QAccessible::Graphic) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Description)
            return static_cast<Lamp *>(widget())->isLit() ? QStringLiteral("горит")
                                                          : QStringLiteral("не горит");
        return QAccessibleWidget::text(t);
    }
};

} // namespace

Lamp::Lamp(QWidget *parent) : QWidget(parent), color_(lampColors::idle)
{
    // It fills all of itself with an opaque colour: nothing behind it needs to repaint when it
    // blinks.
    setAttribute(Qt::WA_OpaquePaintEvent);
    installAccessibleInterface<Lamp, LampAccessible>(this);
}

bool Lamp::isLit() const
{
    return color_ != lampColors::idle;
}

void Lamp::setColor(const QColor &c)
{
    if (c == color_)
        return;
    color_ = c;
    if (!checkPending_) {
        checkPending_ = true;
        QTimer::singleShot(settleMs, Qt::PreciseTimer, this, &Lamp::repaintIfChanged);
    }
    stateMayHaveChanged();
}

void Lamp::repaintIfChanged()
{
    checkPending_ = false;
    if (color_ != painted_)
        update();
}

void Lamp::stateMayHaveChanged()
{
    if (!accessibleEvents::active()) {
        announcedLit_ = isLit(); // nobody listens: nothing to tell, and nothing to pace
        return;
    }
    pacer_.changed();
}

bool Lamp::announce()
{
    if (isLit() == announcedLit_)
        return false;
    announcedLit_ = isLit();
    if (!accessibleEvents::active())
        return false;
    QAccessibleEvent ev(this, QAccessible::DescriptionChanged);
    accessibleEvents::send(ev);
    return true;
}

void Lamp::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), color_);
    painted_ = color_;
}

} // namespace console
