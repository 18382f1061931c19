#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every fuzzer of a COMTERM_FUZZ build for a bounded time each, starting from its seed
# corpus (read only: what it finds goes to a temporary folder). Fails on the first crash.
# Usage: run-fuzz.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
build=$1
seconds=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
while IFS='=' read -r name corpus; do
    [ -n "$name" ] || continue
    mkdir -p "$work/$name"
    echo "fuzz_$name: ${seconds}s"
    if ! (cd "$work" && "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=4096 \
        -print_final_stats=1 "$work/$name" "$corpus" >"$work/$name.log" 2>&1); then
        tail -n 60 "$work/$name.log"
        exit 1
    fi
    tail -n 4 "$work/$name.log"
done <"$build/fuzz-targets.txt"
