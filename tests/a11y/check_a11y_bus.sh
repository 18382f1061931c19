#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a11y_bus.py against the built program in a private session bus on a virtual X display,
# with the program's folders in a temporary place. Exit 77 (skipped) when a tool is missing.
set -eu
comterm=$1
here=$(dirname "$0")
for tool in xvfb-run xauth dbus-run-session dbus-send /usr/libexec/at-spi-bus-launcher; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is missing (scripts/install-deps.sh installs it)"
        exit 77
    fi
done
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    echo "skipped: python3-pyatspi is missing (scripts/install-deps.sh installs it)"
    exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/config" "$tmp/by-id" "$tmp/by-path" "$tmp/lock"
mkdir -m 700 "$tmp/run"
export XDG_CONFIG_HOME="$tmp/config" COMTERM_SERIAL_BY_ID="$tmp/by-id" \
    COMTERM_SERIAL_BY_PATH="$tmp/by-path" COMTERM_LOCK_DIR="$tmp/lock" XDG_RUNTIME_DIR="$tmp/run"
xvfb-run -a -s "-screen 0 1024x768x24" \
    dbus-run-session -- /usr/bin/python3 "$here/a11y_bus.py" "$comterm"
