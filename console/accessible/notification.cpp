// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/accessible/notification.h"

#include "console/accessible/accessibleevents.h"
#include "console/accessible/accessiblefactory.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QLabel>

namespace console {

namespace {

// The label's text that the spoken form was given for, and the spoken form.
constexpr const char *spokenForProperty = "comterm.spokenFor";
constexpr const char *spokenProperty = "comterm.spoken";

class LabelNotificationAccessible : public QAccessibleWidget
{
public:
    explicit LabelNotificationAccessible(QLabel *label)
        : QAccessibleWidget(label, QAccessible::Notification)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const auto *label = static_cast<QLabel *>(widget());
            const QString spoken = label->property(spokenProperty).toString();
            if (!spoken.isEmpty() && label->property(spokenForProperty).toString() == label->text())
                return spoken;
            return label->text().trimmed();
        }
        return QAccessibleWidget::text(t);
    }
};

class AnnouncerAccessible : public QAccessibleObject
{
public:
    explicit AnnouncerAccessible(Announcer *announcer) : QAccessibleObject(announcer) {}

    Announcer *announcer() const { return static_cast<Announcer *>(object()); }

    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(announcer()->about());
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = announcer()->text().isEmpty();
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return announcer()->text();
        case QAccessible::Description:
            return announcer()->detail();
        default:
            return {};
        }
    }
    QAccessibleInterface *focusChild() const override { return nullptr; }
};

} // namespace

void installNotificationAccessibility(QLabel *label)
{
    installAccessibleInterfaceOn<QLabel, LabelNotificationAccessible>(label);
}

void announceLabel(QLabel *label, const QString &spoken)
{
    label->setProperty(spokenForProperty, label->text());
    label->setProperty(spokenProperty, spoken);
    if (!accessibleEvents::active())
        return;
    QAccessibleEvent ev(label, QAccessible::ObjectShow);
    accessibleEvents::send(ev);
}

void Announcer::registerInterface()
{
    // No class of the program's own: the interface is made here, once, and registered, so Qt's
    // bridge finds it by its id as it finds a widget's.
    QAccessible::registerAccessibleInterface(new AnnouncerAccessible(this));
}

void Announcer::say(const QString &text, const QString &detail)
{
    text_ = text;
    detail_ = detail;
    if (!accessibleEvents::active() || text.isEmpty())
        return;
    QAccessibleEvent ev(this, QAccessible::ObjectShow);
    accessibleEvents::send(ev);
}

} // namespace console
