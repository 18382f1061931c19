// SPDX-License-Identifier: GPL-3.0-or-later
// Lamp: a small filled square whose colour shows activity on one side of the line. A screen
// reader hears it by the name the form gives it and its state, lit or not, as its description.
// A colour that comes back before the window paints (grey at a timer's tick, lit again by a
// chunk read in the same turn of the event loop) paints nothing.
#pragma once

#include "console/accessible/accessibleevents.h"

#include <QColor>
#include <QWidget>

namespace console {

class Lamp : public QWidget
{
    Q_OBJECT
public:
    explicit Lamp(QWidget *parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor &c);
    // Any colour but the idle grey.
    bool isLit() const;

    // Under steady traffic the lamp blinks several times a second; a screen reader hears of a
    // change at most once in this time, and then of the state the lamp has at that moment.
    static constexpr int announceGapMs = 1000;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void stateMayHaveChanged();
    bool announce();
    void repaintIfChanged();

    QColor color_;
    QColor painted_; // invalid until the first paint
    bool checkPending_ = false;
    bool announcedLit_ = false;
    accessibleEvents::Pacer pacer_{announceGapMs, [this] { return announce(); }};
};

} // namespace console
