// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/comlist.h"

#include "serial/names/comassign.h"
#include "serial/view/comitem.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <functional>
#include <utility>

namespace {

// Runs a function each time a combo box's list is about to show. The box itself stays as it is:
// the filter sits on the popup window that holds its list.
class ListOpening : public QObject
{
public:
    ListOpening(QComboBox *box, std::function<void()> onOpen)
        : QObject(box), onOpen_(std::move(onOpen))
    {
        box->view()->window()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            onOpen_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onOpen_;
};

} // namespace

void refreshComToolTips(QComboBox *list)
{
    const QStringList texts = serial::comItemDescriptions(serial::updateComNumbers());
    for (int i = 0; i < list->count(); ++i) {
        const QString text = texts.value(i);
        list->setItemData(i, text, Qt::ToolTipRole);
        list->setItemData(i, text, Qt::AccessibleDescriptionRole); // read by screen readers
    }
}

void addComItemNote(QComboBox *list, int index, const QString &note)
{
    const QString text =
        list->itemData(index, Qt::ToolTipRole).toString() + QLatin1Char('\n') + note;
    list->setItemData(index, text, Qt::ToolTipRole);
    list->setItemData(index, text, Qt::AccessibleDescriptionRole);
}

void watchComList(QComboBox *list)
{
    new ListOpening(list, [list] { refreshComToolTips(list); });
    refreshComToolTips(list);
}
