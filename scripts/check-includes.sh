#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Two checks on every quoted include of the program's own code.
# 1. It names its header from the top of the tree ("serial/names/comdevice.h"), so that the build's
#    per-library include folders decide what a target may reach. A relative path
#    ("../codec/render.h", or "view/portfailure.h" from serial/) would be found beside the
#    including file and build past that rule.
# 2. It keeps the layers' order: each part of the program may include its own files and those of
#    the parts the table below names, nothing above it or beside it. A file of the program in no
#    part of the table fails too, so a new folder is given its place before it is used.
# Each offending include is named; the script fails if there is any.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
declare -A tracked
while IFS= read -r f; do tracked[$f]=1; done < <(git ls-files)

# A part is a folder ("serial/tty/") or the stem of a file ("serial/CPDrv"); a file belongs to the
# longest part it starts with. Each part may include from itself and from what it lists.
types="serial/porttypes.h serial/portlink.h"
declare -A allowed=(
    [hexconv/]=""
    [codec/]="hexconv/"
    [serial/porttypes]=""
    [serial/portlink]="serial/porttypes.h"
    [serial/system/]=""
    # The two kinds of link stand side by side: neither includes the other.
    [serial/tty/]="$types serial/system/"
    [serial/remote/]="$types"
    # A unix: socket's relative path is made absolute against the ports folder by the URL's own
    # rule; a port's kind comes from the shared types.
    [serial/names/]="$types serial/system/ serial/remote/url.h"
    [serial/CPDrv]="$types serial/system/ serial/tty/ serial/remote/ serial/names/"
    [serial/view/]="serial/ codec/ hexconv/"
    [console/accessible/]="codec/ hexconv/"
    [console/logview/]="console/accessible/ codec/ hexconv/"
    [console/]="serial/ codec/ hexconv/"
    [ui/]="console/ serial/ codec/ hexconv/"
)
# Tests, benchmarks, fuzzers and the virtual device reach whatever they exercise.
layered='^(hexconv|codec|serial|console|ui)/'

partOf() {
    local file=$1 best="" p
    for p in "${!allowed[@]}"; do
        if [[ "$file" == "$p"* && ${#p} -gt ${#best} ]]; then best=$p; fi
    done
    echo "$best"
}

declare -A parts
while IFS= read -r line; do
    file=${line%%:*}
    rest=${line#*:}
    num=${rest%%:*}
    name=${rest#*\"}
    name=${name%%\"*}
    case "$name" in
    # Generated beside the target: the form's header and moc's output.
    ui_*.h | *.moc | moc_*.cpp) continue ;;
    esac
    if [[ "$name" == *..* || -z "${tracked[$name]:-}" ]]; then
        echo "$file:$num: #include \"$name\" does not name a header from the top of the tree"
        status=1
        continue
    fi
    [[ "$file" =~ $layered ]] || continue
    if [[ -z "${parts[$file]+set}" ]]; then parts[$file]=$(partOf "$file"); fi
    part=${parts[$file]}
    if [[ -z "$part" ]]; then
        echo "$file:$num: $file is in no part of the layers' table (scripts/check-includes.sh)"
        status=1
        continue
    fi
    ok=0
    for prefix in "$part" ${allowed[$part]}; do
        if [[ "$name" == "$prefix"* ]]; then
            ok=1
            break
        fi
    done
    if ((!ok)); then
        echo "$file:$num: #include \"$name\" reaches outside what ${part} may include" \
            "(${allowed[$part]:-its own files only})"
        status=1
    fi
done < <(git ls-files '*.cpp' '*.h' | xargs grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"')
exit $status
