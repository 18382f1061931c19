// SPDX-License-Identifier: GPL-3.0-or-later
// The accessible interface of CodePageLineEdit: text, caret and selection for a screen reader,
// and edits that go through QLineEdit::insert, so the field's validator judges each of them
// as it judges typed and pasted text.
#include "console/sendfield/accessible.h"

#include "console/accessible/factory.h"
#include "console/accessible/textinterface.h"
#include "console/sendfield/field.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace console {

namespace {

class CodePageLineEditAccessible : public EditableTextAccessible
{
public:
    explicit CodePageLineEditAccessible(QLineEdit *edit) : EditableTextAccessible(edit) {}

    QLineEdit *edit() const { return static_cast<QLineEdit *>(widget()); }
    // What the field shows: a password field's text is never read out.
    QString shown() const
    {
        return edit()->echoMode() == QLineEdit::Normal ? edit()->text() : edit()->displayText();
    }
    int size() const override { return int(shown().size()); }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !edit()->isReadOnly();
        s.readOnly = edit()->isReadOnly();
        s.selectableText = true;
        s.passwordEdit = edit()->echoMode() != QLineEdit::Normal;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return shown();
        return QAccessibleWidget::text(t);
    }

    // -- selection and caret
    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index == 0 && edit()->hasSelectedText()) {
            *start = edit()->selectionStart();
            *end = *start + edit()->selectionLength();
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void removeSelection(int index) override
    {
        if (index == 0)
            edit()->deselect();
    }
    void setSelection(int index, int start, int end) override
    {
        if (index == 0)
            edit()->setSelection(clamp(start), clamp(end) - clamp(start));
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(clamp(position)); }

    // -- text
    QString text(int start, int end) const override
    {
        start = clamp(start);
        return shown().mid(start, std::clamp(end, start, size()) - start);
    }

    // A line edit has one line.
    void unitAt(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        const QString t = shown();
        QTextBoundaryFinder::BoundaryType kind;
        switch (type) {
        case QAccessible::CharBoundary:
            kind = QTextBoundaryFinder::Grapheme;
            break;
        case QAccessible::WordBoundary:
            kind = QTextBoundaryFinder::Word;
            break;
        case QAccessible::SentenceBoundary:
            kind = QTextBoundaryFinder::Sentence;
            break;
        default:
            *start = 0;
            *end = int(t.size());
            return;
        }
        QTextBoundaryFinder finder(kind, t);
        finder.setPosition(std::clamp(offset, 0, std::max(0, int(t.size()) - 1)));
        if (!finder.isAtBoundary())
            finder.toPreviousBoundary();
        *start = std::max(0, int(finder.position()));
        const qsizetype next = finder.toNextBoundary();
        *end = next < 0 ? int(t.size()) : int(next);
    }

    // -- geometry, measured from the caret, the one place QLineEdit tells where text lies
    QRect characterRect(int offset) const override
    {
        offset = clamp(offset);
        const QString t = shown();
        const QFontMetrics fm(edit()->font());
        const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int caretPos = clamp(edit()->cursorPosition());
        const int x = caret.center().x() - fm.horizontalAdvance(t.left(caretPos)) +
                      fm.horizontalAdvance(t.left(offset));
        const int w = offset < t.size() ? fm.horizontalAdvance(t.at(offset)) : 1;
        const QRect r(x, caret.top(), w, caret.height());
        return QRect(edit()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint p = edit()->mapFromGlobal(point);
        return edit()->rect().contains(p) ? edit()->cursorPositionAt(p) : -1;
    }
    void scrollToSubstring(int start, int end) override
    {
        // The field scrolls to show its caret, and only so.
        edit()->setCursorPosition(clamp(end));
        edit()->setCursorPosition(clamp(start));
    }

    // -- editing: a selection of the range replaced by insert(), which the validator judges;
    // a refused edit leaves text, caret and selection as they were
    void replace(int start, int end, const QString &text) override
    {
        QLineEdit *e = edit();
        if (e->isReadOnly() || e->echoMode() != QLineEdit::Normal ||
            (text.isEmpty() && start == end))
            return;
        const QString before = e->text();
        const int caret = e->cursorPosition();
        const int selStart = e->selectionStart();
        const int selLength = e->selectionLength();
        e->setSelection(start, end - start);
        e->insert(text);
        if (e->text() != before)
            return;
        if (selLength > 0)
            e->setSelection(selStart, selLength);
        else
            e->setCursorPosition(caret);
    }
};

} // namespace

void installSendFieldAccessible(CodePageLineEdit *edit)
{
    installAccessibleInterface<CodePageLineEdit, CodePageLineEditAccessible>(edit);
}

} // namespace console
