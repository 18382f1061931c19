// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/accessible/textinterface.h"

namespace console {

EditableTextAccessible::EditableTextAccessible(QWidget *widget)
    : QAccessibleWidget(widget, QAccessible::EditableText)
{
}

void *EditableTextAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (t == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

void EditableTextAccessible::setText(QAccessible::Text t, const QString &text)
{
    if (t == QAccessible::Value)
        replace(0, size(), text);
    else
        QAccessibleWidget::setText(t, text);
}

QString EditableTextAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType type,
                                             int *start, int *end) const
{
    if (size() == 0) {
        *start = *end = 0;
        return {};
    }
    unitAt(offset, type, start, end);
    return text(*start, *end);
}

QString EditableTextAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType type,
                                                 int *start, int *end) const
{
    return besideUnit(offset, type, false, start, end);
}

QString EditableTextAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType type,
                                                int *start, int *end) const
{
    return besideUnit(offset, type, true, start, end);
}

QString EditableTextAccessible::besideUnit(int offset, QAccessible::TextBoundaryType type,
                                           bool after, int *start, int *end) const
{
    int s = 0, e = 0;
    if (size() > 0)
        unitAt(clamp(offset), type, &s, &e);
    // No unit before the first one nor after the last: an empty range at that end.
    if (after ? e >= size() : s == 0) {
        *start = *end = after ? size() : 0;
        return {};
    }
    unitAt(after ? e : s - 1, type, start, end);
    return text(*start, *end);
}

QString EditableTextAccessible::attributes(int, int *start, int *end) const
{
    *start = 0;
    *end = size();
    return {};
}

} // namespace console
