#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Compiles every source of a configured build (syntax only) against the newest C library headers
# the distribution offers, put ahead of the installed ones. A point release may stop one header
# pulling in another (<sys/mount.h> gave <fcntl.h> until 2.36-9+deb12u15): a source that leaned
# on it fails here, named, on a machine that has not updated yet.
# Usage: check-libc-headers.sh BUILD [JOBS]
set -euo pipefail
build=$(realpath "${1:?usage: check-libc-headers.sh BUILD [JOBS]}")
jobs=${2:-$(nproc)}
[ -f "$build/compile_commands.json" ] ||
    { echo "check-libc-headers: no $build/compile_commands.json; configure and build first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt-get download needs no root; it takes the candidate, the newest the package sources have.
if ! (cd "$work" && apt-get download -q libc6-dev >"$work/download.log" 2>&1); then
    cat "$work/download.log" >&2
    echo "check-libc-headers: could not download libc6-dev (apt-get update first?)" >&2
    exit 2
fi
deb=$(echo "$work"/libc6-dev_*.deb)
dpkg-deb -x "$deb" "$work/root"
newest=$(dpkg-deb -f "$deb" Version)
installed=$(dpkg-query -W -f='${Version}' libc6-dev 2>/dev/null || echo none)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)

# The compiler's own search list with the new headers just before the installed C library's,
# so that libstdc++'s #include_next of <stdlib.h> and the like lands on them too.
searchList() {
    local lang=$1 inserted=0 dir
    while IFS= read -r dir; do
        dir=$(realpath -m "$dir")
        if [ "$inserted" -eq 0 ] &&
            { [ "$dir" = "/usr/include/$multiarch" ] || [ "$dir" = /usr/include ]; }; then
            printf '%s\n' "$work/root/usr/include/$multiarch" "$work/root/usr/include"
            inserted=1
        fi
        printf '%s\n' "$dir"
    done < <(c++ -x"$lang" -E -v /dev/null 2>&1 >/dev/null |
        sed -n '/^#include <...> search starts here:/,/^End of search list/{/^ /s/^ //p}')
}
mapfile -t cxxDirs < <(searchList c++)
[ ${#cxxDirs[@]} -gt 2 ] || { echo "check-libc-headers: cannot read the compiler's search list" >&2; exit 2; }

# One line a source: its directory, its file and its compile command made a syntax check.
python3 - "$build/compile_commands.json" "$work/commands" "${cxxDirs[@]}" <<'EOF'
import json, shlex, sys
entries = json.load(open(sys.argv[1]))
extra = ["-nostdinc"] + [a for d in sys.argv[3:] for a in ("-isystem", d)]
with open(sys.argv[2], "w") as out:
    for e in entries:
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        kept, skip = [], False
        for a in args:
            if skip:
                skip = False
            elif a == "-o":
                skip = True
            else:
                kept.append(a)
        cmd = kept[:1] + ["-fsyntax-only"] + kept[1:] + extra
        out.write("\t".join((e["directory"], e["file"], shlex.join(cmd))) + "\n")
EOF

check() {
    local dir file cmd
    IFS=$'\t' read -r dir file cmd <<<"$1"
    (cd "$dir" && eval "$cmd") 2>&1 || { echo "check-libc-headers: FAILED: $file"; return 1; }
}
export -f check
total=$(wc -l <"$work/commands")
status=0
tr '\n' '\0' <"$work/commands" |
    xargs -0 -P "$jobs" -I{} bash -c 'check "$1"' _ {} \
        >"$work/out" || true
if grep -q '^check-libc-headers: FAILED' "$work/out"; then
    cat "$work/out" >&2
    status=1
fi
failed=$(grep -c '^check-libc-headers: FAILED' "$work/out" || true)
echo "check-libc-headers: $((total - failed)) passed, $failed failed (headers of libc6-dev $newest; installed $installed)"
exit $status
