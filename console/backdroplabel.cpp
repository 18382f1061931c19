// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/backdroplabel.h"

#include "console/accessible/events.h"
#include "console/accessible/factory.h"

#include <QAccessible>
#include <QAccessibleWidget>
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

// A text that shows, read as the latest text set rather than the one painted, which may be a
// quarter second behind.
class BackdropLabelAccessible : public QAccessibleWidget
{
public:
    explicit BackdropLabelAccessible(BackdropLabel *label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        const auto *label = static_cast<const BackdropLabel *>(widget());
        if (t == QAccessible::Name && label->accessibleName().isEmpty())
            return label->text();
        return QAccessibleWidget::text(t);
    }
};

} // namespace

BackdropLabel::BackdropLabel(QWidget *parent) : QLabel(parent)
{
    showTimer_.setSingleShot(true);
    connect(&showTimer_, &QTimer::timeout, this, [this] {
        if (waiting_)
            showText(latest_);
    });
    installAccessibleInterface<BackdropLabel, BackdropLabelAccessible>(this);
}

void BackdropLabel::setText(const QString &text)
{
    if (text == this->text())
        return;
    // A label out of sight costs nothing to change; one painted lately waits for the next frame.
    const qint64 sinceShown = lastShown_.isValid() ? lastShown_.elapsed() : paintGapMs;
    if (!isVisible() || sinceShown >= paintGapMs) {
        showText(text);
    } else {
        latest_ = text;
        waiting_ = true;
        if (!showTimer_.isActive())
            showTimer_.start(int(paintGapMs - sinceShown));
    }
    pacer_.changed();
}

void BackdropLabel::showText(QString text)
{
    waiting_ = false;
    latest_.clear();
    showTimer_.stop();
    lastShown_.start();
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
    const bool isWindow = watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow();
    // The window is about to paint what changed: a text that waits joins that frame, at no
    // cost of a frame of its own.
    if (e->type() == QEvent::UpdateRequest && isWindow && waiting_)
        showText(latest_);
    const bool windowMoved = e->type() == QEvent::Move && isWindow;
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
