#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The dependency install as a user meets it, with apt-get, sudo, id and dpkg-query played by
# stubs on a PATH of their own: without sudo, or with a sudo that refuses, it prints root's one
# line and fails before touching apt; behind another package manager's lock it waits, saying so
# once, and apt's own words of a retried try are not said again.
set -u
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL ($case): $*"
    failures=$((failures + 1))
}

# A PATH of stubs plus the few real tools the script uses; sudo only where a case puts it.
makeBin() {
    local bin=$work/$case/bin
    mkdir -p "$bin"
    for tool in awk cat env grep mktemp rm sleep; do ln -s "$(command -v $tool)" "$bin/$tool"; done
    printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query" # every package missing
    printf '#!/bin/sh\ncase "$1" in -u) echo %s ;; -un) echo tester ;; esac\n' "$1" >"$bin/id"
    # apt-get: holds "lock" for as many tries as the file locked says, then succeeds.
    cat >"$bin/apt-get" <<'STUB'
#!/bin/sh
echo "$*" >>"$CASE/apt.log"
echo "Reading package lists..."
n=$(cat "$CASE/locked" 2>/dev/null || echo 0)
if [ "$n" != 0 ] && [ "$n" -gt 0 ]; then
    echo $((n - 1)) >"$CASE/locked"
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 99 (apt-get)" >&2
    exit 100
fi
[ "$n" = forever ] && { echo "E: Could not get lock /var/lib/apt/lists/lock." >&2; exit 100; }
echo "Done: $3" # after -o DPkg::Lock::Timeout=N
STUB
    chmod +x "$bin"/*
    echo "$bin"
}
sudoStub() { # $1: the sudo of the case: runs what it is given, or refuses
    if [ "$1" = allows ]; then
        printf '#!/bin/sh\necho "sudo $*" >>"$CASE/sudo.log"\n[ "$1" = -v ] && exit 0\nexec "$@"\n' >"$2/sudo"
    else
        printf '#!/bin/sh\necho "Sorry, user tester may not run sudo on this host." >&2\nexit 1\n' >"$2/sudo"
    fi
    chmod +x "$2/sudo"
}
run() { # $1: uid; the case's output in out and err, its status in status
    CASE=$work/$case PATH=$bin COMTERM_APT_LOCK_WAIT=${lockWait:-30} COMTERM_APT_LOCK_RETRY=0.1 \
        /bin/bash "$script" >"$work/$case/out" 2>"$work/$case/err"
    status=$?
}
count() { grep -c -F -- "$1" "$2"; }

# case | uid | sudo (none, allows, refuses) | tries the lock holds (or forever) | expected status
while IFS='|' read -r case uid sudo locked want; do
    mkdir -p "$work/$case"
    bin=$(makeBin "$uid")
    [ "$sudo" = none ] || sudoStub "$sudo" "$bin"
    echo "$locked" >"$work/$case/locked"
    lockWait=30
    [ "$locked" = forever ] && lockWait=1
    run
    [ "$status" -eq "$want" ] || fail "exit status $status, not $want; said: $(cat "$work/$case/err")"
    if [ "$want" -ne 0 ] && [ "$locked" != forever ]; then
        # root's line names every package, and apt was never run
        grep -qE -e '^    apt-get update && apt-get install -y build-essential cmake .*qt6-wayland( |$)' \
            "$work/$case/err" || fail "no line for root: $(cat "$work/$case/err")"
        [ ! -e "$work/$case/apt.log" ] || fail "apt-get ran: $(cat "$work/$case/apt.log")"
        case $sudo in
        none) grep -q 'sudo is not installed' "$work/$case/err" || fail "sudo's absence not told" ;;
        refuses) grep -q 'sudo refused' "$work/$case/err" || fail "sudo's refusal not told" ;;
        esac
        continue
    fi
    if [ "$locked" = forever ]; then
        grep -q 'still holds its lock after 1 s' "$work/$case/err" || fail "the give-up not told"
        [ "$(count 'E: Could not get lock' "$work/$case/err")" -eq 1 ] ||
            fail "apt's lock error not told once: $(cat "$work/$case/err")"
    else
        grep -q ' install -y -q build-essential ' "$work/$case/apt.log" ||
            fail "nothing installed: $(cat "$work/$case/apt.log")"
        grep -q 'Done: install' "$work/$case/out" || fail "the install's words lost"
    fi
    # once for the update, once for the install, however often each was tried
    reads=2
    [ "$locked" = forever ] && reads=1
    [ "$(count 'Reading package lists...' "$work/$case/out")" -eq "$reads" ] ||
        fail "apt's words of each try repeated: $(cat "$work/$case/out")"
    waits=$(count 'waiting up to' "$work/$case/err")
    if [ "$locked" = 0 ]; then [ "$waits" -eq 0 ] || fail "a wait told with no lock held"
    else [ "$waits" -eq 1 ] || fail "the wait told $waits times"; fi
    if [ "$sudo" = allows ]; then
        grep -q '^sudo env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get ' "$work/$case/sudo.log" ||
            fail "apt-get not run through sudo"
    fi
done <<'CASES'
no sudo|1000|none|0|1
sudo refuses|1000|refuses|0|1
sudo, lock held for two tries|1000|allows|2|0
root, no lock|0|none|0|0
root, lock never let go|0|none|forever|1
CASES

[ "$failures" -eq 0 ] && echo "install-deps: every case as expected"
exit $((failures > 0))
