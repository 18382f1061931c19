// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/logview/scrollbar.h"

#include <QEvent>
#include <QPaintEvent>
#include <QStyleOptionSlider>

namespace console {

LogScrollBar::LogScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{
}

LogScrollBar::Look LogScrollBar::look() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    Look l;
    l.rect = opt.rect;
    l.state = opt.state;
    l.active = opt.activeSubControls;
    l.atMinimum = opt.sliderPosition == opt.minimum;
    l.atMaximum = opt.sliderPosition == opt.maximum;
    l.empty = opt.minimum == opt.maximum;
    l.thumb = style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
    return l;
}

// The log's ranges change with every chunk a stream brings, while the thumb of a long line
// stays at its smallest at the start: the bar is then asked to repaint what looks the same.
// Its range, value and steps are set all the same, so whatever reads or uses the bar (the
// pointer, a drag, the wheel, keys, a screen reader) meets the true figures.
void LogScrollBar::sliderChange(SliderChange change)
{
    // A transient bar shows itself on a change; that is more than a repaint.
    if (paintedValid_ && !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this) &&
        look() == painted_)
        return;
    QScrollBar::sliderChange(change);
}

void LogScrollBar::paintEvent(QPaintEvent *event)
{
    QScrollBar::paintEvent(event);
    // Only a paint of the whole bar tells what all of it shows.
    paintedValid_ = (QRegion(rect()) - event->region()).isEmpty();
    if (paintedValid_)
        painted_ = look();
}

void LogScrollBar::changeEvent(QEvent *event)
{
    // Style, palette, enabled state and the window's activation all repaint the bar with
    // colours the look does not hold: until that paint, compare with nothing.
    paintedValid_ = false;
    QScrollBar::changeEvent(event);
}

} // namespace console
