// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/logview/logview.h"

#include "codec/cp1251.h"
#include "console/logview/internals.h"
#include "console/logview/scrollbar.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <cmath>

namespace console {

namespace {

// Floor division that also rounds negative numerators down.
qsizetype floorDiv(qsizetype a, qsizetype b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

qsizetype LogView::Private::firstLine() const
{
    return q->verticalScrollBar()->value();
}

qsizetype LogView::Private::firstColumn() const
{
    return q->horizontalScrollBar()->value();
}

void LogView::Private::updateScrollBars()
{
    rangesPending = false;
    QScrollBar *v = q->verticalScrollBar();
    QScrollBar *h = q->horizontalScrollBar();
    const qsizetype lines = q->visibleLineCount();
    const qsizetype columns = q->visibleColumnCount();
    v->setRange(0, clampToInt(model.buffer().lineCount() - lines));
    v->setPageStep(clampToInt(lines));
    // One column beyond the longest line, for the caret at its end.
    h->setRange(0, clampToInt(model.buffer().longestLine() + 1 - columns));
    h->setPageStep(clampToInt(columns));
}

// A scroll bar posts an event for every change of its range (QAbstractScrollArea listens
// through a queued connection), and the program may append a piece of a few characters
// a hundred thousand times a second: the ranges are set once per turn of the event loop,
// or by the next paint, whichever comes first.
void LogView::Private::scheduleScrollBars()
{
    if (rangesPending)
        return;
    rangesPending = true;
    QMetaObject::invokeMethod(
        q, [this] { flushScrollBars(); }, Qt::QueuedConnection);
}

// Whether text from pos to the end can be in view at the current scroll position.
bool LogView::Private::showsFrom(qsizetype pos) const
{
    const LogBuffer &buf = model.buffer();
    // An LF completing a CR hides that CR too: start one byte early.
    pos = std::max<qsizetype>(pos - 1, 0);
    const qsizetype line = buf.lineOf(pos);
    if (line > firstLine() + q->visibleLineCount())
        return false;
    if (line + 1 < buf.lineCount())
        return true; // new lines may be in view
    return pos - buf.lineStart(line) <= firstColumn() + q->visibleColumnCount() + 1;
}

void LogView::Private::textReplaced(qsizetype pos, qsizetype removedLen, const QString &removed,
                                    qsizetype insertedLen, bool appended)
{
    if (appended) {
        scheduleScrollBars();
        if (showsFrom(pos))
            q->viewport()->update();
        events.appended(pos);
    } else {
        updateScrollBars();
        q->viewport()->update();
        events.replaced(pos, removedLen, removed, insertedLen);
    }
    emit q->textChanged();
}

void LogView::Private::restartBlink()
{
    caretShown = true;
    const int period = QGuiApplication::styleHints()->cursorFlashTime() / 2;
    if (q->hasFocus() && period > 0)
        blinkTimer.start(period, q);
    else
        blinkTimer.stop();
}

void LogView::Private::updateCaretRect()
{
    q->viewport()->update(q->characterRect(model.caret()).adjusted(-2, 0, 2, 0));
}

void LogView::Private::moveCaret(qsizetype pos, bool keepAnchor, bool keepGoal)
{
    const qsizetype oldCaret = model.caret();
    const bool hadSelection = model.hasSelection();
    if (!model.moveCaret(pos, keepAnchor, keepGoal))
        return;
    if (hadSelection || keepAnchor)
        q->viewport()->update();
    else
        q->viewport()->update(q->characterRect(oldCaret).adjusted(-2, 0, 2, 0));
    q->ensureCaretVisible();
    updateCaretRect();
    restartBlink();
    events.caretMoved();
}

void LogView::Private::edit(qsizetype start, qsizetype end, QByteArrayView bytes)
{
    const Span span = model.editSpan(start, end);
    if (span.isEmpty() && bytes.isEmpty())
        return;
    const QString removed = events.beforeRemoving(span);
    model.replace(span, bytes);
    textReplaced(span.start, span.end - span.start, removed, bytes.size());
    q->ensureCaretVisible();
    restartBlink();
}

bool LogView::Private::insertTyped(const QString &text)
{
    if (readOnly || text.isEmpty())
        return false;
    const std::optional<QByteArray> bytes = logBytesFromText(text);
    if (!bytes) {
        // A character the code page lacks is refused, never replaced by another one.
        QApplication::beep();
        return false;
    }
    edit(model.selectionStart(), model.selectionEnd(), *bytes);
    return true;
}

QString LogView::Private::selectedString() const
{
    return codec::decode(model.selectedBytes());
}

// ---------------------------------------------------------------------------------------------

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent), d(new Private(this))
{
    installLogViewAccessibility(this);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setKerning(false);
    // Glyphs sit in fixed cells; shaping could only move them, and costs time.
    f.setStyleStrategy(QFont::PreferNoShaping);
    setFont(f);
    d->painter.setFont(font());
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setHorizontalScrollBar(new LogScrollBar(Qt::Horizontal));
    setVerticalScrollBar(new LogScrollBar(Qt::Vertical));
    // The scroll area lays its bars out again on every change of their ranges, and raising
    // them there marks both dirty each time. A bar comes or goes only when its range turns
    // empty or not (as needed, or where the style shows bars only while they scroll), so only
    // that asks for a new layout.
    for (QScrollBar *bar : {horizontalScrollBar(), verticalScrollBar()}) {
        disconnect(bar, &QAbstractSlider::rangeChanged, this, nullptr);
        connect(bar, &QAbstractSlider::rangeChanged, this,
                [this, scrolls = false](int min, int max) mutable {
                    if ((min < max) == scrolls)
                        return;
                    scrolls = min < max;
                    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
                });
    }
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    d->updateScrollBars();
}

LogView::~LogView() = default;

void LogView::addLine(QByteArrayView line)
{
    const qsizetype pos = d->model.size();
    const QByteArrayView crlf("\r\n", 2);
    d->events.flushAppended();
    QByteArray added;
    added.reserve(line.size() + 2);
    if (pos == 0 || d->model.text().endsWith(crlf))
        added.append(line).append(crlf);
    else
        added.append(crlf).append(line);
    d->model.append(added);
    d->model.collapseTo(d->model.size());
    d->textReplaced(pos, 0, {}, added.size());
    ensureCaretVisible();
    d->restartBlink();
    d->events.caretMoved();
}

void LogView::appendText(QByteArrayView text)
{
    const qsizetype pos = d->model.size();
    const bool caretMoves = d->model.caret() != 0 || d->model.anchor() != 0;
    d->model.append(text);
    if (caretMoves) {
        viewport()->update();
        d->model.collapseTo(0);
    }
    // Back to the start first, so the repaint is only asked for when the new text shows.
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    if (!text.isEmpty())
        d->textReplaced(pos, 0, {}, text.size(), true);
    // The caret's way back to the start is not told: a screen reader that follows the caret
    // would read the log's first line at every arrival, and the new text is said apart
    // (ReplySpeech).
    if (caretMoves)
        d->restartBlink();
}

void LogView::clear()
{
    setText({});
}

void LogView::setText(QByteArrayView text)
{
    const qsizetype removedLen = d->model.size();
    const QString removed = d->events.beforeRemoving({0, removedLen});
    d->model.assign(text);
    d->textReplaced(0, removedLen, removed, text.size());
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    d->restartBlink();
    d->events.caretMoved();
}

QByteArray LogView::text() const
{
    return d->model.text().toByteArray();
}
QByteArrayView LogView::textView() const
{
    return d->model.text();
}
qsizetype LogView::size() const
{
    return d->model.size();
}
qsizetype LogView::lineCount() const
{
    return d->model.buffer().lineCount();
}
const LogModel &LogView::model() const
{
    return d->model;
}
bool LogView::hasSelection() const
{
    return d->model.hasSelection();
}
QByteArray LogView::selectedText() const
{
    return d->model.selectedBytes().toByteArray();
}
qsizetype LogView::selectionStart() const
{
    return d->model.selectionStart();
}
qsizetype LogView::selectionEnd() const
{
    return d->model.selectionEnd();
}

void LogView::replaceRange(qsizetype start, qsizetype end, QByteArrayView bytes)
{
    d->edit(std::min(start, end), std::max(start, end), bytes);
}

qsizetype LogView::caretPosition() const
{
    return d->model.caret();
}

void LogView::setCaretPosition(qsizetype pos, bool keepAnchor)
{
    d->moveCaret(pos, keepAnchor);
}

qsizetype LogView::caretLine() const
{
    return d->model.caretLine();
}
qsizetype LogView::caretColumn() const
{
    return d->model.caretColumn();
}
qsizetype LogView::firstVisibleLine() const
{
    return d->firstLine();
}
qsizetype LogView::firstVisibleColumn() const
{
    return d->firstColumn();
}

qsizetype LogView::visibleLineCount() const
{
    return std::max(1, viewport()->height() / d->painter.lineHeight());
}

qsizetype LogView::visibleColumnCount() const
{
    return std::max<qsizetype>(
        1, qsizetype((viewport()->width() - LogPainter::margin) / d->painter.cellWidth()));
}

void LogView::ensureVisible(qsizetype pos)
{
    d->flushScrollBars();
    const LogBuffer &buf = d->model.buffer();
    pos = std::clamp<qsizetype>(pos, 0, buf.size());
    const qsizetype line = buf.lineOf(pos);
    const qsizetype column = pos - buf.lineStart(line);
    const qsizetype lines = visibleLineCount();
    const qsizetype columns = visibleColumnCount();
    qsizetype top = d->firstLine();
    if (line < top)
        top = line;
    else if (line >= top + lines)
        top = line - lines + 1;
    // Sideways the view jumps by a quarter of its width, as edit boxes do, so the caret
    // has context on the side it moves to.
    qsizetype left = d->firstColumn();
    if (column < left)
        left = std::max<qsizetype>(0, column - columns / 4);
    else if (column >= left + columns)
        left = column - columns + 1 + columns / 4;
    verticalScrollBar()->setValue(clampToInt(top));
    horizontalScrollBar()->setValue(clampToInt(left));
}

void LogView::ensureCaretVisible()
{
    ensureVisible(d->model.caret());
}

qsizetype LogView::lineStart(qsizetype line) const
{
    const LogBuffer &buf = d->model.buffer();
    return buf.lineStart(std::clamp<qsizetype>(line, 0, buf.lineCount() - 1));
}

qsizetype LogView::lineLength(qsizetype line) const
{
    const LogBuffer &buf = d->model.buffer();
    return buf.lineLength(std::clamp<qsizetype>(line, 0, buf.lineCount() - 1));
}

qsizetype LogView::lineOfPosition(qsizetype pos) const
{
    return d->model.buffer().lineOf(std::clamp<qsizetype>(pos, 0, d->model.size()));
}

qsizetype LogView::longestLineLength() const
{
    return d->model.buffer().longestLine();
}

QRect LogView::characterRect(qsizetype pos) const
{
    const LogBuffer &buf = d->model.buffer();
    const int lh = d->painter.lineHeight();
    pos = std::clamp<qsizetype>(pos, 0, buf.size());
    const qsizetype line = buf.lineOf(pos);
    const qsizetype column = pos - buf.lineStart(line);
    const qreal x =
        std::clamp<qreal>(d->painter.columnX(column, d->firstColumn()), INT_MIN / 2, INT_MAX / 2);
    const qsizetype y =
        std::clamp<qsizetype>((line - d->firstLine()) * lh, INT_MIN / 2, INT_MAX / 2);
    return QRect(int(std::floor(x)), int(y), int(std::ceil(d->painter.cellWidth())), lh);
}

qsizetype LogView::positionAt(const QPoint &p) const
{
    const LogBuffer &buf = d->model.buffer();
    const qsizetype line = std::clamp<qsizetype>(
        d->firstLine() + floorDiv(p.y(), d->painter.lineHeight()), 0, buf.lineCount() - 1);
    const qsizetype column =
        d->firstColumn() +
        qsizetype(std::floor((p.x() - LogPainter::margin) / d->painter.cellWidth() + 0.5));
    return buf.lineStart(line) + std::clamp<qsizetype>(column, 0, buf.lineLength(line));
}

void LogView::setSelection(qsizetype start, qsizetype end)
{
    d->select({start, end});
}

void LogView::setReadOnly(bool ro)
{
    if (ro == d->readOnly)
        return;
    d->readOnly = ro;
    setAttribute(Qt::WA_InputMethodEnabled, !ro);
    d->events.readOnlyChanged();
}

bool LogView::isReadOnly() const
{
    return d->readOnly;
}

qsizetype LogView::memoryUsage() const
{
    return d->model.buffer().memoryUsage();
}

// ---------------------------------------------------------------------------------------------

void LogView::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        d->painter.setFont(font());
        d->updateScrollBars();
        viewport()->update();
    }
}

void LogView::timerEvent(QTimerEvent *e)
{
    if (e->timerId() == d->blinkTimer.timerId()) {
        d->caretShown = !d->caretShown;
        d->updateCaretRect();
    } else if (e->timerId() == d->autoScrollTimer.timerId()) {
        if (d->selecting)
            d->dragTo(d->lastMousePos);
        else
            d->autoScrollTimer.stop();
    } else {
        QAbstractScrollArea::timerEvent(e);
    }
}

void LogView::paintEvent(QPaintEvent *e)
{
    d->flushScrollBars();
    QPainter p(viewport());
    p.setFont(font());
    const QRect r = e->rect();
    d->painter.paint(
        p, r, palette(),
        {d->model.buffer(), d->firstLine(), d->firstColumn(), selectionStart(), selectionEnd()});
    if (hasFocus() && d->caretShown) {
        const QRect c = characterRect(d->model.caret());
        if (c.intersects(r))
            p.fillRect(QRect(c.left(), c.top(), 1, c.height()), palette().brush(QPalette::Text));
    }
}

void LogView::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    d->fitFace();
    d->updateScrollBars();
}

void LogView::setFittedColumns(qsizetype columns)
{
    d->fittedColumns = std::max<qsizetype>(0, columns);
    d->fittedFace = font();
    d->fitFace();
}

void LogView::Private::fitFace()
{
    if (fittedColumns == 0)
        return;
    const qreal room = q->viewport()->width() - LogPainter::margin;
    QFont face = fittedFace;
    for (int px = QFontInfo(fittedFace).pixelSize(); px >= leastFittedPixels; --px) {
        face.setPixelSize(px);
        if (room / QFontMetricsF(face).horizontalAdvance(QLatin1Char('0')) >= qreal(fittedColumns))
            break;
    }
    if (face != q->font())
        q->setFont(face);
}

void LogView::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    d->restartBlink();
    d->updateCaretRect();
}

void LogView::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    d->blinkTimer.stop();
    d->updateCaretRect();
}

void LogView::scrollContentsBy(int, int)
{
    viewport()->update();
}

} // namespace console
