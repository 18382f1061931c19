/*
 * Shows and edits a byte buffer as a grid of fixed-width cells, one per byte, with its own caret,
 * selection, scrolling and accessibility events. Private holds the shared state: buffer, caret and
 * anchor, cell metrics and timers. Typing, pasting and deleting go through Private::edit();
 * addLine(), appendText() and setText() change the buffer themselves, and all of them report
 * through textReplaced(). An appendText() leaves the scroll bar ranges and the accessibility event
 * for later, so code that depends on them calls flushScrollBars() or flushInsertEvent() first.
 * Moves without a change of text go through moveCaret().
 */
#include "LogView.h"

#include "accessibleevents.h"
#include "cp1251.h"
#include "logview_accessible.h"
#include "logview_buffer.h"

#include <QAccessible>
#include <QApplication>
#include <QBasicTimer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>

namespace accessibleEvents = console::accessibleEvents;

namespace {

// Space between the viewport's left edge and the first column.
constexpr int kMargin = 2;
// Mouse drag beyond the viewport scrolls at this pace.
constexpr int kAutoScrollMs = 50;
// Input methods get at most this much of the caret's line either side of it.
constexpr qsizetype kSurroundingChars = 256;
// A screen reader hears of appended text at most this often, each time of everything appended
// since it last heard: an event per received chunk cost twice the work of the chunk itself.
constexpr int kInsertEventMs = 250;
// Longer removed or inserted text is not copied into an event (a cleared log of 76 million
// characters would briefly take 150 MB more): the event then says only that the text changed,
// and the reader reads what it needs anew.
constexpr qsizetype kMaxEventChars = qsizetype(1) << 20;

// Scroll bars work in int while positions are qsizetype. A negative count, as when the text is
// shorter than the view, becomes 0.
int clampToInt(qsizetype v)
{
    return int(std::clamp<qsizetype>(v, 0, INT_MAX));
}

// Floor division that also rounds negative numerators down.
qsizetype floorDiv(qsizetype a, qsizetype b)
{
    // Plain division rounds toward zero: with b = 16, a = -1 must give -((1 + 15) / 16) = -1, so
    // that a point just above the viewport belongs to the line above, not to the first visible
    // one. b must be positive.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Word moves step over runs of one class, and double-click selection works by the same classes.
enum CharClass { Space, Word, Other };

} // namespace

// The view's state and the operations behind its public methods. Positions are byte offsets, and
// since each byte decodes to one character they serve as character offsets in accessibility events
// too.
struct LogView::Private
{
    explicit Private(LogView *view) : q(view) {}

    LogView *q;
    LogBuffer buf;
    // The selection lies between caret, the end that moves, and anchor, the end that stays. Equal
    // values mean no selection, and caret may stand before anchor.
    qsizetype caret = 0;
    qsizetype anchor = 0;
    // Column the caret keeps while moving up and down through shorter lines.
    qsizetype goalColumn = -1;
    bool readOnly = false;

    // Starting values; updateMetrics() takes the real ones from the font.
    qreal cellWidth = 8;
    int lineHeight = 16;
    int ascent = 12;
    // What each byte is drawn as, and whether that glyph has the font's pitch (so it can be
    // drawn in a run with its neighbours) or must be drawn alone in its cell.
    char16_t glyph[256] = {};
    bool pitched[256] = {};
    unsigned char charClass[256] = {};

    // Phase of the blink: paintEvent() draws the caret while this is true and the view has focus.
    bool caretShown = true;
    QBasicTimer blinkTimer;
    QBasicTimer autoScrollTimer;
    // True from a left press until the release; the auto-scroll timer stops itself once it finds
    // this false.
    bool selecting = false;
    QPoint lastMousePos;
    // Fractions of a line or column left from earlier wheel events, carried over so that small
    // movements add up.
    qreal wheelLines = 0;
    qreal wheelColumns = 0;
    // Scroll bar ranges wait for the event loop after an append (see scheduleScrollBars).
    bool rangesPending = false;
    // Appended text that assistive technology has not heard of yet runs from here to the end;
    // -1 when there is none. insertTimer sends it.
    qsizetype insertPendingFrom = -1;
    QBasicTimer insertTimer;

    void updateMetrics();
    void updateScrollBars();
    void scheduleScrollBars();
    void flushScrollBars()
    {
        if (rangesPending)
            updateScrollBars();
    }
    bool showsFrom(qsizetype pos) const;
    qsizetype firstLine() const { return q->verticalScrollBar()->value(); }
    qsizetype firstColumn() const { return q->horizontalScrollBar()->value(); }
    qreal columnX(qsizetype column) const
    {
        return kMargin + qreal(column - firstColumn()) * cellWidth;
    }
    // Clamps pos to the text and takes a position between CR and LF back to before the CR: with CR
    // at 4 and LF at 5, position 5 becomes 4.
    qsizetype snap(qsizetype pos) const
    {
        pos = std::clamp<qsizetype>(pos, 0, buf.size());
        return buf.insideBreak(pos) ? pos - 1 : pos;
    }
    qsizetype lineEndOf(qsizetype line) const { return buf.lineStart(line) + buf.lineLength(line); }
    CharClass classAt(qsizetype pos) const
    {
        return CharClass(charClass[static_cast<unsigned char>(buf.at(pos))]);
    }

    void moveCaret(qsizetype pos, bool keepAnchor, bool keepGoal = false);
    void edit(qsizetype start, qsizetype end, QByteArrayView bytes);
    bool insertTyped(const QString &text);
    void deleteBackward(bool word);
    void deleteForward(bool word);
    qsizetype wordLeft(qsizetype pos) const;
    qsizetype wordRight(qsizetype pos) const;
    void selectWordAt(qsizetype pos);
    void restartBlink();
    void updateCaretRect();
    void dragTo(const QPoint &pos);

    // Everything after the text changed: ranges, repaint, notifications. removed is the
    // text of the removedLen characters that went, from textForEvent.
    void textReplaced(qsizetype pos, qsizetype removedLen, const QString &removed,
                      qsizetype insertedLen, bool appended = false);
    void notifyCaret();
    // The text [start, end) for an event, or nothing when it is too long to copy.
    QString textForEvent(qsizetype start, qsizetype end) const;
    // Tells of the appended text that waits; called before any other change of the text, so
    // events arrive in the order of the changes.
    void flushInsertEvent();
};

// Derives the cell size and the three per-byte tables from the current font, so that painting
// looks bytes up instead of measuring them. Must run again after each font change.
void LogView::Private::updateMetrics()
{
    const QFontMetricsF fm(q->font());
    cellWidth = fm.horizontalAdvance(QLatin1Char('0'));
    // cellWidth and lineHeight are divisors in hit testing, painting and scrolling, so neither may
    // be 0.
    if (cellWidth <= 0)
        cellWidth = 1;
    lineHeight = std::max(1, int(std::ceil(fm.lineSpacing())));
    ascent = int(std::ceil(fm.ascent()));
    for (int b = 0; b < 256; ++b) {
        const char16_t u = cp1251::toUnicode(static_cast<unsigned char>(b));
        char16_t shown = u;
        if (u < 0x20)
            shown = char16_t(0x2400 + u); // control pictures
        else if (u == 0x7F)
            shown = 0x2421;
        else if (u >= 0x80 && u < 0xA0)
            shown = 0x25AF; // a C1 control has no glyph: a box
        else if (u == 0xAD)
            shown = u'-'; // a soft hyphen would be invisible
        glyph[b] = shown;
        // The tolerance bounds the drift within a run: 100 glyphs, each less than 0.01 pixel off,
        // stray by less than one pixel.
        pitched[b] = std::abs(fm.horizontalAdvance(QChar(shown)) - cellWidth) < 0.01;
        // The class comes from the character itself, not from the glyph shown for it: a tab is
        // drawn as a control picture but still counts as space.
        const QChar c(u);
        charClass[b] = c.isSpace() || u < 0x20               ? Space
                       : (c.isLetterOrNumber() || u == u'_') ? Word
                                                             : Other;
    }
}

void LogView::Private::updateScrollBars()
{
    // Makes a call that scheduleScrollBars() has already queued do nothing when it arrives.
    rangesPending = false;
    QScrollBar *v = q->verticalScrollBar();
    QScrollBar *h = q->horizontalScrollBar();
    const qsizetype lines = q->visibleLineCount();
    const qsizetype columns = q->visibleColumnCount();
    // The largest value puts the last line at the bottom of the view: 100 lines with 30 visible
    // give 0..70.
    v->setRange(0, clampToInt(buf.lineCount() - lines));
    v->setPageStep(clampToInt(lines));
    // One column beyond the longest line, for the caret at its end.
    h->setRange(0, clampToInt(buf.longestLine() + 1 - columns));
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
    // With q as the context object, Qt drops the queued call if the view is destroyed before it
    // runs.
    QMetaObject::invokeMethod(
        q, [this] { flushScrollBars(); }, Qt::QueuedConnection);
}

// Whether text from pos to the end can be in view at the current scroll position.
bool LogView::Private::showsFrom(qsizetype pos) const
{
    // An LF completing a CR hides that CR too: start one byte early.
    pos = std::max<qsizetype>(pos - 1, 0);
    const qsizetype line = buf.lineOf(pos);
    // A line at exactly firstLine() + visibleLineCount() may still show partly at the bottom edge,
    // hence > and not >=.
    if (line > firstLine() + q->visibleLineCount())
        return false;
    if (line + 1 < buf.lineCount())
        return true; // new lines may be in view
    // Here the text grew only within the last line, so it shows if its first column is not past
    // the right edge; the extra column allows for one that is cut off there.
    return pos - buf.lineStart(line) <= firstColumn() + q->visibleColumnCount() + 1;
}

void LogView::Private::notifyCaret()
{
    if (!accessibleEvents::active())
        return;
    // With a selection, the cursor position travels inside the selection event, so one event is
    // enough.
    if (caret != anchor) {
        QAccessibleTextSelectionEvent ev(q, int(std::min(caret, anchor)),
                                         int(std::max(caret, anchor)));
        ev.setCursorPosition(int(caret));
        accessibleEvents::send(ev);
    } else {
        QAccessibleTextCursorEvent ev(q, int(caret));
        accessibleEvents::send(ev);
    }
}

// An empty result can also mean that the range was too long. Callers compare the length with
// kMaxEventChars themselves and then send an update event without text.
QString LogView::Private::textForEvent(qsizetype start, qsizetype end) const
{
    if (end - start > kMaxEventChars)
        return {};
    return cp1251::decode(buf.view().sliced(start, end - start));
}

void LogView::Private::flushInsertEvent()
{
    // The timer would repeat otherwise; stopping it here makes each wait end in one event.
    insertTimer.stop();
    if (insertPendingFrom < 0)
        return;
    // Keeps the start within the text, should the text be shorter by now.
    const qsizetype from = std::min(insertPendingFrom, buf.size());
    // Reset before sending, so that a call arriving during the send does not report the same text
    // again.
    insertPendingFrom = -1;
    if (!accessibleEvents::active() || from == buf.size())
        return;
    if (buf.size() - from > kMaxEventChars) {
        QAccessibleTextUpdateEvent ev(q, int(from), {}, {});
        ev.setCursorPosition(int(caret));
        accessibleEvents::send(ev);
        return;
    }
    QAccessibleTextInsertEvent ev(q, int(from), textForEvent(from, buf.size()));
    ev.setCursorPosition(int(caret));
    accessibleEvents::send(ev);
}

// Call this once buf, caret and anchor have their new values: the events carry the caret, and the
// inserted text is read back from the buffer. The removed text has to be passed in, since it is
// gone by now.
void LogView::Private::textReplaced(qsizetype pos, qsizetype removedLen, const QString &removed,
                                    qsizetype insertedLen, bool appended)
{
    // An append leaves the lines above it as they were, so ranges can wait and a repaint is needed
    // only if the new text shows. Any other change may shift everything after pos.
    if (appended) {
        scheduleScrollBars();
        if (showsFrom(pos))
            q->viewport()->update();
    } else {
        updateScrollBars();
        q->viewport()->update();
    }
    if (appended && accessibleEvents::active()) {
        // Later appends leave the start alone, as the waiting run reaches to the end of the text:
        // appends at 100 and 120 go out as one insertion from 100.
        if (insertPendingFrom < 0)
            insertPendingFrom = pos;
        // A running timer is not restarted; with steady appends it would otherwise be pushed back
        // again and again and never fire.
        if (!insertTimer.isActive())
            insertTimer.start(kInsertEventMs, q);
    } else if (accessibleEvents::active()) {
        // If either side is too long to copy, the reader gets one update event with a position but
        // no text.
        if (removedLen > kMaxEventChars || insertedLen > kMaxEventChars) {
            QAccessibleTextUpdateEvent ev(q, int(pos), {}, {});
            ev.setCursorPosition(int(caret));
            accessibleEvents::send(ev);
        } else if (removedLen && insertedLen) {
            QAccessibleTextUpdateEvent ev(q, int(pos), removed,
                                          textForEvent(pos, pos + insertedLen));
            ev.setCursorPosition(int(caret));
            accessibleEvents::send(ev);
        } else if (removedLen) {
            QAccessibleTextRemoveEvent ev(q, int(pos), removed);
            ev.setCursorPosition(int(caret));
            accessibleEvents::send(ev);
        } else if (insertedLen) {
            QAccessibleTextInsertEvent ev(q, int(pos), textForEvent(pos, pos + insertedLen));
            ev.setCursorPosition(int(caret));
            accessibleEvents::send(ev);
        }
    }
    emit q->textChanged();
}

void LogView::Private::restartBlink()
{
    caretShown = true;
    // cursorFlashTime() covers a whole cycle, on and off, so 1000 ms gives a 500 ms phase. With a
    // time of 0 the timer stops and the caret stays shown steadily.
    const int period = QGuiApplication::styleHints()->cursorFlashTime() / 2;
    if (q->hasFocus() && period > 0)
        blinkTimer.start(period, q);
    else
        blinkTimer.stop();
}

// Repaints the caret's cell and two pixels on either side, so that a blink does not redraw the
// whole view.
void LogView::Private::updateCaretRect()
{
    q->viewport()->update(q->characterRect(caret).adjusted(-2, 0, 2, 0));
}

// Snaps the position, then redraws, scrolls, restarts the blink and notifies. keepAnchor extends
// the selection instead of dropping it; keepGoal is for vertical moves, which need goalColumn to
// survive.
void LogView::Private::moveCaret(qsizetype pos, bool keepAnchor, bool keepGoal)
{
    pos = snap(pos);
    const bool hadSelection = caret != anchor;
    const bool moved = pos != caret;
    // Staying in place still matters when a plain move has a selection to drop; otherwise there is
    // nothing to redraw or report.
    if (!moved && (keepAnchor || !hadSelection))
        return;
    if (!keepGoal)
        goalColumn = -1;
    // Runs before caret changes, so updateCaretRect() covers the old cell; the later call covers
    // the new one. A change of selection can touch many lines, so then the whole viewport is
    // redrawn.
    if (hadSelection || keepAnchor)
        q->viewport()->update();
    else
        updateCaretRect();
    caret = pos;
    if (!keepAnchor)
        anchor = pos;
    // Scrolling comes first, because the rectangle updated next is computed from the scroll
    // position.
    q->ensureCaretVisible();
    updateCaretRect();
    restartBlink();
    notifyCaret();
}

// Replaces [start, end) with bytes and leaves the caret after them, without a selection. It does
// not look at readOnly: the user's actions check that before they call, while replaceRange() also
// works on a read-only view.
void LogView::Private::edit(qsizetype start, qsizetype end, QByteArrayView bytes)
{
    // An edge that falls between CR and LF moves outward, so the pair goes as a whole: with CR at
    // 4 and LF at 5, the range 5..8 becomes 4..8.
    start = snap(start);
    end = std::clamp<qsizetype>(end, start, buf.size());
    if (buf.insideBreak(end))
        ++end;
    if (start == end && bytes.isEmpty())
        return;
    // Has to come before the buffer changes, because the waiting run is known only by its start
    // and is read from the buffer when sent.
    flushInsertEvent();
    QString removed;
    // The copy is made only when someone listens, and before replace() takes these bytes out.
    if (accessibleEvents::active())
        removed = textForEvent(start, end);
    buf.replace(start, end - start, bytes);
    qsizetype c = start + bytes.size();
    // The new bytes may end in CR just before an LF, or a removal may bring the two together; the
    // caret then goes past the LF.
    if (buf.insideBreak(c))
        ++c;
    caret = anchor = c;
    goalColumn = -1;
    textReplaced(start, end - start, removed, bytes.size());
    q->ensureCaretVisible();
    restartBlink();
}

// Shared by typing, pasting and input methods. It is all or nothing: either the whole text
// replaces the selection, or the buffer stays as it was and the result is false.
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
    edit(std::min(caret, anchor), std::max(caret, anchor), *bytes);
    return true;
}

// At the start of a line, goes to the end of the line before. Elsewhere it skips spaces and then
// one run of a single class: in "ab cd  " position 7 goes back over the spaces to 5 and over "cd"
// to 3.
qsizetype LogView::Private::wordLeft(qsizetype pos) const
{
    const qsizetype line = buf.lineOf(pos);
    const qsizetype start = buf.lineStart(line);
    if (pos == start)
        return line > 0 ? lineEndOf(line - 1) : 0;
    while (pos > start && classAt(pos - 1) == Space)
        --pos;
    if (pos > start) {
        const CharClass c = classAt(pos - 1);
        while (pos > start && classAt(pos - 1) == c)
            --pos;
    }
    return pos;
}

// Skips the run at pos and the spaces after it, so it stops where the next run begins: in "ab  cd"
// position 0 goes to 4. At the end of a line it goes to the start of the next, and at the end of
// the text it stays.
qsizetype LogView::Private::wordRight(qsizetype pos) const
{
    const qsizetype line = buf.lineOf(pos);
    const qsizetype end = lineEndOf(line);
    if (pos == end)
        return line + 1 < buf.lineCount() ? buf.lineStart(line + 1) : pos;
    const CharClass c = classAt(pos);
    if (c != Space)
        while (pos < end && classAt(pos) == c)
            ++pos;
    while (pos < end && classAt(pos) == Space)
        ++pos;
    return pos;
}

void LogView::Private::selectWordAt(qsizetype pos)
{
    const qsizetype line = buf.lineOf(pos);
    const qsizetype start = buf.lineStart(line);
    const qsizetype end = lineEndOf(line);
    // An empty line has no character to take a class from, so the caret is just placed there.
    if (start == end)
        return moveCaret(pos, false);
    // A click past the last character counts as one on it; otherwise classAt() would read the line
    // break or beyond the text.
    if (pos == end)
        --pos;
    const CharClass c = classAt(pos);
    qsizetype a = pos, b = pos + 1;
    // Words and runs of spaces are selected whole, any other character alone: a double click on
    // one comma of ",," takes that comma.
    if (c != Other) {
        while (a > start && classAt(a - 1) == c)
            --a;
        while (b < end && classAt(b) == c)
            ++b;
    }
    // The first move sets the anchor at the start of the word, and the second extends the
    // selection to its end.
    moveCaret(a, false);
    moveCaret(b, true);
}

void LogView::Private::deleteBackward(bool word)
{
    if (readOnly)
        return;
    if (caret != anchor)
        return edit(std::min(caret, anchor), std::max(caret, anchor), {});
    if (caret == 0)
        return;
    // At the start of a line wordLeft() gives the end of the line before, so deleting a word there
    // removes just the break.
    qsizetype from = word ? wordLeft(caret) : caret - 1;
    if (from > 0 && buf.at(from) == '\n' && buf.at(from - 1) == '\r')
        --from; // CR LF goes as one
    edit(from, caret, {});
}

void LogView::Private::deleteForward(bool word)
{
    if (readOnly)
        return;
    if (caret != anchor)
        return edit(std::min(caret, anchor), std::max(caret, anchor), {});
    if (caret == buf.size())
        return;
    qsizetype to = word ? wordRight(caret) : caret + 1;
    // In front of a break, one step ends between CR and LF: with CR at 4 and the caret there, to
    // grows from 5 to 6 and both go.
    if (buf.insideBreak(to))
        ++to;
    edit(caret, to, {});
}

void LogView::Private::dragTo(const QPoint &pos)
{
    // Kept for the auto-scroll timer, which calls this again with the same point: a mouse held
    // still outside the viewport sends no move events, yet the selection has to go on growing.
    // Each call moves the caret to the position under that point, and moveCaret() scrolls to it.
    lastMousePos = pos;
    moveCaret(q->positionAt(pos), true);
    if (q->viewport()->rect().contains(pos))
        autoScrollTimer.stop();
    else if (!autoScrollTimer.isActive())
        autoScrollTimer.start(kAutoScrollMs, q);
}

// ---------------------------------------------------------------------------------------------

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent), d(new Private(this))
{
    installLogViewAccessibility();
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setKerning(false);
    // Glyphs sit in fixed cells; shaping could only move them, and costs time.
    f.setStyleStrategy(QFont::PreferNoShaping);
    setFont(f);
    // Must precede updateScrollBars(), which counts visible lines and columns in cells.
    d->updateMetrics();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Bars that came and went would change the viewport size, and with it the visible counts their
    // own ranges depend on.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // paintEvent() paints no background of its own and relies on this fill.
    viewport()->setAutoFillBackground(true);
    d->updateScrollBars();
}

LogView::~LogView() = default;

// Puts line on a line of its own. In an empty text or after a closing CR LF the break follows it,
// otherwise the break goes in front: "ab" becomes "ab", CR LF, line, with no break at the end. The
// caret goes to the end and the view follows.
void LogView::addLine(QByteArrayView line)
{
    const qsizetype pos = d->buf.size();
    const QByteArrayView crlf("\r\n", 2);
    // The waiting run reaches to the end of the text, so sending it after the append would report
    // this line twice.
    d->flushInsertEvent();
    // Joined first, so that the buffer and the accessibility event see a single change.
    QByteArray added;
    added.reserve(line.size() + 2);
    if (pos == 0 || d->buf.view().endsWith(crlf))
        added.append(line).append(crlf);
    else
        added.append(crlf).append(line);
    d->buf.append(added);
    d->caret = d->anchor = d->buf.size();
    d->goalColumn = -1;
    d->textReplaced(pos, 0, {}, added.size());
    ensureCaretVisible();
    d->restartBlink();
    d->notifyCaret();
}

// The cheap way to add text often: it adds no line breaks, sends the caret and the view to the
// start, and lets ranges and events wait.
void LogView::appendText(QByteArrayView text)
{
    const qsizetype pos = d->buf.size();
    // A caret already at the start with nothing selected needs no redraw and no event.
    const bool caretMoves = d->caret != 0 || d->anchor != 0;
    d->buf.append(text);
    if (caretMoves) {
        viewport()->update();
        d->caret = d->anchor = 0;
        d->goalColumn = -1;
    }
    // Back to the start first, so the repaint is only asked for when the new text shows.
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    if (!text.isEmpty())
        d->textReplaced(pos, 0, {}, text.size(), true);
    if (caretMoves) {
        d->restartBlink();
        d->notifyCaret();
    }
}

void LogView::clear()
{
    setText({});
}

void LogView::setText(QByteArrayView text)
{
    d->flushInsertEvent();
    const qsizetype removedLen = d->buf.size();
    QString removed;
    // The old text can be read only before assign() replaces it.
    if (accessibleEvents::active())
        removed = d->textForEvent(0, removedLen);
    d->buf.assign(text);
    d->caret = d->anchor = 0;
    d->goalColumn = -1;
    d->textReplaced(0, removedLen, removed, text.size());
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    d->restartBlink();
    d->notifyCaret();
}

// Returns a copy that stays valid; textView() avoids the copy but points into the buffer, so it
// must not be kept across a change of the text.
QByteArray LogView::text() const
{
    return d->buf.view().toByteArray();
}
QByteArrayView LogView::textView() const
{
    return d->buf.view();
}
qsizetype LogView::size() const
{
    return d->buf.size();
}
qsizetype LogView::lineCount() const
{
    return d->buf.lineCount();
}

// The two ends may come in either order.
void LogView::replaceRange(qsizetype start, qsizetype end, QByteArrayView bytes)
{
    d->edit(std::min(start, end), std::max(start, end), bytes);
}

qsizetype LogView::caretPosition() const
{
    return d->caret;
}

void LogView::setCaretPosition(qsizetype pos, bool keepAnchor)
{
    d->moveCaret(pos, keepAnchor);
}

qsizetype LogView::caretLine() const
{
    return d->buf.lineOf(d->caret);
}
qsizetype LogView::caretColumn() const
{
    return d->caret - d->buf.lineStart(caretLine());
}
qsizetype LogView::firstVisibleLine() const
{
    return d->firstLine();
}
qsizetype LogView::firstVisibleColumn() const
{
    return d->firstColumn();
}

// Counts whole lines: a height of 100 with lines of 16 gives 6, and the strip below is left out.
// At least 1, so that paging still moves in a tiny viewport.
qsizetype LogView::visibleLineCount() const
{
    return std::max(1, viewport()->height() / d->lineHeight);
}

qsizetype LogView::visibleColumnCount() const
{
    return std::max<qsizetype>(1, qsizetype((viewport()->width() - kMargin) / d->cellWidth));
}

void LogView::ensureVisible(qsizetype pos)
{
    // setValue() clamps to the current range, so with an old range a scroll to newly added text
    // would stop short.
    d->flushScrollBars();
    pos = std::clamp<qsizetype>(pos, 0, d->buf.size());
    const qsizetype line = d->buf.lineOf(pos);
    const qsizetype column = pos - d->buf.lineStart(line);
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
    // With 80 columns visible from 0, column 80 gives 80 - 80 + 1 + 20 = 21, which leaves 20 free
    // columns to its right.
    if (column < left)
        left = std::max<qsizetype>(0, column - columns / 4);
    else if (column >= left + columns)
        left = column - columns + 1 + columns / 4;
    verticalScrollBar()->setValue(clampToInt(top));
    horizontalScrollBar()->setValue(clampToInt(left));
}

void LogView::ensureCaretVisible()
{
    ensureVisible(d->caret);
}

// Lines out of range count as the nearest one. This needs the buffer to report at least one line
// even when empty, as the upper bound must not fall below 0.
qsizetype LogView::lineStart(qsizetype line) const
{
    return d->buf.lineStart(std::clamp<qsizetype>(line, 0, d->buf.lineCount() - 1));
}

qsizetype LogView::lineLength(qsizetype line) const
{
    return d->buf.lineLength(std::clamp<qsizetype>(line, 0, d->buf.lineCount() - 1));
}

qsizetype LogView::lineOfPosition(qsizetype pos) const
{
    return d->buf.lineOf(std::clamp<qsizetype>(pos, 0, d->buf.size()));
}

qsizetype LogView::longestLineLength() const
{
    return d->buf.longestLine();
}

QRect LogView::characterRect(qsizetype pos) const
{
    pos = std::clamp<qsizetype>(pos, 0, d->buf.size());
    const qsizetype line = d->buf.lineOf(pos);
    const qsizetype column = pos - d->buf.lineStart(line);
    // Half the int range holds any cell near the viewport and leaves room to add a width or a
    // margin without overflow; cells further off just stay far outside.
    const qreal x = std::clamp<qreal>(d->columnX(column), INT_MIN / 2, INT_MAX / 2);
    const qsizetype y =
        std::clamp<qsizetype>((line - d->firstLine()) * d->lineHeight, INT_MIN / 2, INT_MAX / 2);
    return QRect(int(std::floor(x)), int(y), int(std::ceil(d->cellWidth)), d->lineHeight);
}

qsizetype LogView::positionAt(const QPoint &p) const
{
    // Points above the text go to the first line and points below it to the last.
    const qsizetype line = std::clamp<qsizetype>(d->firstLine() + floorDiv(p.y(), d->lineHeight), 0,
                                                 d->buf.lineCount() - 1);
    // Adding 0.5 picks the nearer edge of a cell. With cells of 8 pixels, 11 pixels past the
    // margin gives 1.875 and column 1, while 13 pixels gives 2.125 and column 2.
    const qsizetype column =
        d->firstColumn() + qsizetype(std::floor((p.x() - kMargin) / d->cellWidth + 0.5));
    return d->buf.lineStart(line) + std::clamp<qsizetype>(column, 0, d->buf.lineLength(line));
}

bool LogView::hasSelection() const
{
    return d->caret != d->anchor;
}

QByteArray LogView::selectedText() const
{
    return d->buf.view().sliced(selectionStart(), selectionEnd() - selectionStart()).toByteArray();
}

qsizetype LogView::selectionStart() const
{
    return std::min(d->caret, d->anchor);
}
qsizetype LogView::selectionEnd() const
{
    return std::max(d->caret, d->anchor);
}

// start becomes the anchor and end the caret, so the view scrolls to end, and an end before start
// makes a backward selection.
void LogView::setSelection(qsizetype start, qsizetype end)
{
    d->moveCaret(start, false);
    d->moveCaret(end, true);
}

void LogView::setReadOnly(bool ro)
{
    if (ro == d->readOnly)
        return;
    d->readOnly = ro;
    setAttribute(Qt::WA_InputMethodEnabled, !ro);
    if (accessibleEvents::active()) {
        // The flags name which states changed, not their new values, so both are set whichever way
        // the switch goes.
        QAccessible::State changed;
        changed.readOnly = true;
        changed.editable = true;
        QAccessibleStateChangeEvent ev(this, changed);
        accessibleEvents::send(ev);
    }
}

bool LogView::isReadOnly() const
{
    return d->readOnly;
}

qsizetype LogView::memoryUsage() const
{
    return d->buf.memoryUsage();
}

// Leaves the caret at the end of the text, so the view scrolls there.
void LogView::selectAll()
{
    d->moveCaret(0, false);
    d->moveCaret(d->buf.size(), true);
}

void LogView::copy()
{
    if (!hasSelection())
        return;
    QGuiApplication::clipboard()->setText(
        cp1251::decode(d->buf.view().sliced(selectionStart(), selectionEnd() - selectionStart())));
}

void LogView::cut()
{
    if (d->readOnly || !hasSelection())
        return;
    // The copy comes first, since deleting also drops the selection.
    copy();
    deleteSelection();
}

void LogView::paste()
{
    if (d->readOnly)
        return;
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        d->insertTyped(text);
}

void LogView::deleteSelection()
{
    if (d->readOnly || !hasSelection())
        return;
    d->edit(selectionStart(), selectionEnd(), {});
}

// The menu is a child of the view and lives as long as it does unless deleted earlier. Which
// actions are enabled is settled now, from the present selection, clipboard and read-only state.
QMenu *LogView::createStandardContextMenu()
{
    auto *menu = new QMenu(this);
    auto add = [&](const QString &text, QKeySequence::StandardKey key, bool enabled,
                   void (LogView::*slot)(), const char *name) {
        QAction *a = menu->addAction(text);
        // The key is only shown, as text after a tab, and not bound to the action; keyPressEvent()
        // does the work.
        if (key != QKeySequence::UnknownKey)
            a->setText(text + QLatin1Char('\t') +
                       QKeySequence(key).toString(QKeySequence::NativeText));
        a->setObjectName(QLatin1String(name));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, slot);
    };
    const bool sel = hasSelection();
    const bool rw = !d->readOnly;
    const QClipboard *cb = QGuiApplication::clipboard();
    add(QStringLiteral("Вырезать"), QKeySequence::Cut, rw && sel, &LogView::cut, "cut");
    add(QStringLiteral("Копировать"), QKeySequence::Copy, sel, &LogView::copy, "copy");
    add(QStringLiteral("Вставить"), QKeySequence::Paste, rw && !cb->text().isEmpty(),
        &LogView::paste, "paste");
    add(QStringLiteral("Удалить"), QKeySequence::UnknownKey, rw && sel, &LogView::deleteSelection,
        "delete");
    menu->addSeparator();
    add(QStringLiteral("Выделить все"), QKeySequence::SelectAll, d->buf.size() > 0,
        &LogView::selectAll, "selectAll");
    return menu;
}

// ---------------------------------------------------------------------------------------------

bool LogView::event(QEvent *e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        // Keys the box handles itself must not fire the window's shortcuts.
        auto *ke = static_cast<QKeyEvent *>(e);
        // Shift and the keypad flag do not decide whether a key belongs to the view, so they are
        // masked out before the comparison.
        const Qt::KeyboardModifiers mods =
            ke->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        bool ours = ke == QKeySequence::Copy || ke == QKeySequence::SelectAll;
        if (!d->readOnly)
            ours = ours || ke == QKeySequence::Cut || ke == QKeySequence::Paste;
        switch (ke->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            ours = ours || mods == Qt::NoModifier || mods == Qt::ControlModifier;
            break;
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            ours =
                ours || (!d->readOnly && (mods == Qt::NoModifier || mods == Qt::ControlModifier));
            break;
        default: {
            const QString t = ke->text();
            // Printable characters are claimed in an editable view, so a single-letter shortcut of
            // the window does not swallow typing.
            ours = ours || (!d->readOnly && !t.isEmpty() && t.at(0).unicode() >= 0x20 &&
                            !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)));
        }
        }
        if (ours) {
            // Once the override is accepted, Qt delivers the key as an ordinary press, which
            // reaches keyPressEvent().
            ke->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void LogView::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        // Metrics come first, because the ranges are worked out from the new cell size.
        d->updateMetrics();
        d->updateScrollBars();
        viewport()->update();
    }
}

void LogView::timerEvent(QTimerEvent *e)
{
    if (e->timerId() == d->blinkTimer.timerId()) {
        d->caretShown = !d->caretShown;
        d->updateCaretRect();
    } else if (e->timerId() == d->insertTimer.timerId()) {
        d->flushInsertEvent();
    } else if (e->timerId() == d->autoScrollTimer.timerId()) {
        // Repeats the last drag, which scrolls one step further while the mouse stays outside.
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
    // Done before the scroll values are read below, since new ranges may change them.
    d->flushScrollBars();
    QPainter p(viewport());
    p.setFont(font());
    const QRect r = e->rect();
    const QPalette &pal = palette();
    const qsizetype top = d->firstLine();
    const qsizetype left = d->firstColumn();
    const qsizetype lines = d->buf.lineCount();
    const qreal cw = d->cellWidth;
    const int lh = d->lineHeight;
    // Columns (relative to the first visible one) that the exposed rectangle covers.
    const qsizetype c0 = std::max<qsizetype>(0, qsizetype(std::floor((r.left() - kMargin) / cw)));
    // An exclusive end with one spare column, so that a character cut by the right edge of the
    // exposed area is drawn too.
    const qsizetype c1 = qsizetype(std::ceil((r.right() + 1 - kMargin) / cw)) + 1;
    const qsizetype selStart = selectionStart();
    const qsizetype selEnd = selectionEnd();
    const char *bytes = d->buf.data();

    QString run;
    // Draws the bytes [from, to) of one line in a single colour. run lives outside the lambda, so
    // its memory is reused from call to call.
    auto drawBytes = [&](qsizetype from, qsizetype to, qsizetype lineStart, int y,
                         const QColor &color) {
        if (from >= to)
            return;
        p.setPen(color);
        const qsizetype n = to - from;
        run.resize(n);
        QChar *out = run.data();
        bool allPitched = true;
        for (qsizetype i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(bytes[from + i]);
            out[i] = QChar(d->glyph[b]);
            allPitched = allPitched && d->pitched[b];
        }
        const qreal x0 = d->columnX(from - lineStart);
        const int baseline = y + d->ascent;
        // The usual case: if all glyphs have the cell's width, one call places them all correctly.
        if (allPitched) {
            p.drawText(QPointF(x0, baseline), run);
            return;
        }
        // A glyph of another width (from a fallback font) is drawn alone in its own cell,
        // so the columns after it stay where the caret and the mouse expect them.
        qsizetype i = 0;
        while (i < n) {
            qsizetype j = i;
            while (j < n && d->pitched[static_cast<unsigned char>(bytes[from + j])])
                ++j;
            if (j > i) {
                p.drawText(QPointF(x0 + qreal(i) * cw, baseline),
                           QStringView(run).sliced(i, j - i).toString());
                i = j;
                continue;
            }
            const QRectF cell(x0 + qreal(i) * cw, y, cw, lh);
            p.save();
            // Keeps a glyph wider than the cell from running into its neighbours.
            p.setClipRect(cell, Qt::IntersectClip);
            p.drawText(cell, Qt::AlignCenter, QString(run.at(i)));
            p.restore();
            ++i;
        }
    };

    // Rows count from the first visible line, and only those the exposed rectangle touches are
    // drawn.
    const int row0 = std::max(0, r.top() / lh);
    const int row1 = r.bottom() / lh;
    for (int row = row0; row <= row1; ++row) {
        const qsizetype line = top + row;
        if (line >= lines)
            break;
        const qsizetype ls = d->buf.lineStart(line);
        const qsizetype ll = d->buf.lineLength(line);
        const int y = row * lh;
        // For a line that ends left of the exposed columns, both ends fall on the line's end and
        // nothing is drawn.
        const qsizetype from = ls + std::min(ll, left + c0);
        const qsizetype to = ls + std::min(ll, left + c1);
        // Splits the exposed part into text before, in and after the selection. With 10..50
        // exposed and 30..90 selected, the pieces are 10..30, 30..50 and an empty 50..50.
        const qsizetype s1 = std::clamp(selStart, from, to);
        const qsizetype s2 = std::clamp(selEnd, from, to);
        // The highlight is filled before any text of the line, which would otherwise be painted
        // over.
        if (s1 < s2) {
            const qreal x1 = d->columnX(s1 - ls), x2 = d->columnX(s2 - ls);
            p.fillRect(QRectF(x1, y, x2 - x1, lh), pal.brush(QPalette::Highlight));
        }
        // A selected line break shows as one highlighted cell after the line.
        if (line + 1 < lines && selStart <= ls + ll && selEnd >= ls + ll + 2 && ll >= left + c0 &&
            ll < left + c1)
            p.fillRect(QRectF(d->columnX(ll), y, cw, lh), pal.brush(QPalette::Highlight));
        drawBytes(from, s1, ls, y, pal.color(QPalette::Text));
        drawBytes(s1, s2, ls, y, pal.color(QPalette::HighlightedText));
        drawBytes(s2, to, ls, y, pal.color(QPalette::Text));
    }

    // Drawn last, so that the caret lies on top of text and highlight.
    if (hasFocus() && d->caretShown) {
        const QRect c = characterRect(d->caret);
        if (c.intersects(r))
            p.fillRect(QRect(c.left(), c.top(), 1, c.height()), pal.brush(QPalette::Text));
    }
}

void LogView::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    // The visible line and column counts follow the viewport size, and the ranges and page steps
    // follow them.
    d->updateScrollBars();
}

void LogView::keyPressEvent(QKeyEvent *e)
{
    // The page keys set the scroll bar directly, and it would stop at the end of an old range.
    d->flushScrollBars();
    // The standard sequences are tested before the switch, so a platform binding such as
    // Shift+Delete for cut wins over the plain key.
    if (e == QKeySequence::SelectAll)
        return selectAll();
    if (e == QKeySequence::Copy)
        return copy();
    if (e == QKeySequence::Cut)
        return cut();
    if (e == QKeySequence::Paste)
        return paste();

    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool alt = e->modifiers() & (Qt::AltModifier | Qt::MetaModifier);
    const qsizetype line = caretLine();
    const qsizetype column = caretColumn();
    // The column is remembered at the first vertical move and kept until another kind of move:
    // from column 40, a line of 10 characters puts the caret at 10, and the next long line takes
    // it back to 40.
    auto vertical = [&](qsizetype toLine) {
        toLine = std::clamp<qsizetype>(toLine, 0, d->buf.lineCount() - 1);
        if (d->goalColumn < 0)
            d->goalColumn = column;
        const qsizetype goal = d->goalColumn;
        d->moveCaret(d->buf.lineStart(toLine) + std::min(goal, d->buf.lineLength(toLine)), shift,
                     true);
    };

    if (!alt) {
        switch (e->key()) {
        case Qt::Key_Left: {
            // One back from the end of a line break lands inside it; moveCaret steps over.
            qsizetype to = d->caret - 1;
            // Ctrl moves by a word. Without Shift or Ctrl, the arrow drops a selection and leaves
            // the caret at its left end.
            if (ctrl)
                to = d->wordLeft(d->caret);
            else if (!shift && hasSelection())
                to = selectionStart();
            return d->moveCaret(to, shift);
        }
        case Qt::Key_Right: {
            qsizetype to = d->caret + 1;
            // Without this step, snap() would send the caret back to before the CR, and it could
            // never pass a line break to the right.
            if (d->buf.insideBreak(to))
                ++to;
            if (ctrl)
                to = d->wordRight(d->caret);
            else if (!shift && hasSelection())
                to = selectionEnd();
            return d->moveCaret(to, shift);
        }
        case Qt::Key_Up:
            if (ctrl)
                break;
            return vertical(line - 1);
        case Qt::Key_Down:
            if (ctrl)
                break;
            return vertical(line + 1);
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            if (ctrl)
                break;
            const qsizetype page = visibleLineCount();
            const qsizetype step = e->key() == Qt::Key_PageUp ? -page : page;
            QScrollBar *v = verticalScrollBar();
            // Scrolls by the same page the caret moves, so the caret keeps its row on the screen
            // where the range allows it.
            v->setValue(clampToInt(v->value() + step));
            return vertical(line + step);
        }
        case Qt::Key_Home:
            return d->moveCaret(ctrl ? 0 : d->buf.lineStart(line), shift);
        case Qt::Key_End:
            return d->moveCaret(ctrl ? d->buf.size() : d->lineEndOf(line), shift);
        case Qt::Key_Backspace:
            if (shift && !ctrl)
                break;
            return d->deleteBackward(ctrl);
        case Qt::Key_Delete:
            if (shift)
                break;
            return d->deleteForward(ctrl);
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (d->readOnly || ctrl)
                break;
            // A new line is stored as CR LF and replaces the selection, if there is one.
            d->edit(selectionStart(), selectionEnd(), QByteArrayView("\r\n", 2));
            return;
        default:
            break;
        }
    }
    const QString t = e->text();
    // Control characters arrive as text below 0x20, and 0x7F is what Delete may carry; neither is
    // typed in.
    if (!ctrl && !alt && !t.isEmpty() && t.at(0).unicode() >= 0x20 && t.at(0).unicode() != 0x7F) {
        // A read-only view takes the key without acting on it, so it does not go on to the parent.
        if (!d->readOnly)
            d->insertTyped(t);
        return;
    }
    // Keys not handled above pass on to the parent widget.
    e->ignore();
}

void LogView::inputMethodEvent(QInputMethodEvent *e)
{
    // Only committed text is entered; text still being composed is not drawn.
    if (!d->readOnly && !e->commitString().isEmpty())
        d->insertTyped(e->commitString());
    e->accept();
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const qsizetype line = caretLine();
    const qsizetype ls = d->buf.lineStart(line);
    const qsizetype le = ls + d->buf.lineLength(line);
    // A window of the caret's line: the line itself may be a hundred million characters.
    const qsizetype from = std::max(ls, d->caret - kSurroundingChars);
    const qsizetype to = std::min(le, d->caret + kSurroundingChars);
    switch (query) {
    case Qt::ImEnabled:
        return !d->readOnly;
    case Qt::ImHints:
        return int(Qt::ImhMultiLine | Qt::ImhNoPredictiveText);
    case Qt::ImCursorRectangle: {
        const QRect c = characterRect(d->caret);
        return QRect(c.left(), c.top(), 1, c.height());
    }
    case Qt::ImFont:
        return font();
    case Qt::ImSurroundingText:
        return cp1251::decode(d->buf.view().sliced(from, to - from));
    case Qt::ImCursorPosition:
        // Counted from the start of the window, to match ImSurroundingText: with the caret at 1000
        // in a line starting at 0, the window starts at 744 and the answer is 256.
        return int(d->caret - from);
    case Qt::ImAnchorPosition:
        // An anchor outside the window is reported at its nearer edge.
        return int(std::clamp(d->anchor, from, to) - from);
    case Qt::ImCurrentSelection:
        return cp1251::decode(
            d->buf.view().sliced(selectionStart(), selectionEnd() - selectionStart()));
    case Qt::ImReadOnly:
        return d->readOnly;
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void LogView::mousePressEvent(QMouseEvent *e)
{
    d->flushScrollBars();
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const QPoint pos = e->position().toPoint();
    // Shift keeps the anchor, so the click extends the selection instead of starting a new one.
    d->moveCaret(positionAt(pos), e->modifiers() & Qt::ShiftModifier);
    d->selecting = true;
    d->lastMousePos = pos;
}

void LogView::mouseMoveEvent(QMouseEvent *e)
{
    // The button state is tested as well, in case the release went unseen.
    if (!d->selecting || !(e->buttons() & Qt::LeftButton))
        return;
    d->dragTo(e->position().toPoint());
}

void LogView::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    d->selecting = false;
    d->autoScrollTimer.stop();
    QClipboard *cb = QGuiApplication::clipboard();
    // Where the platform has a separate selection clipboard, as X11 does, selected text goes there
    // without an explicit copy.
    if (hasSelection() && cb->supportsSelection())
        cb->setText(
            cp1251::decode(textView().sliced(selectionStart(), selectionEnd() - selectionStart())),
            QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    d->selectWordAt(positionAt(e->position().toPoint()));
}

void LogView::wheelEvent(QWheelEvent *e)
{
    d->flushScrollBars();
    const int linesPerNotch = QApplication::wheelScrollLines();
    QPointF lines;
    // Devices that report pixels scroll by exactly that distance; the others are converted from
    // wheel notches.
    if (!e->pixelDelta().isNull()) {
        lines =
            QPointF(e->pixelDelta().x() / d->cellWidth, qreal(e->pixelDelta().y()) / d->lineHeight);
    } else {
        // A notch is 120; sideways it moves twice as many columns as it moves lines.
        lines = QPointF(e->angleDelta().x() * 2.0 * linesPerNotch / 120.0,
                        e->angleDelta().y() * qreal(linesPerNotch) / 120.0);
    }
    // Shift turns a vertical wheel sideways, again with two columns for each line.
    if ((e->modifiers() & Qt::ShiftModifier) && lines.x() == 0)
        lines = QPointF(lines.y() * 2, 0);
    d->wheelLines += lines.y();
    d->wheelColumns += lines.x();
    // Truncates toward zero and keeps the rest with its sign. At 3 lines per notch a delta of 20
    // is half a line: the first such event scrolls nothing, the second one line.
    const qsizetype dy = qsizetype(d->wheelLines);
    const qsizetype dx = qsizetype(d->wheelColumns);
    d->wheelLines -= qreal(dy);
    d->wheelColumns -= qreal(dx);
    QScrollBar *v = verticalScrollBar();
    QScrollBar *h = horizontalScrollBar();
    // Wheel up (positive) shows earlier lines; wheel left (positive x) earlier columns.
    if (dy)
        v->setValue(clampToInt(v->value() - dy));
    if (dx)
        h->setValue(clampToInt(h->value() - dx));
    e->accept();
}

void LogView::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu *menu = createStandardContextMenu();
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void LogView::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    // The blink timer runs only with focus, so it is started anew here with the caret visible.
    d->restartBlink();
    d->updateCaretRect();
}

void LogView::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    d->blinkTimer.stop();
    // Erases the caret, which is not drawn without focus.
    d->updateCaretRect();
}

// Redraws everything rather than shifting pixels. paintEvent() reads the offsets from the scroll
// bars, so the distances passed in are not needed.
void LogView::scrollContentsBy(int, int)
{
    viewport()->update();
}
