// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/logview/paint.h"

#include "codec/cp1251.h"
#include "console/logview/buffer.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>

namespace console {

void LogPainter::setFont(const QFont &font)
{
    const QFontMetricsF fm(font);
    cellWidth_ = fm.horizontalAdvance(QLatin1Char('0'));
    if (cellWidth_ <= 0)
        cellWidth_ = 1;
    lineHeight_ = std::max(1, int(std::ceil(fm.lineSpacing())));
    ascent_ = int(std::ceil(fm.ascent()));
    for (int b = 0; b < 256; ++b) {
        const char16_t u = codec::toUnicode(static_cast<unsigned char>(b));
        char16_t shown = u;
        if (u < 0x20)
            shown = char16_t(0x2400 + u); // control pictures
        else if (u == 0x7F)
            shown = 0x2421;
        else if (u >= 0x80 && u < 0xA0)
            shown = 0x25AF; // a C1 control has no glyph: a box
        else if (u == 0xAD)
            shown = u'-'; // a soft hyphen would be invisible
        glyph_[b] = shown;
        pitched_[b] = std::abs(fm.horizontalAdvance(QChar(shown)) - cellWidth_) < 0.01;
    }
}

// Draws n bytes from x on the line whose top is y, in the painter's pen; run is reused
// across calls so a frame allocates once.
void LogPainter::drawRun(QPainter &p, QString &run, const char *bytes, qsizetype n, qreal x0,
                         int y) const
{
    run.resize(n);
    QChar *out = run.data();
    bool allPitched = true;
    for (qsizetype i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[i] = QChar(glyph_[b]);
        allPitched = allPitched && pitched_[b];
    }
    const int baseline = y + ascent_;
    if (allPitched) {
        p.drawText(QPointF(x0, baseline), run);
        return;
    }
    // A glyph of another width (from a fallback font) is drawn alone in its own cell,
    // so the columns after it stay where the caret and the mouse expect them.
    const qreal cw = cellWidth_;
    qsizetype i = 0;
    while (i < n) {
        qsizetype j = i;
        while (j < n && pitched_[static_cast<unsigned char>(bytes[j])])
            ++j;
        if (j > i) {
            p.drawText(QPointF(x0 + qreal(i) * cw, baseline),
                       QStringView(run).sliced(i, j - i).toString());
            i = j;
            continue;
        }
        const QRectF cell(x0 + qreal(i) * cw, y, cw, lineHeight_);
        p.save();
        p.setClipRect(cell, Qt::IntersectClip);
        p.drawText(cell, Qt::AlignCenter, QString(run.at(i)));
        p.restore();
        ++i;
    }
}

void LogPainter::paint(QPainter &p, const QRect &r, const QPalette &pal, const Frame &f) const
{
    const LogBuffer &buf = f.text;
    const qsizetype left = f.firstColumn;
    const qsizetype lines = buf.lineCount();
    const qreal cw = cellWidth_;
    const int lh = lineHeight_;
    // Columns (relative to the first visible one) that the exposed rectangle covers.
    const qsizetype c0 = std::max<qsizetype>(0, qsizetype(std::floor((r.left() - margin) / cw)));
    const qsizetype c1 = qsizetype(std::ceil((r.right() + 1 - margin) / cw)) + 1;
    const char *bytes = buf.data();

    QString run;
    auto draw = [&](qsizetype from, qsizetype to, qsizetype lineStart, int y, const QColor &color) {
        if (from >= to)
            return;
        p.setPen(color);
        drawRun(p, run, bytes + from, to - from, columnX(from - lineStart, left), y);
    };

    const int row0 = std::max(0, r.top() / lh);
    const int row1 = r.bottom() / lh;
    for (int row = row0; row <= row1; ++row) {
        const qsizetype line = f.firstLine + row;
        if (line >= lines)
            break;
        const qsizetype ls = buf.lineStart(line);
        const qsizetype ll = buf.lineLength(line);
        const int y = row * lh;
        const qsizetype from = ls + std::min(ll, left + c0);
        const qsizetype to = ls + std::min(ll, left + c1);
        const qsizetype s1 = std::clamp(f.selectionStart, from, to);
        const qsizetype s2 = std::clamp(f.selectionEnd, from, to);
        if (s1 < s2) {
            const qreal x1 = columnX(s1 - ls, left), x2 = columnX(s2 - ls, left);
            p.fillRect(QRectF(x1, y, x2 - x1, lh), pal.brush(QPalette::Highlight));
        }
        // A selected line break shows as one highlighted cell after the line.
        if (line + 1 < lines && f.selectionStart <= ls + ll && f.selectionEnd >= ls + ll + 2 &&
            ll >= left + c0 && ll < left + c1)
            p.fillRect(QRectF(columnX(ll, left), y, cw, lh), pal.brush(QPalette::Highlight));
        draw(from, s1, ls, y, pal.color(QPalette::Text));
        draw(s1, s2, ls, y, pal.color(QPalette::HighlightedText));
        draw(s2, to, ls, y, pal.color(QPalette::Text));
    }
}

} // namespace console
