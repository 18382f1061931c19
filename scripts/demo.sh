#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the terminal wired to a virtual modem: COM1 of a temporary ports folder leads to a
# pseudo-terminal played by tools/virtualdevice (connect, then type AT\0D in «Информация на вывод»
# and click «Передать» to get OK).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
device=$build/tools/virtualdevice
comterm=$build/ui/comterm
for exe in "$device" "$comterm"; do
    [ -x "$exe" ] || { echo "demo: $exe is missing; build first" >&2; exit 1; }
done

config=$(mktemp -d "${TMPDIR:-/tmp}/comterm-demo.XXXXXX")
mkdir -p "$config/comterm/ports"

# The device reads its stdin from this coprocess pipe: should the script die without
# cleaning up, the pipe closes and the device ends by itself.
coproc DEVICE { exec "$device" modem --link "$config/comterm/ports/COM1"; }
device_pid=$DEVICE_PID
device_out=${DEVICE[0]}
device_in=${DEVICE[1]}

cleanup() {
    kill "$device_pid" 2>/dev/null || true
    wait "$device_pid" 2>/dev/null || true
    rm -rf "$config"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ! read -r -t 5 slave <&"$device_out"; then
    echo "demo: the virtual device did not start" >&2
    exit 1
fi
echo "demo: COM1 -> $slave (a virtual modem: click «Соединить», type AT\\0D in «Информация на вывод»" \
    "and click «Передать»; Return does not send)"

status=0
# The demo's own folders for adapters and lock files too: only the virtual modem is on offer, and
# nothing is written outside the demo's folder.
mkdir -p "$config/by-id" "$config/by-path" "$config/lock"
XDG_CONFIG_HOME=$config COMTERM_SERIAL_BY_ID=$config/by-id COMTERM_SERIAL_BY_PATH=$config/by-path \
    COMTERM_LOCK_DIR=$config/lock "$comterm" {device_in}>&- {device_out}<&- || status=$?
exit "$status"
