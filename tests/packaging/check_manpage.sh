#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The manual page renders with no warning from groff (any warning, line breaking included) and
# has the NAME line that whatis and apropos index.
set -eu
page=$1
warnings=$(MANWIDTH=80 man --warnings=all -E UTF-8 -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings"
    exit 1
fi
lexgrog "$page"
