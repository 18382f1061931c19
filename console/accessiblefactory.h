// SPDX-License-Identifier: GPL-3.0-or-later
// Gives one of the console's widget classes its own accessible interface. Qt asks every factory
// by class name, so a factory that matched a literal would go deaf on a rename of the class.
#pragma once

#include <QAccessible>
#include <QLatin1String>
#include <QString>

namespace console {

// Installs, once per process, a factory that builds Interface(widget) for every Widget.
template <class Widget, class Interface> void installAccessibleInterface()
{
    static const bool installed = [] {
        QAccessible::installFactory(
            [](const QString &className, QObject *object) -> QAccessibleInterface * {
                if (className == QLatin1String(Widget::staticMetaObject.className()))
                    if (auto *widget = qobject_cast<Widget *>(object))
                        return new Interface(widget);
                return nullptr;
            });
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace console
