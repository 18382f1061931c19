// SPDX-License-Identifier: GPL-3.0-or-later
// Gives one of the console's widget classes its own accessible interface. Qt asks every factory
// by class name, so a factory that matched a literal would go deaf on a rename of the class.
#pragma once

#include <QAccessible>
#include <QLatin1String>
#include <QObject>
#include <QSet>
#include <QString>

namespace console {

// Installs, once per process, a factory that builds Interface(widget) for every Widget, and
// makes sure widget, which calls this from its constructor, gets one. Qt 6.4 builds and keeps an
// object's interface at the first accessible event it raises, whether a screen reader listens
// or not; an event raised while a base class was being built leaves the base class's interface,
// which every later query would get, the desktop's accessibility bus among them (for the send
// field, Qt's line edit interface, which sets the text past the validator).
template <class Widget, class Interface> void installAccessibleInterface(Widget *widget)
{
    static const bool installed = [] {
        QAccessible::installFactory(
            [](const QString &className, QObject *object) -> QAccessibleInterface * {
                if (className == QLatin1String(Widget::staticMetaObject.className()))
                    if (auto *w = qobject_cast<Widget *>(object))
                        return new Interface(w);
                return nullptr;
            });
        return true;
    }();
    Q_UNUSED(installed);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    if (iface && !dynamic_cast<Interface *>(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

// Gives this one widget Interface(widget), where its class (a QComboBox, a QLabel) is shared with
// widgets that keep Qt's own interface; widget may call this at any time after the application
// exists.
template <class Widget, class Interface> void installAccessibleInterfaceOn(Widget *widget)
{
    static QSet<const QObject *> chosen;
    static const bool installed = [] {
        QAccessible::installFactory([](const QString &, QObject *object) -> QAccessibleInterface * {
            if (chosen.contains(object))
                if (auto *w = qobject_cast<Widget *>(object))
                    return new Interface(w);
            return nullptr;
        });
        return true;
    }();
    Q_UNUSED(installed);
    if (chosen.contains(widget))
        return;
    chosen.insert(widget);
    QObject::connect(widget, &QObject::destroyed, [widget] { chosen.remove(widget); });
    // Qt keeps the interface it made first; the next query builds ours.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    if (iface && !dynamic_cast<Interface *>(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

} // namespace console
