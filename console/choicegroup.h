// SPDX-License-Identifier: GPL-3.0-or-later
// Radio buttons of one choice as the keyboard expects them: Tab reaches the chosen button only,
// every arrow key moves the choice, and each button tells the group it belongs to.
#pragma once

#include <QList>
#include <QString>

class QRadioButton;

namespace console {

// buttons, in order, make one choice named groupName (heard as each button's description, so
// «HEX» of one group is told from «HEX» of another). Left and Up choose the previous button,
// Right and Down the next, wrapping at the ends.
void makeChoiceGroup(const QList<QRadioButton *> &buttons, const QString &groupName);

} // namespace console
