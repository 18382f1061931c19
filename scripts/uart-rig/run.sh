#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Boots Debian's kernel in QEMU (plain emulation) with a second 16550 and a USB serial adapter
# (and, inside the guest, a USB CDC-ACM board and emulated CH340, CP2102 and PL2303 chips on
# the kernel's dummy buses), runs the in-guest port
# tests on them over the host's own build tree, and prints one summary line per driver. Exits
# non-zero on any failed check, and whenever the guest did not run the tests to the end: a rig
# that could not boot never passes.
#
#   scripts/uart-rig/run.sh [BUILD_DIR] [-- [PROGRAM] TEST_ARGS...]
#
# PROGRAM is one of uart_8250, uart_ftdi, uart_acm, uart_rfc2217, uart_ch341, uart_cp210x,
# uart_pl2303 and uart_usbcause.
#
# TEST_ARGS go to the in-guest test programs (Qt Test: a function, function:row, -v2, ...);
# naming a program first runs only that one, e.g.
#   scripts/uart-rig/run.sh build -- uart_8250 rates:56000
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$root/build"
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    build="$(cd "$1" && pwd)"
    shift
fi
[ "${1:-}" = "--" ] && shift
test_args="$*"
limit="${UART_RIG_TIMEOUT:-540}" # seconds for the whole guest run

fail() {
    echo "uart rig: $*" >&2
    exit 1
}

if [ -z "${UART_RIG_STAGE:-}" ]; then
    for prog in uart_8250 uart_ftdi uart_acm uart_rfc2217 uart_ch341 uart_cp210x uart_pl2303 \
        uart_usbcause usbclaim ModemManager uartcable; do
        [ -x "$build/tests/uart/$prog" ] || fail "$build/tests/uart/$prog is missing: build first"
    done
fi
case "$build/" in
/proc/* | /sys/* | /dev/*)
    fail "$build is hidden in the guest, which has its own /proc, /sys and /dev"
    ;;
esac
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is not installed"
[ -x /bin/busybox ] || fail "/bin/busybox (busybox-static) is not installed"

# The guest loads modules from the host's /lib/modules, so the kernel must be one whose
# modules are installed: the newest Debian image that has them.
kernel=
for k in $(ls -1v /boot/vmlinuz-* 2>/dev/null | sort -rV); do
    v="${k#/boot/vmlinuz-}"
    if [ -f "/lib/modules/$v/modules.dep" ]; then
        kernel="$k"
        kver="$v"
        break
    fi
done
[ -n "$kernel" ] || fail "no /boot/vmlinuz-* with matching /lib/modules (install linux-image-amd64)"
[ -r "$kernel" ] || fail "$kernel is not readable"

work="$build/uart-rig"
mkdir -p "$work"
run="$(mktemp -d /tmp/uart-rig.XXXXXX)"
qemu_pid=
cable_pid=
cleanup() {
    [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null || true
    [ -n "$cable_pid" ] && kill "$cable_pid" 2>/dev/null || true
    rm -rf "$run"
}
trap cleanup EXIT

# The initramfs: busybox and just what mounting the host's root needs.
ramfs="$run/ramfs"
mkdir -p "$ramfs/bin" "$ramfs/modules"
cp /bin/busybox "$ramfs/bin/busybox"
cp "$here/init" "$ramfs/init"
chmod +x "$ramfs/init"
mods="virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci netfs fscache
      9pnet 9pnet_virtio 9p overlay"
: >"$ramfs/modules.order"
for m in $mods; do
    f="$(find "/lib/modules/$kver/kernel" -name "$m.ko" -o -name "$m.ko.xz" -o -name "$m.ko.zst" |
        head -n1)"
    [ -n "$f" ] || fail "module $m not found for $kver"
    case "$f" in
    *.xz) xz -dc "$f" >"$ramfs/modules/$m.ko" ;;
    *.zst) zstd -qdc "$f" >"$ramfs/modules/$m.ko" ;;
    *) cp "$f" "$ramfs/modules/$m.ko" ;;
    esac
    echo "$m" >>"$ramfs/modules.order"
done
(cd "$ramfs" && find . | /bin/busybox cpio -o -H newc 2>/dev/null) >"$work/initramfs.cpio"

console="$work/console.log"
: >"$console"
stage="${UART_RIG_STAGE:-$here/guest.sh}" # another in-guest script, to try things by hand
# The kernel makes 4 ttyS devices unless told otherwise; the rig has six 16550s.
cmdline="console=ttyS0 quiet loglevel=3 panic=-1 8250.nr_uarts=8 comterm.run=$stage"
cmdline+=" comterm.build=$build comterm.args=$(printf %s "$test_args" | tr ' ' ,)"

# Both cables run through the host: the 16550's to be paced at the line rate, the adapter's
# because QEMU's FTDI device stops the whole machine until its bytes are taken.
"$build/tests/uart/uartcable" "$run" &
cable_pid=$!
for _ in $(seq 50); do
    [ -e "$run/ready" ] && break
    sleep 0.1
done
[ -e "$run/ready" ] || fail "the host side of the cables did not start"

# QEMU's own console servers on the 16550s at 0x3E8 and 0x2E8 (ttyS2, ttyS3), where the guest
# runs a shell: a Telnet server on the host's loopback and a Unix socket.
telnet_port=$((20000 + $$ % 20000))
console_sock="$run/console.sock"

# ttyS0: the console. ttyS1 (0x2F8, IRQ 3): the 16550 under test; its cable leads through
# uartcable to a PCI 16550 (slot 10) that the tests hold as the far end, and slot 12 is the
# line on which they tell uartcable the rate. Slot 13 is a 16550 whose inputs read held off
# (CTS, DSR, CD). The FTDI adapter on xHCI leads through uartcable to a PCI 16550 (slot 11).
started=$(date +%s)
echo "uart rig: booting $kver in QEMU (tcg), limit ${limit}s"
timeout --kill-after=10 "$limit" qemu-system-x86_64 \
    -accel tcg -M pc -cpu max -smp 2 -m 1024 -nodefaults -no-reboot -display none \
    -kernel "$kernel" -initrd "$work/initramfs.cpio" -append "$cmdline" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -chardev file,id=con,path="$console" -serial chardev:con \
    -chardev socket,id=dut,path="$run/dut.sock" -serial chardev:dut \
    -serial telnet:127.0.0.1:"$telnet_port",server=on,wait=off \
    -serial unix:"$console_sock",server=on,wait=off \
    -chardev socket,id=far,path="$run/far.sock" -device pci-serial,chardev=far,addr=0x10 \
    -chardev socket,id=ctl,path="$run/ctl.sock" -device pci-serial,chardev=ctl,addr=0x12 \
    -chardev serial,id=ctsoff,path="$run/ctsoff" -device pci-serial,chardev=ctsoff,addr=0x13 \
    -device qemu-xhci,id=xhci \
    -chardev socket,id=usb,path="$run/usb.sock" -device usb-serial,id=ftdi,bus=xhci.0,chardev=usb \
    -chardev socket,id=usbfar,path="$run/usbfar.sock" -device pci-serial,chardev=usbfar,addr=0x11 \
    </dev/null >"$work/qemu.log" 2>&1 &
qemu_pid=$!
# The component on the host, through QEMU's consoles, to the guest's shells.
QT_QPA_PLATFORM=offscreen timeout 200 "$build/tests/uart/consoles_host" "$telnet_port" \
    "$console_sock" >"$work/consoles_host.out" 2>&1 &
consoles_pid=$!
set +e
wait "$qemu_pid"
status=$?
wait "$consoles_pid"
consoles_status=$?
set -e
qemu_pid=
elapsed=$(($(date +%s) - started))

sed -n '/^RIG-BEGIN/,/^RIG-END/p' "$console" | sed '/^RIG-/d'
echo "uart rig: guest ran ${elapsed}s (console log $console)"
[ "$status" -eq 124 ] || [ "$status" -eq 137 ] &&
    fail "the guest did not finish within ${limit}s"
[ "$status" -eq 0 ] || fail "QEMU exited with $status: $(tail -n 5 "$work/qemu.log")"
grep -q '^RIG-FATAL' "$console" && fail "$(grep '^RIG-FATAL' "$console" | head -n1)"
grep -q '^RIG-END' "$console" ||
    fail "the guest never finished its tests (no boot, or it died): see $console"

# reconnect: the checks of a port that comes back, counted over the programs that have them.
drivers="8250 ftdi_sio cdc_acm rfc2217 rfc2217+tls ch341 cp210x pl2303 usbcause reconnect"
case "$test_args" in
uart_8250*) drivers=8250 ;;
uart_ftdi*) drivers=ftdi_sio ;;
uart_acm*) drivers=cdc_acm ;;
uart_rfc2217*) drivers="rfc2217 rfc2217+tls" ;;
uart_ch341*) drivers=ch341 ;;
uart_cp210x*) drivers=cp210x ;;
uart_pl2303*) drivers=pl2303 ;;
uart_usbcause*) drivers=usbcause ;;
esac
# A program picked with its reconnect checks: their line too.
case "$test_args" in
uart_ftdi | uart_acm | uart_rfc2217 | uart_ch341 | uart_cp210x | uart_pl2303 | uart_*" reconnect"*)
    drivers="$drivers reconnect"
    ;;
esac
bad=0
for driver in $drivers; do
    line="$(grep "^RIG-SUMMARY $driver " "$console" | tail -n1)"
    if [ -z "$line" ]; then
        echo "$driver: did not run"
        bad=1
        continue
    fi
    passed="$(echo "$line" | sed -n 's/.* passed=\([0-9]*\).*/\1/p')"
    failed="$(echo "$line" | sed -n 's/.* failed=\([0-9]*\).*/\1/p')"
    skipped="$(echo "$line" | sed -n 's/.* skipped=\([0-9]*\).*/\1/p')"
    echo "$driver: $passed passed, $failed failed$([ "${skipped:-0}" -gt 0 ] && echo ", $skipped skipped")"
    { [ "$failed" = 0 ] && [ "$passed" -gt 0 ]; } || bad=1
done
# QEMU's Telnet and socket consoles, from the host (init and cleanup are Qt Test's own rows).
totals="$(grep '^Totals:' "$work/consoles_host.out" | tail -n1)"
passed="$(echo "$totals" | sed -n 's/^Totals: \([0-9]*\) passed.*/\1/p')"
failed="$(echo "$totals" | sed -n 's/.* \([0-9]*\) failed.*/\1/p')"
if [ -z "$passed" ] || [ -z "$failed" ]; then
    echo "qemu consoles (telnet://, unix:): ended with status $consoles_status before its totals" \
        "(see $work/consoles_host.out)"
    bad=1
else
    echo "qemu consoles (telnet://, unix:): $passed passed, $failed failed"
    { [ "$failed" = 0 ] && [ "$consoles_status" = 0 ]; } || {
        grep '^FAIL' "$work/consoles_host.out" | head -n 4
        bad=1
    }
fi
exit "$bad"
