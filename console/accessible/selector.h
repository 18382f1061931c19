// SPDX-License-Identifier: GPL-3.0-or-later
// Accessibility of a selector, a combo box whose items cannot be edited: its value heard on focus
// and on every change. Qt 6.4's own interface leaves the value to a selection interface the
// bridge does not offer, so Orca speaks the label and the role and stays silent on Down and Up.
#pragma once

class QComboBox;

namespace console {

// Gives box an interface of role ComboBox without children whose text is the current item's
// text (trimmed, as the item is drawn), and tells each change of the current item as a caret
// move, which makes a screen reader read the text anew. The popup list keeps Qt's interface.
void installSelectorAccessibility(QComboBox *box);

} // namespace console
