#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CI: the newcomer's path on a fresh Debian. A minimal system of this machine's release is made
# with debootstrap from the machine's own package sources, its updates and security updates
# installed (the newest point release, as a new user gets it), then sudo, git and make; an
# ordinary user in the sudo group clones the repository and runs the README's two commands:
# make test, and make run, whose window must come up on a private Xvfb and close again.
# Runs in a chroot with /proc, /sys and /dev bound; leaves nothing behind. Needs root.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "fresh-debian: needs root (debootstrap, chroot)" >&2; exit 1; }
started=$SECONDS
stamp() { echo "fresh-debian: $1 ($((SECONDS - started)) s)"; }
bash "$repo/scripts/install-deps.sh" --fresh-debian

# The machine's own sources: the archive that holds its release, and the security archive.
. /etc/os-release
suite=${VERSION_CODENAME:?no release codename in /etc/os-release}
sourceUri() { # $1: the suite; prints the first URI that serves it
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -e "$f" ] || continue
            awk -v want="$1" 'BEGIN { RS = ""; FS = "\n" }
                { uri = ""; ok = 0; deb = 0
                  for (i = 1; i <= NF; i++) {
                      if ($i ~ /^URIs:/) { split($i, a, /[ \t]+/); uri = a[2] }
                      if ($i ~ /^Types:/ && $i ~ /[ \t]deb([ \t]|$)/) deb = 1
                      if ($i ~ /^Suites:/) { n = split($i, s, /[ \t]+/); for (j = 2; j <= n; j++) if (s[j] == want) ok = 1 }
                  }
                  if (deb && ok && uri != "") print uri }' "$f"
        done
        { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
            awk -v want="$1" '$1 == "deb" { i = 2; if ($i ~ /^\[/) while ($i !~ /\]$/) i++; if ($i ~ /^\[/ || $i ~ /\]$/) i++
                                            if ($(i + 1) == want) print $i }'
    } | head -n1 || true
}
mirror=$(sourceUri "$suite")
security=$(sourceUri "$suite-security")
[ -n "$mirror" ] || { echo "fresh-debian: no package source for $suite on this machine" >&2; exit 1; }
[ -n "$security" ] || { echo "fresh-debian: no security source for $suite on this machine" >&2; exit 1; }

work=$(mktemp -d /var/tmp/comterm-fresh.XXXXXX)
root=$work/root
xvfb=
cleanup() {
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    # Whatever the user left running inside goes before the mounts do.
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null
    done
    for m in dev sys proc; do
        mountpoint -q "$root/$m" && umount -R "$root/$m" 2>/dev/null || umount -lR "$root/$m" 2>/dev/null || true
    done
    # Only once nothing is mounted inside: never delete through a bound /dev or /sys.
    if ! grep -q " $root/" /proc/mounts; then rm -rf "$work"; else echo "fresh-debian: $work left mounted" >&2; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; echo "fresh-debian: debootstrap failed" >&2; exit 1; }
stamp "debootstrap of $suite from $mirror done"
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
SOURCES
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The names the installer writes: a bare debootstrap leaves localhost unresolved.
grep -q "[[:space:]]localhost\([[:space:]]\|$\)" "$root/etc/hosts" 2>/dev/null ||
    printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >>"$root/etc/hosts"
grep -q "[[:space:]]$(hostname)\([[:space:]]\|$\)" "$root/etc/hosts" 2>/dev/null ||
    echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts" # sudo looks its host up
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
inside() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

inside apt-get -q update >"$work/apt.log" 2>&1
inside env DEBIAN_FRONTEND=noninteractive apt-get -q -y upgrade >>"$work/apt.log" 2>&1
inside env DEBIAN_FRONTEND=noninteractive apt-get -q -y install sudo git make >>"$work/apt.log" 2>&1 ||
    { tail -n 20 "$work/apt.log" >&2; echo "fresh-debian: apt-get failed" >&2; exit 1; }
stamp "updated ($(inside dpkg-query -W -f='libc6-dev ${Version}' libc6-dev 2>/dev/null || echo 'no libc6-dev yet'); $(inside dpkg-query -W -f='libc6 ${Version}' libc6)); sudo, git and make installed"

# The newcomer: an ordinary user in the sudo group. CI has no one to type a password, so the
# group's sudo asks for none here; all else is as the user has it.
inside useradd -m -s /bin/bash -G sudo newcomer
echo 'Defaults:%sudo !authenticate' >"$root/etc/sudoers.d/ci-no-password"
chmod 0440 "$root/etc/sudoers.d/ci-no-password"
# The repository as a remote one would be served; git serves only a repository of the user's
# own from a local path.
git clone -q --bare --no-local "$repo" "$root/srv/comterm.git"
inside chown -R newcomer: /srv/comterm.git
asUser() { inside runuser -l newcomer -c "$1"; }
asUser 'git clone -q /srv/comterm.git comterm'

# The README's commands, as written there.
# JOBS, where the caller sets it, bounds the build's and the tests' parallel jobs (a shared machine).
jobs=${JOBS:+ JOBS=$JOBS}
asUser "cd comterm && make test$jobs" >"$work/test.log" 2>&1 &
testing=$!
# The install's and the test run's closing lines as they come; the whole output on a failure.
tail -n +1 -f --pid="$testing" "$work/test.log" |
    grep --line-buffered -E '^(Installing:|install-deps|[0-9]+% tests passed|The following tests FAILED|[[:space:]]+[0-9]+ - )' &
status=0
wait "$testing" || status=$?
sleep 1
[ "$status" -eq 0 ] || { tail -n 80 "$work/test.log" >&2; echo "fresh-debian: make test failed" >&2; exit 1; }
stamp "make test as newcomer passed, built with $(inside dpkg-query -W -f='libc6-dev ${Version}' libc6-dev)"

# make run on a private X display; the window is closed as by its close button.
inside env DEBIAN_FRONTEND=noninteractive apt-get -q -y install python3-xlib >>"$work/apt.log" 2>&1
cp "$repo/.ci/closewindow.py" "$root/usr/local/bin/closewindow"
chmod 755 "$root/usr/local/bin/closewindow"
# The server picks a display number that is free: its abstract socket is seen outside the chroot.
chroot "$root" runuser -u newcomer -- Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
disown "$xvfb" # ended by the cleanup, with no word of the shell's about it
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n1 "$work/display")
[ "$display" != : ] || { cat "$work/xvfb.log" >&2; echo "fresh-debian: Xvfb did not start" >&2; exit 1; }
asUser "cd comterm && DISPLAY=$display make run$jobs" >"$work/run.log" 2>&1 &
run=$!
if ! asUser "DISPLAY=$display closewindow comterm 300"; then
    cat "$work/run.log" >&2
    echo "fresh-debian: make run showed no window" >&2
    exit 1
fi
for _ in $(seq 1 100); do kill -0 "$run" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$run" 2>/dev/null; then
    echo "fresh-debian: the window was closed but make run went on" >&2
    exit 1
fi
wait "$run" || { cat "$work/run.log" >&2; echo "fresh-debian: make run failed" >&2; exit 1; }
stamp "make run as newcomer: the window came up and closed"
echo "fresh-debian: 2 passed, 0 failed"
