// SPDX-License-Identifier: GPL-3.0-or-later
// LogScrollBar: a scroll bar that always holds the true range but repaints only when a change
// moves a pixel of it, so a log that grows under a stream costs nothing while its bars look the
// same.
#pragma once

#include <QRect>
#include <QScrollBar>
#include <QStyle>
#include <array>

namespace console {

class LogScrollBar : public QScrollBar
{
    Q_OBJECT
public:
    explicit LogScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

    // Everything of the bar that its style draws from: the parts' rectangles, the states, and
    // whether the thumb sits at an end (arrows may show that).
    struct Look
    {
        QRect rect;
        // The thumb: the arrows and the groove are fixed by the bar's rectangle, and the two
        // pages fill the groove on either side of the thumb.
        QRect thumb;
        QStyle::State state;
        QStyle::SubControls active;
        bool atMinimum = false;
        bool atMaximum = false;
        bool empty = false;
        bool operator==(const Look &) const = default;
    };
    Look look() const;

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    Look painted_;
    bool paintedValid_ = false;
};

} // namespace console
