// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/accessible/selector.h"

#include "console/accessible/events.h"
#include "console/accessible/factory.h"
#include "console/accessible/notification.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <algorithm>

namespace console {

namespace {

class SelectorAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit SelectorAccessible(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // The popup is a window of its own, read through its list when it shows; as a child of the
    // box it would make readers look for the value among items.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return value();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = box()->view() && box()->view()->isVisible();
        s.collapsed = !s.expanded;
        s.readOnly = true;
        s.editable = false;
        return s;
    }

    // The caret offset the last change was told at: a reader ignores a caret move to the offset
    // it last saw, so each change moves it between the text's first two offsets.
    void valueChanged()
    {
        caret_ = value().size() > 0 && caret_ == 0 ? 1 : 0;
        QAccessibleTextCursorEvent ev(box(), caret_);
        accessibleEvents::send(ev);
    }

    // -- text: one line, the value
    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return std::min<int>(caret_, int(value().size())); }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override
    {
        const QString v = value();
        start = std::clamp(start, 0, int(v.size()));
        end = end < 0 ? int(v.size()) : std::clamp(end, start, int(v.size()));
        return v.mid(start, end - start);
    }
    int characterCount() const override { return int(value().size()); }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                         int *end) const override
    {
        const int n = characterCount();
        if (type == QAccessible::CharBoundary && n > 0) {
            *start = std::clamp(offset, 0, n - 1);
            *end = *start + 1;
        } else {
            *start = 0;
            *end = n;
        }
        return text(*start, *end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                             int *end) const override
    {
        if (type == QAccessible::CharBoundary && offset > 0 && offset <= characterCount())
            return textAtOffset(offset - 1, type, start, end);
        *start = *end = 0;
        return {};
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                            int *end) const override
    {
        if (type == QAccessible::CharBoundary && offset + 1 < characterCount())
            return textAtOffset(offset + 1, type, start, end);
        *start = *end = characterCount();
        return {};
    }
    QRect characterRect(int) const override { return rect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *start, int *end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

    // -- actions: open the list, as Qt's own interface of the box offers
    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override
    {
        if (name == showMenuAction())
            box()->showPopup();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QString value() const { return box()->currentText().trimmed(); }

    int caret_ = 0;
};

// Tells that the list opened and how many items it has, as a reader said of Qt's own box: the
// box's interface has no children to count.
class PopupAnnouncer : public QObject
{
public:
    explicit PopupAnnouncer(QComboBox *box)
        : QObject(box), box_(box), view_(box->view()), announcer_(box)
    {
        view_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The view is compared by the pointer kept: while the box is being destroyed its list
        // still sends events here, and the box is no combo box any more to ask.
        if (event->type() == QEvent::Show && watched == view_)
            announcer_.say(QStringLiteral("список открыт, пунктов: %1").arg(box_->count()));
        return false;
    }

private:
    QComboBox *box_;
    QObject *view_;
    Announcer announcer_;
};

} // namespace

void installSelectorAccessibility(QComboBox *box)
{
    new PopupAnnouncer(box);
    installAccessibleInterfaceOn<QComboBox, SelectorAccessible>(box);
    QObject::connect(box, &QComboBox::currentIndexChanged, box, [box] {
        if (!accessibleEvents::active())
            return;
        if (auto *iface =
                dynamic_cast<SelectorAccessible *>(QAccessible::queryAccessibleInterface(box)))
            iface->valueChanged();
    });
}

} // namespace console
