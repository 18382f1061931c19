// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own fixed texts as the Windows-1251 bytes the window holds: written in UTF-8 in
// the source, so that they read as they are.
#pragma once

#include <QByteArray>

namespace codec {

// The code-page bytes of utf8; empty should a character be outside the code page, which none of
// our own texts is.
QByteArray fixedText(const char *utf8);

} // namespace codec
