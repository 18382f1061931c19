// SPDX-License-Identifier: GPL-3.0-or-later
// BackdropLabel: a label that keeps a copy of what the window shows behind it and paints it as
// its own background, so a label whose text changes often (a running count) repaints only its
// own rectangle, never the group and the page under it. The copy is taken again whenever the
// label or a widget it sits in moves, is resized, restyled, repainted in other colours or
// enabled, or the window is (de)activated: it suits a label on a background that changes only so.
// A number is drawn from glyphs shaped once (DigitGlyphs) wherever that gives the same pixels.
// A text that changes many times a second is painted at a pace a person can read: at once after
// a quiet while, then with any frame the window paints anyway (a lamp's, a scroll bar's), and
// otherwise at most every paintGapMs on its own. text() and what a screen reader reads are the
// latest text at every moment. A screen reader hears of its text changing at most once a second,
// with the log's and the lamps' news under a stream (a beat).
#pragma once

#include "console/accessible/events.h"
#include "console/digitglyphs.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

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
    // A running count is painted at most four times a second on its own: a person reads a number
    // of several digits in about a quarter second, as instruments that count refresh their
    // figures, and faster its last digits are a blur that costs a frame each.
    static constexpr int paintGapMs = 250;

    // The latest text set, painted or about to be (QLabel::text() is the one painted).
    QString text() const { return waiting_ ? latest_ : QLabel::text(); }
    // Whether a text set waits for its frame.
    bool textWaits() const { return waiting_; }

public slots:
    // As QLabel's, but painted at the pace above; a screen reader is told of the change at most
    // once a second, the last time after the latest change, and always reads the latest text.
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
    void showText(QString text); // by value: it may be latest_, which it clears

    QPixmap backdrop_;
    bool taking_ = false;
    bool takePending_ = false;
    DigitGlyphs digits_;
    bool paintedFromGlyphs_ = false;
    QString latest_;
    bool waiting_ = false;
    QElapsedTimer lastShown_;
    QTimer showTimer_;
    accessibleEvents::Pacer pacer_{announceGapMs, [this] { return announceName(); }, 0,
                                   &accessibleEvents::streamBeat()};
};

} // namespace console
