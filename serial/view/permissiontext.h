// SPDX-License-Identifier: GPL-3.0-or-later
// Why the system would not let this process open a device, in words that name what to change.
#pragma once

#include "serial/tty/permission.h"

#include <QString>

namespace serial {

// The reason and what to do, in Russian, for the status label's tooltip.
QString accessReason(const AccessFacts &facts);

} // namespace serial
