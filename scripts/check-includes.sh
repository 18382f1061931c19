#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every quoted include names its header from the top of the tree ("serial/names/comnames.h"), so that
# the build's per-library include folders decide what a target may reach. A relative path
# ("../codec/render.h", or "view/portfailure.h" from serial/) would be found beside the including
# file and build past that rule; this names each such include and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
declare -A tracked
while IFS= read -r f; do tracked[$f]=1; done < <(git ls-files)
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
    fi
done < <(git ls-files '*.cpp' '*.h' | xargs grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"')
exit $status
