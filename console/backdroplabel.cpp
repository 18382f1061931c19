// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/backdroplabel.h"

#include "console/accessible/accessibleevents.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QTimer>

namespace console {

namespace {

// While QLabel takes a new text, its own name change event is held back here; any other event
// passes on to whoever would have had it.
QObject *quietLabel = nullptr;
QAccessible::UpdateHandler outerHandler = nullptr;

void holdNameChange(QAccessibleEvent *event)
{
    if (event->type() == QAccessible::NameChanged && event->object() == quietLabel)
        return;
    if (outerHandler) {
        outerHandler(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(holdNameChange);
}

} // namespace

BackdropLabel::BackdropLabel(QWidget *parent) : QLabel(parent) {}

void BackdropLabel::setText(const QString &text)
{
    if (text == QLabel::text())
        return;
    // A running count changes 20 times a second: told each time, a screen reader would spend
    // more on it than the window does, and no listener follows a number that fast.
    if (QAccessible::isActive()) {
        quietLabel = this;
        outerHandler = QAccessible::installUpdateHandler(holdNameChange);
        QLabel::setText(text);
        QAccessible::installUpdateHandler(outerHandler);
        outerHandler = nullptr;
        quietLabel = nullptr;
    } else {
        QLabel::setText(text); // no bridge: Qt drops the label's own event unseen
    }
    pacer_.changed();
}

bool BackdropLabel::announceName()
{
    // A name of its own does not follow the text.
    if (!accessibleName().isEmpty() || !accessibleEvents::active())
        return false;
    QAccessibleEvent event(this, QAccessible::NameChanged);
    accessibleEvents::send(event);
    return true;
}

// What the copy was taken of may look different after any of these: the label or one of the
// widgets it sits in moved, was resized, restyled, enabled or disabled, or the window was
// (de)activated, which may change the palette's colours.
static bool changesBackdrop(QEvent::Type t)
{
    switch (t) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
    case QEvent::ActivationChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::ScreenChangeInternal:
        return true;
    default:
        return false;
    }
}

bool BackdropLabel::event(QEvent *e)
{
    if (changesBackdrop(e->type())) {
        dropBackdrop();
        if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show)
            watchAncestors();
    }
    return QLabel::event(e);
}

bool BackdropLabel::eventFilter(QObject *watched, QEvent *e)
{
    // The copy is of the window's own rendering: the window moving on the screen leaves it.
    const bool windowMoved = e->type() == QEvent::Move && watched->isWidgetType() &&
                             static_cast<QWidget *>(watched)->isWindow();
    if (changesBackdrop(e->type()) && !windowMoved)
        dropBackdrop();
    return QLabel::eventFilter(watched, e);
}

void BackdropLabel::watchAncestors()
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        w->removeEventFilter(this);
        w->installEventFilter(this);
    }
}

// Back to a transparent label until a new copy is taken after the events already queued (a
// move or a resize comes with a repaint of everything behind).
void BackdropLabel::dropBackdrop()
{
    if (taking_)
        return;
    if (!backdrop_.isNull()) {
        backdrop_ = QPixmap();
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        update();
    }
    if (takePending_)
        return;
    takePending_ = true;
    QTimer::singleShot(0, this, [this] {
        takePending_ = false;
        takeBackdrop();
    });
}

void BackdropLabel::takeBackdrop()
{
    if (!isVisible() || size().isEmpty())
        return;
    // The window renders everything in the label's rectangle; the label itself draws nothing
    // meanwhile, so the copy is only what lies behind it.
    taking_ = true;
    const QPixmap copy = window()->grab(QRect(mapTo(window(), QPoint(0, 0)), size()));
    taking_ = false;
    if (copy.isNull() || copy.deviceIndependentSize().toSize() != size())
        return;
    backdrop_ = copy;
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void BackdropLabel::paintEvent(QPaintEvent *e)
{
    if (taking_)
        return;
    {
        QPainter p(this);
        if (!backdrop_.isNull())
            p.drawPixmap(0, 0, backdrop_);
        paintedFromGlyphs_ = digits_.draw(p, *this, text());
    }
    if (!paintedFromGlyphs_)
        QLabel::paintEvent(e);
}

} // namespace console
