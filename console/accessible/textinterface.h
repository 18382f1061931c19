// SPDX-License-Identifier: GPL-3.0-or-later
// EditableTextAccessible: the part of a screen reader's text and editing calls that the
// console's text widgets share: offsets held to the text, the unit before or after an offset,
// and every edit routed through one replace() that the widget guards as it guards typing.
#pragma once

#include <QAccessibleWidget>
#include <algorithm>

namespace console {

class EditableTextAccessible : public QAccessibleWidget,
                               public QAccessibleTextInterface,
                               public QAccessibleEditableTextInterface
{
public:
    explicit EditableTextAccessible(QWidget *widget);

    using QAccessibleTextInterface::text;
    using QAccessibleWidget::text;

    void *interface_cast(QAccessible::InterfaceType t) override;
    // The value is the text: setting it replaces the whole text through replace().
    void setText(QAccessible::Text t, const QString &text) override;

    void addSelection(int start, int end) override { setSelection(0, start, end); }
    int characterCount() const override { return size(); }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                         int *end) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                             int *end) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                            int *end) const override;
    // No run of the text has attributes of its own.
    QString attributes(int offset, int *start, int *end) const override;

    void deleteText(int start, int end) override { edit(start, end, {}); }
    void insertText(int offset, const QString &text) override { edit(offset, offset, text); }
    void replaceText(int start, int end, const QString &text) override { edit(start, end, text); }

protected:
    // The text's length, in the characters the offsets count.
    virtual int size() const = 0;
    int clamp(int offset) const { return std::clamp(offset, 0, size()); }
    // The unit of the given kind that holds offset, as [start, end); the text is not empty.
    virtual void unitAt(int offset, QAccessible::TextBoundaryType type, int *start,
                        int *end) const = 0;
    // Replaces [start, end), which lies within the text, with text, or changes nothing where
    // the widget refuses the edit.
    virtual void replace(int start, int end, const QString &text) = 0;

private:
    // Whatever range a screen reader asks for, replace() gets one within the text.
    void edit(int start, int end, const QString &text)
    {
        start = clamp(start);
        replace(start, std::clamp(end, start, size()), text);
    }
    // The unit just before (or just after) the one that holds offset.
    QString besideUnit(int offset, QAccessible::TextBoundaryType type, bool after, int *start,
                       int *end) const;
};

} // namespace console
