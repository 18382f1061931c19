#include "logview_accessible.h"

#include "LogView.h"
#include "cp1251.h"
#include "logview_buffer.h"

#include <QAccessibleWidget>
#include <algorithm>
#include <climits>

namespace {

enum CharClass { Space, Word, Other };

CharClass classOf(char b)
{
    const char16_t u = cp1251::toUnicode(static_cast<unsigned char>(b));
    const QChar c(u);
    if (u < 0x20 || c.isSpace())
        return Space;
    return c.isLetterOrNumber() || u == u'_' ? Word : Other;
}

class LogViewAccessible : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface
{
public:
    explicit LogViewAccessible(LogView *view) : QAccessibleWidget(view, QAccessible::EditableText)
    {
    }

    LogView *view() const { return static_cast<LogView *>(widget()); }
    int size() const { return int(std::min<qsizetype>(view()->size(), INT_MAX)); }
    int clamp(int offset) const { return std::clamp(offset, 0, size()); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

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
            return cp1251::decode(view()->textView());
        return QAccessibleWidget::text(t);
    }

    void setText(QAccessible::Text t, const QString &text) override
    {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        replace(0, size(), text);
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
    void addSelection(int start, int end) override { setSelection(0, start, end); }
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
        return cp1251::decode(view()->textView().sliced(start, end - start));
    }
    int characterCount() const override { return size(); }

    // The unit of the given kind that holds offset, as [start, end).
    void unitAt(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const
    {
        const QByteArrayView t = view()->textView();
        const int n = size();
        offset = std::clamp(offset, 0, std::max(0, n - 1));
        switch (type) {
        case QAccessible::CharBoundary:
            *start = offset;
            *end = std::min(n, offset + 1);
            if (*end < n && t[offset] == '\r' && t[*end] == '\n')
                ++*end;
            return;
        case QAccessible::WordBoundary: {
            const qsizetype line = view()->lineOfPosition(offset);
            const int ls = int(view()->lineStart(line));
            const int le = int(ls + view()->lineLength(line));
            if (offset >= le) { // the line break itself
                *start = le;
                *end = std::min(n, le + 2);
                return;
            }
            const CharClass c = classOf(t[offset]);
            int a = offset, b = offset + 1;
            if (c != Other) {
                while (a > ls && classOf(t[a - 1]) == c)
                    --a;
                while (b < le && classOf(t[b]) == c)
                    ++b;
            }
            *start = a;
            *end = b;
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

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                         int *end) const override
    {
        if (size() == 0) {
            *start = *end = 0;
            return {};
        }
        unitAt(offset, type, start, end);
        return text(*start, *end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                             int *end) const override
    {
        int s = 0, e = 0;
        if (size() > 0)
            unitAt(clamp(offset), type, &s, &e);
        if (s == 0) {
            *start = *end = 0;
            return {};
        }
        unitAt(s - 1, type, start, end);
        return text(*start, *end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                            int *end) const override
    {
        int s = 0, e = 0;
        if (size() > 0)
            unitAt(clamp(offset), type, &s, &e);
        if (e >= size()) {
            *start = *end = size();
            return {};
        }
        unitAt(e, type, start, end);
        return text(*start, *end);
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
    QString attributes(int, int *start, int *end) const override
    {
        *start = 0;
        *end = size();
        return {};
    }

    // -- editing: refused in a read-only box and for text the code page lacks
    void replace(int start, int end, const QString &text)
    {
        if (view()->isReadOnly())
            return;
        const std::optional<QByteArray> bytes = logBytesFromText(text);
        if (!bytes)
            return;
        start = clamp(start);
        view()->replaceRange(start, std::clamp(end, start, size()), *bytes);
    }
    void deleteText(int start, int end) override { replace(start, end, {}); }
    void insertText(int offset, const QString &text) override { replace(offset, offset, text); }
    void replaceText(int start, int end, const QString &text) override
    {
        replace(start, end, text);
    }
};

QAccessibleInterface *logViewFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("LogView"))
        if (auto *view = qobject_cast<LogView *>(object))
            return new LogViewAccessible(view);
    return nullptr;
}

} // namespace

void installLogViewAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(logViewFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
