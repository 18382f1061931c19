// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/logview/accessible.h"

#include "codec/cp1251.h"
#include "console/accessible/events.h"
#include "console/accessible/factory.h"
#include "console/accessible/textinterface.h"
#include "console/logview/buffer.h"
#include "console/logview/logview.h"

#include <QWidget>
#include <algorithm>
#include <climits>

namespace console {

namespace {

// Longer removed or inserted text is not copied into an event (a cleared log of 76 million
// characters would briefly take 150 MB more): the event then says only that the text changed,
// and the reader reads what it needs anew.
constexpr qsizetype maxEventChars = qsizetype(1) << 20;

class LogViewAccessible : public EditableTextAccessible
{
public:
    explicit LogViewAccessible(LogView *view) : EditableTextAccessible(view) {}

    LogView *view() const { return static_cast<LogView *>(widget()); }
    // Offsets are ints: what lies beyond INT_MAX characters is out of a reader's reach.
    int size() const override { return int(std::min<qsizetype>(view()->size(), INT_MAX)); }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.multiLine = true;
        s.selectableText = true;
        s.focusable = true;
        s.readOnly = view()->isReadOnly();
        s.editable = !view()->isReadOnly();
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return codec::decode(view()->textView());
        return QAccessibleWidget::text(t);
    }

    // -- selection and caret
    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index == 0 && view()->hasSelection()) {
            *start = int(view()->selectionStart());
            *end = int(view()->selectionEnd());
        }
    }
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    void removeSelection(int index) override
    {
        if (index == 0)
            view()->setCaretPosition(view()->caretPosition());
    }
    void setSelection(int index, int start, int end) override
    {
        if (index == 0)
            view()->setSelection(clamp(start), clamp(end));
    }
    int cursorPosition() const override { return int(view()->caretPosition()); }
    void setCursorPosition(int position) override { view()->setCaretPosition(clamp(position)); }

    // -- text
    QString text(int start, int end) const override
    {
        start = clamp(start);
        end = std::clamp(end, start, size());
        return codec::decode(view()->textView().sliced(start, end - start));
    }

    void unitAt(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        const int n = size();
        offset = std::clamp(offset, 0, std::max(0, n - 1));
        switch (type) {
        case QAccessible::CharBoundary: // CR LF is one character
            *start = offset;
            *end = int(view()->model().nextPosition(offset));
            return;
        case QAccessible::WordBoundary: {
            const qsizetype le = view()->model().lineEnd(view()->lineOfPosition(offset));
            if (offset >= le) { // the line break itself
                *start = int(le);
                *end = int(std::min<qsizetype>(n, le + 2));
                return;
            }
            const Span w = view()->model().wordAt(offset);
            *start = int(w.start);
            *end = int(w.end);
            return;
        }
        case QAccessible::NoBoundary:
            *start = 0;
            *end = n;
            return;
        default: { // sentences, paragraphs and lines are all lines here
            const qsizetype line = view()->lineOfPosition(offset);
            *start = int(view()->lineStart(line));
            *end = line + 1 < view()->lineCount() ? int(view()->lineStart(line + 1)) : n;
            return;
        }
        }
    }

    // -- geometry
    QRect characterRect(int offset) const override
    {
        const QRect r = view()->characterRect(clamp(offset));
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint p = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(p))
            return -1;
        return int(view()->positionAt(p));
    }
    void scrollToSubstring(int start, int end) override
    {
        view()->ensureVisible(clamp(end));
        view()->ensureVisible(clamp(start));
    }

    // -- editing: refused in a read-only box and for text the code page lacks
    void replace(int start, int end, const QString &text) override
    {
        if (view()->isReadOnly())
            return;
        if (const std::optional<QByteArray> bytes = logBytesFromText(text))
            view()->replaceRange(start, end, *bytes);
    }
};

} // namespace

void installLogViewAccessibility(LogView *view)
{
    installAccessibleInterface<LogView, LogViewAccessible>(view);
}

QString LogViewEvents::textForEvent(qsizetype start, qsizetype end) const
{
    if (end - start > maxEventChars)
        return {};
    return codec::decode(model_.slice({start, end}));
}

void LogViewEvents::send(QAccessibleTextCursorEvent &&ev) const
{
    ev.setCursorPosition(int(model_.caret()));
    accessibleEvents::send(ev);
}

bool LogViewEvents::tellAppended()
{
    if (insertPendingFrom_ < 0)
        return false;
    const qsizetype size = model_.size();
    const qsizetype from = std::min(insertPendingFrom_, size);
    insertPendingFrom_ = -1;
    if (!accessibleEvents::active() || from == size)
        return false;
    // While the log has the focus, Orca reads the text of every insertion into it after Tab or
    // Return, a stream's too, whole, once a second; what arrives is said by ReplySpeech, so the
    // event says only that the text changed, and a reader reads what it needs.
    const auto *widget = qobject_cast<const QWidget *>(view_);
    if (size - from > maxEventChars || (widget && widget->hasFocus()))
        send(QAccessibleTextUpdateEvent(view_, int(from), {}, {}));
    else
        send(QAccessibleTextInsertEvent(view_, int(from), textForEvent(from, size)));
    return true;
}

QString LogViewEvents::beforeRemoving(Span span)
{
    flushAppended();
    if (!accessibleEvents::active())
        return {};
    return textForEvent(span.start, span.end);
}

void LogViewEvents::replaced(qsizetype pos, qsizetype removedLen, const QString &removed,
                             qsizetype insertedLen) const
{
    if (!accessibleEvents::active())
        return;
    if (removedLen > maxEventChars || insertedLen > maxEventChars)
        send(QAccessibleTextUpdateEvent(view_, int(pos), {}, {}));
    else if (removedLen && insertedLen)
        send(QAccessibleTextUpdateEvent(view_, int(pos), removed,
                                        textForEvent(pos, pos + insertedLen)));
    else if (removedLen)
        send(QAccessibleTextRemoveEvent(view_, int(pos), removed));
    else if (insertedLen)
        send(QAccessibleTextInsertEvent(view_, int(pos), textForEvent(pos, pos + insertedLen)));
}

void LogViewEvents::appended(qsizetype pos)
{
    if (!accessibleEvents::active())
        return;
    if (insertPendingFrom_ < 0)
        insertPendingFrom_ = pos;
    insertPacer_.changed();
}

void LogViewEvents::caretMoved() const
{
    if (!accessibleEvents::active())
        return;
    if (model_.hasSelection())
        send(QAccessibleTextSelectionEvent(view_, int(model_.selectionStart()),
                                           int(model_.selectionEnd())));
    else
        send(QAccessibleTextCursorEvent(view_, int(model_.caret())));
}

void LogViewEvents::readOnlyChanged() const
{
    if (!accessibleEvents::active())
        return;
    QAccessible::State changed;
    changed.readOnly = true;
    changed.editable = true;
    QAccessibleStateChangeEvent ev(view_, changed);
    accessibleEvents::send(ev);
}

} // namespace console
