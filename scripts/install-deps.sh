#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build, the tests and the demo need, and only those missing.
# Runs apt-get update at most once per call; uses sudo when not root, and where sudo cannot
# be used, prints the line for root to run.
set -euo pipefail

# appstream, man-db and groff-base check the metainfo and the manual page in the tests; the
# remote-port tests run a private ser2net, socat on a Unix socket and a guest-less QEMU whose
# console is a Telnet server or a socket (qemu-system-x86); qt6-serialport-dev and minicom are the peers of the
# test that shares a port with them; the accessibility test reads the window over the AT-SPI bus
# (a private session bus, a virtual X display, pyatspi), and the Wayland test runs it under a
# headless Weston of its own. libssl-dev is OpenSSL 3, which remote ports over TLS speak through
# (the TLS tests make their keys and certificates with it too). The partition test takes the
# loopback of a network namespace of its own down and up with iproute2.
packages=(build-essential cmake qt6-base-dev qt6-base-dev-tools libgl-dev libssl-dev fonts-dejavu-core
          appstream man-db groff-base ser2net socat qemu-system-x86 qt6-serialport-dev minicom
          xvfb xauth dbus-daemon dbus-bin at-spi2-core python3-pyatspi gir1.2-atspi-2.0
          weston qt6-wayland iproute2)
case "${1:-}" in
--screenshot) packages+=(xvfb xauth x11-apps imagemagick) ;;
# The accessibility and X stream benchmarks run the window on a virtual X display (Xvfb) with
# a private session bus and the AT-SPI bus a screen reader would use.
--bench) packages+=(xvfb xauth dbus-daemon dbus-bin at-spi2-core) ;;
# dpkg-shlibdeps (dpkg-dev) finds the package's library dependencies; lintian checks it.
--package) packages+=(dpkg-dev lintian) ;;
# The serial-driver rig: a virtual machine booting Debian's kernel over a busybox initramfs;
# the guest sets up its loopback with ip (iproute2), which a minimal system lacks.
--uart) packages+=(qemu-system-x86 linux-image-amd64 busybox-static iproute2) ;;
# The Orca check: the screen reader, a window manager, keys sent to the X server, and the speech
# server whose generic module writes what it is given to a file; for the run in real time, its
# espeak-ng module playing into a private PulseAudio null sink.
--orca) packages+=(orca openbox xdotool speech-dispatcher xvfb dbus-daemon dbus-bin at-spi2-core
                   python3-pyatspi python3-speechd espeak-ng speech-dispatcher-espeak-ng
                   pulseaudio) ;;
# CI's newcomer stages: sudo for the ordinary user made for the run, debootstrap for the fresh
# system.
--as-user) packages+=(sudo) ;;
--fresh-debian) packages+=(debootstrap) ;;
# The format check: the clang-format the root .clang-format is written for.
--format) packages+=(clang-format-14) ;;
# libFuzzer targets of the parsers of outside input, built with clang.
--fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
# Where sudo cannot be had, root's one line is all it takes; nothing is half done.
asRoot() {
    echo "install-deps: $1" >&2
    echo "install-deps: as root (su -), run this line, then the make command again:" >&2
    echo "    apt-get update && apt-get install -y ${missing[*]}" >&2
    echo "install-deps: or have root add you to the sudo group (adduser $(id -un) sudo) and log in again." >&2
    exit 1
}
if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif ! command -v sudo >/dev/null; then
    asRoot "these packages are missing and sudo is not installed to install them: ${missing[*]}"
else
    sudo=(sudo)
    # Asks for the password once, here, and tells a user sudo refuses before anything starts.
    sudo -v || asRoot "sudo refused: this user may not install packages (see sudo's words above)"
fi

# Another package manager at work (unattended upgrades, a software centre, a second build)
# holds apt's and dpkg's locks: wait for it instead of failing at once. DPkg::Lock::Timeout
# covers dpkg's lock; the lists lock of apt-get update is waited for here, by retrying. A retry
# says again what the first try said ("Reading package lists..."): only lines not yet shown go out.
lock_wait=${COMTERM_APT_LOCK_WAIT:-120}
newLines() {
    awk -v seen="$1" 'BEGIN { while ((getline l < seen) > 0) shown[l] = 1; close(seen) }
        !($0 in shown) { print; fflush() } { print >> seen; fflush(seen) }'
}
apt_get() {
    local deadline=$((SECONDS + lock_wait)) told=0 err seen
    err=$(mktemp)
    seen=$(mktemp)
    while :; do
        if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C \
            apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>"$err" | newLines "$seen"; then
            cat "$err" >&2
            rm -f "$err" "$seen"
            return 0
        fi
        if ! grep -q -e 'Could not get lock' -e 'Unable to lock' -e 'Unable to acquire' "$err"; then
            cat "$err" >&2
            rm -f "$err" "$seen"
            return 1
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            cat "$err" >&2
            echo "install-deps: another package manager still holds its lock after" \
                "${lock_wait} s; let it finish (or stop it) and run this again." >&2
            rm -f "$err" "$seen"
            return 1
        fi
        if [ "$told" -eq 0 ]; then
            echo "install-deps: another package manager holds its lock; waiting up to" \
                "${lock_wait} s for it to finish..." >&2
            told=1
        fi
        sleep "${COMTERM_APT_LOCK_RETRY:-3}" # seconds between tries; a test shortens it
    done
}

apt_get update -q
apt_get install -y -q "${missing[@]}"
