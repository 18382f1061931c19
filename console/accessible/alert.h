// SPDX-License-Identifier: GPL-3.0-or-later
// A message box as a screen reader should meet it: an alert, read whole when it shows, in front
// of whatever was being said, so a loss or a failure is heard before older replies.
#pragma once

class QMessageBox;

namespace console {

// Gives box an interface of role Alert named by its caption, with its text as the description.
void installAlertAccessibility(QMessageBox *box);

} // namespace console
