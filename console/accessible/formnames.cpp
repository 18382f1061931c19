// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/accessible/formnames.h"

#include "console/accessible/selector.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

namespace console {

void nameForScreenReaders(QWidget *form)
{
    for (QLabel *label : form->findChildren<QLabel *>())
        if (label->text() != label->text().trimmed())
            label->setAccessibleName(label->text().trimmed());
    for (QAbstractButton *button : form->findChildren<QAbstractButton *>())
        if (button->text() != button->text().trimmed())
            button->setAccessibleName(button->text().trimmed());
    for (QGroupBox *group : form->findChildren<QGroupBox *>())
        if (group->title() != group->title().trimmed())
            group->setAccessibleName(group->title().trimmed());
    for (QLabel *label : form->findChildren<QLabel *>())
        if (QWidget *buddy = label->buddy())
            buddy->setAccessibleName(label->text().trimmed());
    for (QComboBox *box : form->findChildren<QComboBox *>())
        if (!box->isEditable())
            installSelectorAccessibility(box);
}

} // namespace console
