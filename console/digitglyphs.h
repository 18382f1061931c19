// SPDX-License-Identifier: GPL-3.0-or-later
// DigitGlyphs: draws a label's decimal number from glyphs shaped once, where the label's own
// paint would lay the string out and shape it anew each time, most of what a count that changes
// 20 times a second costs to paint. It is used only where it gives the label's own pixels: each
// time the label's font, size, style, alignment, screen or enabled state change, it draws a few
// numbers both ways into images and stays off until the next change if any pixel differs, or
// if the font kerns or joins digits.
#pragma once

#include <QFont>
#include <QPointF>
#include <QRawFont>
#include <QSize>

#include <array>

class QLabel;
class QPainter;
class QStyle;

namespace console {

class DigitGlyphs
{
public:
    // Draws text as label would, on a painter of the label's that has drawn nothing of the text
    // yet; false, having drawn nothing, when text is not all ASCII digits or the label cannot be
    // drawn so with the same pixels now.
    bool draw(QPainter &painter, const QLabel &label, const QString &text);

private:
    struct State
    {
        QFont font;
        QSize size;
        qreal dpr = 0;
        int dpiX = 0;
        int dpiY = 0;
        int alignment = 0;
        bool enabled = false;
        const QStyle *style = nullptr;
        bool operator==(const State &o) const;
    };
    static State stateOf(const QLabel &label);
    bool prepare(const QLabel &label);
    void drawGlyphs(QPainter &painter, const QLabel &label, const QString &text) const;
    bool matchesLabel(const QLabel &label, const QString &text) const;

    State state_;
    bool ready_ = false;
    QRawFont font_;
    std::array<quint32, 10> glyph_{};
    std::array<qreal, 10> advance_{};
    QPointF origin_; // the first digit's baseline point in the label
};

} // namespace console
