// SPDX-License-Identifier: GPL-3.0-or-later
// ordinalText: a setting's text looked up by its enum ordinal in a table, so that a value from
// outside the enum (a stray int cast in) gets a text of its own instead of reading past the table.
#pragma once

#include <cstddef>

namespace serial {

template <std::size_t N>
const char *ordinalText(const char *const (&texts)[N], int ordinal, const char *outside)
{
    return ordinal >= 0 && ordinal < int(N) ? texts[ordinal] : outside;
}

} // namespace serial
