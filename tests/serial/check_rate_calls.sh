#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The program sets and reads rates only through TCSETS2/TCGETS2 with BOTHER, never through the
# C library's termios speed functions, whose meaning glibc 2.42 changed (a terminal that relied
# on them was left at 9600 baud). Fails when the executable or the port's library refers to any
# of them: usage: check_rate_calls.sh PROGRAM LIBRARY...
set -eu
speed='^(cfsetospeed|cfsetispeed|cfsetspeed|cfgetospeed|cfgetispeed|cfsetobaud|cfsetibaud|cfgetobaud|cfgetibaud)(@.*)?$'
status=0
program=$1
shift
found=$(nm -D --undefined-only "$program" | awk '{print $NF}' | grep -E "$speed" || true)
if [ -n "$found" ]; then
    echo "$program calls the C library's speed functions: $found"
    status=1
fi
for library in "$@"; do
    found=$(nm -u "$library" 2>/dev/null | awk '{print $NF}' | grep -E "$speed" || true)
    if [ -n "$found" ]; then
        echo "$library refers to the C library's speed functions: $found"
        status=1
    fi
done
[ $status -eq 0 ] && echo "no termios speed function in $program or $*"
exit $status
