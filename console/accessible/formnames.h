// SPDX-License-Identifier: GPL-3.0-or-later
// The names screen readers give a form's controls: the captions as the eye reads them, without
// the spaces that pad them, and each input named by the label that is its buddy; the selectors'
// values heard as the operator moves through them.
#pragma once

class QWidget;

namespace console {

// Every label, button, group box and read-only selector under form. A text the program changes
// later (a status, a count) is named by its own interface or left to Qt; an editable selector,
// whose field carries its text, keeps Qt's interface.
void nameForScreenReaders(QWidget *form);

} // namespace console
