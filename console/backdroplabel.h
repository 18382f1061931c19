// SPDX-License-Identifier: GPL-3.0-or-later
// BackdropLabel: a label that keeps a copy of what the window shows behind it and paints it as
// its own background, so a label whose text changes often (a running count) repaints only its
// own rectangle, never the group and the page under it. The copy is taken again whenever the
// label or a widget it sits in moves, is resized, restyled, repainted in other colours or
// enabled, or the window is (de)activated: it suits a label on a background that changes only so.
// A number is drawn from glyphs shaped once (DigitGlyphs) wherever that gives the same pixels.
// A screen reader hears of its text changing at most once a second.
#pragma once

#include "console/accessible/accessibleevents.h"
#include "console/digitglyphs.h"

#include <QLabel>
#include <QPixmap>

namespace console {

class BackdropLabel : public QLabel
{
    Q_OBJECT
public:
    explicit BackdropLabel(QWidget *parent = nullptr);
    // Whether the label paints over a copy of its backdrop (else it is transparent as any label).
    bool hasBackdrop() const { return !backdrop_.isNull(); }
    // Whether the last paint drew the text from the shaped-once glyphs rather than as QLabel.
    bool paintedFromGlyphs() const { return paintedFromGlyphs_; }
    // A screen reader hears of the text changing at most this often, as of the log's text
    // while it keeps coming: it cannot speak a count any faster.
    static constexpr int announceGapMs = 1000;

public slots:
    // As QLabel's, but a screen reader is told of the change at most once a second, the last
    // time after the latest change; the name it reads is always the text shown.
    void setText(const QString &text);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void dropBackdrop();
    void takeBackdrop();
    void watchAncestors();
    bool announceName();

    QPixmap backdrop_;
    bool taking_ = false;
    bool takePending_ = false;
    DigitGlyphs digits_;
    bool paintedFromGlyphs_ = false;
    accessibleEvents::Pacer pacer_{announceGapMs, [this] { return announceName(); }};
};

} // namespace console
