// SPDX-License-Identifier: GPL-3.0-or-later
// LogPainter: how the log's bytes look in the view's fixed cells: the font's metrics, the glyph
// each byte is drawn as, and the drawing of the visible runs of each line with its selection.
#pragma once

#include <QString>
#include <QtGlobal>

class QFont;
class QPainter;
class QPalette;
class QRect;

namespace console {

class LogBuffer;

class LogPainter
{
public:
    // Space between the viewport's left edge and the first column.
    static constexpr int margin = 2;

    // Takes the metrics and glyph table of the font the view draws in.
    void setFont(const QFont &font);
    qreal cellWidth() const { return cellWidth_; }
    int lineHeight() const { return lineHeight_; }

    // Where the left edge of a column lies in the viewport, with firstColumn at the left.
    qreal columnX(qsizetype column, qsizetype firstColumn) const
    {
        return margin + qreal(column - firstColumn) * cellWidth_;
    }

    // What a frame shows: the text from its first visible line and column, and the selection.
    struct Frame
    {
        const LogBuffer &text;
        qsizetype firstLine;
        qsizetype firstColumn;
        qsizetype selectionStart;
        qsizetype selectionEnd;
    };
    // Paints the lines and columns the exposed rectangle covers; the background is the caller's.
    void paint(QPainter &p, const QRect &exposed, const QPalette &pal, const Frame &frame) const;

private:
    void drawRun(QPainter &p, QString &run, const char *bytes, qsizetype n, qreal x, int y) const;

    qreal cellWidth_ = 8;
    int lineHeight_ = 16;
    int ascent_ = 12;
    // What each byte is drawn as, and whether that glyph has the font's pitch (so it can be
    // drawn in a run with its neighbours) or must be drawn alone in its cell.
    char16_t glyph_[256] = {};
    bool pitched_[256] = {};
};

} // namespace console
