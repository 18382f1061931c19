#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every benchmark of a release build; each prints its own figures.
set -euo pipefail
build=${1:-build-release}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
found=0
for b in "$build"/bench/bench_*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    found=1
    echo "== $(basename "$b")"
    "$b"
done
[ $found -eq 1 ] || echo "no benchmarks built"
