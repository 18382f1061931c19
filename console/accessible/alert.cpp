// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/accessible/alert.h"

#include "console/accessible/factory.h"

#include <QAccessibleWidget>
#include <QMessageBox>

namespace console {

namespace {

class AlertAccessible : public QAccessibleWidget
{
public:
    explicit AlertAccessible(QMessageBox *box) : QAccessibleWidget(box, QAccessible::AlertMessage)
    {
    }

    QMessageBox *box() const { return static_cast<QMessageBox *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        // The text is read from the box's label, as a reader reads a dialog's labels.
        if (t == QAccessible::Name)
            return box()->windowTitle();
        return QAccessibleWidget::text(t);
    }
};

} // namespace

void installAlertAccessibility(QMessageBox *box)
{
    installAccessibleInterfaceOn<QMessageBox, AlertAccessible>(box);
}

} // namespace console
