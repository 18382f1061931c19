// SPDX-License-Identifier: GPL-3.0-or-later
// The send field's accessible interface, which edits through the field's validator.
#pragma once

namespace console {

class CodePageLineEdit;

// Has screen readers get the send field's own interface from now on (once per process).
void installSendFieldAccessible(CodePageLineEdit *edit);

} // namespace console
