// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec/fixedtext.h"

#include "codec/cp1251.h"

#include <QString>

namespace codec {

// Goes through QString: utf8 is decoded first and then encoded as Windows-1251.
QByteArray fixedText(const char *utf8)
{
    return codec::encode(QString::fromUtf8(utf8)).value_or(QByteArray());
}

} // namespace codec
