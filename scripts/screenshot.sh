#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes docs/screenshot.png: starts the terminal on a virtual X display (Xvfb, no window
# manager, so the window sits without a frame at its own place, 50,59) and cuts it out.
# Usage: bash scripts/screenshot.sh BUILD_DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin=$build/ui/comterm
out=$root/docs/screenshot.png
[ -x "$bin" ] || { echo "no $bin: build first (make build)" >&2; exit 1; }
for tool in xvfb-run xwd convert; do
    command -v "$tool" >/dev/null || { echo "$tool missing: bash scripts/install-deps.sh --screenshot" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$root/docs" "$work/runtime"
chmod 700 "$work/runtime"

# Nothing of the user's: no port mappings, no desktop theme, one fixed palette and style.
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
export QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= QT_STYLE_OVERRIDE=Fusion QT_SCALE_FACTOR=1

cat >"$work/shoot.sh" <<'SHOOT'
set -euo pipefail
"$BIN" &
app=$!
# The window is up once the root shows more than the blank screen where it goes.
for _ in $(seq 1 50); do
    sleep 0.2
    kill -0 "$app" 2>/dev/null || { echo "comterm exited early" >&2; exit 1; }
    colours=$(xwd -root -silent | convert xwd:- -crop 688x454+50+59 +repage -format '%k' info:)
    [ "$colours" -gt 8 ] && break
done
sleep 0.5   # let the last paint land
xwd -root -silent | convert xwd:- -crop 688x454+50+59 +repage -strip png:"$OUT"
kill "$app"
wait "$app" 2>/dev/null || true
SHOOT

BIN=$bin OUT=$out xvfb-run -a -s "-screen 0 800x600x24 -dpi 96 -nolisten tcp" bash "$work/shoot.sh"
echo "wrote $out"
