// SPDX-License-Identifier: GPL-3.0-or-later
// Lamp: a small filled square whose colour shows activity on one side of the line. A screen
// reader hears it by the name the form gives it and its state, lit or not, as its description.
// A colour is painted settleMs after it was set, if it is still the colour then: a lamp that goes
// grey at its timer's tick and is lit again by the chunk read a moment later shows nothing a
// screen could, and painting it would cost two frames.
#pragma once

#include "console/accessible/events.h"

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
    // About one refresh of a 50 to 60 Hz screen: a colour that lasts less is never seen whole,
    // and a lamp lit this much later is lit at once to the eye.
    static constexpr int settleMs = 20;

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
    accessibleEvents::Pacer pacer_{announceGapMs, [this] { return announce(); }, 0,
                                   &accessibleEvents::streamBeat()};
};

} // namespace console
