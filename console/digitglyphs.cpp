// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/digitglyphs.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>

namespace console {

namespace {

// Longer texts are left to the label: nothing here counts that far, and the glyph arrays stay
// on the stack.
constexpr qsizetype maxDigits = 40;

bool allDigits(const QString &text)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return false;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// What QLabel paints for such a label is one call of the style's drawItemText into its contents
// rectangle: no frame, margin or indent moves the text, no pixmap, movie or text control draws
// instead, no style sheet restyles it, and the number is never wrapped.
bool paintsAsPlainText(const QLabel &label)
{
    return label.frameWidth() == 0 && label.margin() == 0 && label.indent() <= 0 &&
           label.contentsMargins().isNull() && label.pixmap().isNull() && !label.movie() &&
           label.textFormat() != Qt::RichText && !label.wordWrap() &&
           (label.textInteractionFlags() & ~Qt::LinksAccessibleByMouse) == 0 &&
           label.layoutDirection() == Qt::LeftToRight &&
           !label.style()->inherits("QStyleSheetStyle");
}

// The flags QLabel gives drawItemText for a left-to-right text without a mnemonic.
int textFlags(const QLabel &label)
{
    return int(QStyle::visualAlignment(Qt::LeftToRight, label.alignment())) |
           Qt::TextForceLeftToRight;
}

// The label's own way: QLabel::paintEvent's call for plain text.
void drawAsLabel(QPainter &painter, const QLabel &label, const QString &text)
{
    QStyleOption opt;
    opt.initFrom(&label);
    label.style()->drawItemText(&painter, label.contentsRect(), textFlags(label), opt.palette,
                                label.isEnabled(), text, label.foregroundRole());
}

// A single-line layout of text in the label's font, as the label lays it out.
QGlyphRun layOut(const QLabel &label, const QString &text)
{
    QTextLayout layout(text, label.font(), &label);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid())
        return {};
    line.setNumColumns(int(text.size()));
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    return runs.size() == 1 ? runs.first() : QGlyphRun();
}

// Every ordered pair of digits once: "00102...".
QString everyPairOfDigits()
{
    QString s;
    for (int a = 0; a < 10; ++a)
        for (int b = a; b < 10; ++b) {
            s += QChar(u'0' + a);
            s += QChar(u'0' + b);
            if (b != a) {
                s += QChar(u'0' + b);
                s += QChar(u'0' + a);
            }
        }
    return s;
}

QImage blankLike(const QLabel &label)
{
    const qreal dpr = label.devicePixelRatioF();
    QImage image((QSizeF(label.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // The same dots per inch as the label's, so the same font sizes.
    image.setDotsPerMeterX(qRound(label.logicalDpiX() / 0.0254));
    image.setDotsPerMeterY(qRound(label.logicalDpiY() / 0.0254));
    image.fill(label.palette().color(QPalette::Window));
    return image;
}

} // namespace

bool DigitGlyphs::State::operator==(const State &o) const
{
    return font == o.font && font.resolveMask() == o.font.resolveMask() && size == o.size &&
           dpr == o.dpr && dpiX == o.dpiX && dpiY == o.dpiY && alignment == o.alignment &&
           enabled == o.enabled && style == o.style;
}

DigitGlyphs::State DigitGlyphs::stateOf(const QLabel &label)
{
    return {label.font(),        label.size(),     label.devicePixelRatioF(), label.logicalDpiX(),
            label.logicalDpiY(), textFlags(label), label.isEnabled(),         label.style()};
}

bool DigitGlyphs::draw(QPainter &painter, const QLabel &label, const QString &text)
{
    if (!allDigits(text) || !paintsAsPlainText(label))
        return false;
    const State now = stateOf(label);
    if (!(now == state_)) {
        state_ = now;
        ready_ = prepare(label);
    }
    if (!ready_)
        return false;
    drawGlyphs(painter, label, text);
    return true;
}

bool DigitGlyphs::prepare(const QLabel &label)
{
    // Only a left-aligned text starts at the same point whatever its width.
    if ((textFlags(label) &
         (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)) != Qt::AlignLeft)
        return false;
    const QString digits = QStringLiteral("01234567890");
    const QGlyphRun run = layOut(label, digits);
    if (run.glyphIndexes().size() != digits.size())
        return false;
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (int d = 0; d < 10; ++d) {
        glyph_[d] = glyphs[d];
        advance_[d] = positions[d + 1].x() - positions[d].x();
    }
    font_ = run.rawFont();

    // A font that kerns a pair of digits, or draws one as another glyph next to some digit,
    // would not give the label's string from glyphs put side by side.
    const QString pairs = everyPairOfDigits();
    const QGlyphRun paired = layOut(label, pairs);
    if (paired.glyphIndexes().size() != pairs.size() || paired.rawFont() != font_)
        return false;
    qreal x = paired.positions().first().x();
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const int d = pairs[i].unicode() - u'0';
        if (paired.glyphIndexes()[i] != glyph_[d] || paired.positions()[i].x() != x ||
            paired.positions()[i].y() != positions.first().y())
            return false;
        x += advance_[d];
    }

    // Where the label's text starts: its layout box in the contents rectangle, then the
    // baseline within the line.
    const QRectF box = QFontMetricsF(label.font(), &label)
                           .boundingRect(QRectF(label.contentsRect()), textFlags(label), digits);
    origin_ = box.topLeft() + QPointF(positions.first().x(), positions.first().y());

    for (const QString &sample :
         {QStringLiteral("0"), QStringLiteral("42"), QStringLiteral("1000000"),
          QStringLiteral("9876543210"), QStringLiteral("18446744073709551615")}) {
        if (!matchesLabel(label, sample))
            return false;
    }
    return true;
}

void DigitGlyphs::drawGlyphs(QPainter &painter, const QLabel &label, const QString &text) const
{
    std::array<quint32, maxDigits> glyphs;
    std::array<QPointF, maxDigits> positions;
    qreal x = origin_.x();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int d = text[i].unicode() - u'0';
        glyphs[size_t(i)] = glyph_[d];
        positions[size_t(i)] = QPointF(x, origin_.y());
        x += advance_[d];
    }
    QGlyphRun run;
    run.setRawFont(font_);
    run.setRawData(glyphs.data(), positions.data(), int(text.size()));
    // The pen drawItemText sets: the label's text colour in its current colour group, which
    // the widget's palette holds as the style option would.
    const QPen saved = painter.pen();
    painter.setPen(QPen(label.palette().brush(label.foregroundRole()), saved.widthF()));
    painter.drawGlyphRun(QPointF(), run);
    painter.setPen(saved);
}

bool DigitGlyphs::matchesLabel(const QLabel &label, const QString &text) const
{
    QImage own = blankLike(label);
    QImage labels = own;
    for (QImage *image : {&own, &labels}) {
        QPainter p(image);
        // What a painter on the label starts with.
        p.setFont(label.font());
        p.setPen(label.palette().color(label.foregroundRole()));
        if (image == &own)
            drawGlyphs(p, label, text);
        else
            drawAsLabel(p, label, text);
    }
    return own == labels;
}

} // namespace console
