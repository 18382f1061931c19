#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Second stage in the guest, run from the host's tree: sets up the guest's own /dev, /proc and
# /tmp, loads the USB serial drivers and the USB gadget stack, runs each in-guest test program
# and reports a summary line per driver on the console, then powers the guest off.
# It mounts over /proc, /sys and /dev and powers the machine off: only ever as the rig
# guest's first process, never by hand on a real machine.
[ "$$" -eq 1 ] || { echo "guest.sh: runs only as the first process of the rig's guest" >&2; exit 1; }
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts

build=
args=
for arg in $(cat /proc/cmdline); do
    case "$arg" in
    comterm.build=*) build="${arg#comterm.build=}" ;;
    comterm.args=*) args="$(echo "${arg#comterm.args=}" | tr , ' ')" ;;
    esac
done

# Fresh folders of the guest's own, except the one the build tree lives in (a clone in /tmp):
# that one keeps the overlay's view, the host's files under a writable layer of the guest's.
for d in /tmp /run /var/tmp; do
    case "$build/" in
    "$d"/*) ;;
    *) mount -t tmpfs tmpfs "$d" ;;
    esac
done
mkdir -p /run/lock

finish() {
    echo "RIG-END"
    sync
    echo o >/proc/sysrq-trigger
    sleep 30
}

echo "RIG-BEGIN"
if [ -z "$build" ] || [ ! -d "$build" ]; then
    echo "RIG-FATAL no build tree '$build' in the guest"
    finish
fi

# The adapter's drivers; the 8250 is built into the kernel.
for m in xhci_pci usbserial ftdi_sio; do
    modprobe "$m" || echo "RIG-FATAL cannot load $m"
done

# The CDC-ACM board: the kernel's gadget stack on a dummy USB bus (dummy_hcd is both the bus's
# host controller and its device controller), an ACM function that uart_acm makes in configfs,
# cdc_acm on the host side, and usbmon to see what the host asks of the board.
for m in libcomposite usb_f_acm cdc_acm usbmon; do
    modprobe "$m" || echo "RIG-FATAL cannot load $m"
done
# The USB serial chips most boards carry (CH340, CP2102, PL2303): FunctionFS functions that the
# chip programs answer, each on a dummy bus of its own (the ACM board keeps the first), and
# their real drivers on the host side. Two buses for each kind of chip, for two identical
# boards at once, and two for what the system does to an adapter (uart_usbcause).
modprobe dummy_hcd num=9 || echo "RIG-FATAL cannot load dummy_hcd"
for m in usb_f_fs ch341 cp210x pl2303; do
    modprobe "$m" || echo "RIG-FATAL cannot load $m"
done
mount -t configfs configfs /sys/kernel/config
mount -t debugfs debugfs /sys/kernel/debug

# QEMU serves the 16550s at 0x3E8 (ttyS2) and 0x2E8 (ttyS3) as consoles of its own, a Telnet
# server on the host's loopback and a Unix socket: a shell on each answers the host's
# consoles_host. Started from a subshell, so the final wait does not wait for them.
for t in ttyS2 ttyS3; do
    stty -F "/dev/$t" 115200 -echo clocal || echo "RIG-NOTE cannot set up /dev/$t"
    (sh <"/dev/$t" >"/dev/$t" 2>&1 &)
done

export HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/runtime QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# One program per driver; Qt Test's totals line gives the counts. A program that dies before
# printing it counts as a failure.
run() {
    driver="$1"
    prog="$2"
    out="/tmp/$prog.out"
    # Output goes to the console as it comes, so a hang shows where it happened.
    # shellcheck disable=SC2086
    { timeout --kill-after=5 200 "$build/tests/uart/$prog" $args 2>&1; echo $? >"$out.status"; } |
        tee "$out" &
    pipeline=$!
    waited=0
    while [ ! -e "$out.status" ] && [ "$waited" -lt 220 ]; do
        sleep 1
        waited=$((waited + 1))
    done
    if [ ! -e "$out.status" ]; then
        # Stuck where no signal reaches it: in the kernel. Show the blocked tasks.
        echo "RIG-NOTE $prog is stuck; blocked tasks and the kernel's last words:"
        echo w >/proc/sysrq-trigger
        dmesg | tail -n 60
        echo 255 >"$out.status"
    else
        wait "$pipeline" # tee has written all of it
    fi
    status="$(cat "$out.status")"
    totals="$(grep '^Totals:' "$out" | tail -n1)"
    passed="$(echo "$totals" | sed -n 's/^Totals: \([0-9]*\) passed.*/\1/p')"
    failed="$(echo "$totals" | sed -n 's/.* \([0-9]*\) failed.*/\1/p')"
    skipped="$(echo "$totals" | sed -n 's/.* \([0-9]*\) skipped.*/\1/p')"
    if [ -z "$passed" ] || [ -z "$failed" ]; then
        echo "RIG-NOTE $prog ended with status $status before its totals"
        passed="${passed:-0}"
        failed=$((${failed:-0} + 1))
    elif [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
        failed=1
    fi
    echo "RIG-SUMMARY $driver passed=$passed failed=$failed skipped=${skipped:-0}"
}

# "uart_8250 lineControl" on the host's command line runs one program with its own arguments.
only=
case "$args" in
uart_8250* | uart_ftdi* | uart_acm* | uart_rfc2217* | uart_ch341* | uart_cp210x* | uart_pl2303* | \
    uart_usbcause*)
    only="${args%% *}"
    args="$(echo "$args" | sed 's/^[^ ]* *//')"
    ;;
esac
[ -z "$only" ] || [ "$only" = uart_8250 ] && run 8250 uart_8250
[ -z "$only" ] || [ "$only" = uart_ftdi ] && run ftdi_sio uart_ftdi
[ -z "$only" ] || [ "$only" = uart_acm ] && run cdc_acm uart_acm
# The program starts its own ser2net on ttyS1; it listens on the guest's loopback only. The
# guest has no network card: a second loopback address lets name lookups that want a
# configured IPv4 address (AI_ADDRCONFIG, as ser2net's) resolve 127.0.0.1.
if [ -z "$only" ] || [ "$only" = uart_rfc2217 ]; then
    ip link set lo up && ip addr add 127.0.0.2/8 dev lo ||
        echo "RIG-NOTE cannot set up the guest's loopback"
    run rfc2217 uart_rfc2217
    # The same over ser2net's TLS: rfc2217+tls:// with the certificate pinned.
    export COMTERM_RIG_TLS=1
    run rfc2217+tls uart_rfc2217
    unset COMTERM_RIG_TLS
fi
# The chip programs at once, each on buses of its own: most of their time is the receive
# poll's pace and the chips' line rates, not the processor's.
for driver in ch341 cp210x pl2303; do
    [ -z "$only" ] || [ "$only" = "uart_$driver" ] && run "$driver" "uart_$driver" &
done
# On buses of its own, with the others' chips gone, so that only its devices lack a tty.
wait
[ -z "$only" ] || [ "$only" = uart_usbcause ] && run usbcause uart_usbcause
# The checks of a port that comes back (unplugged and plugged again, re-enumerated, replaced),
# whichever driver they ran on, also on a line of their own.
reconnect_passed="$(cat /tmp/uart_*.out 2>/dev/null | grep -c '^PASS   : [A-Za-z0-9_]*::reconnect')"
reconnect_failed="$(cat /tmp/uart_*.out 2>/dev/null | grep -c '^FAIL!  : [A-Za-z0-9_]*::reconnect')"
echo "RIG-SUMMARY reconnect passed=$reconnect_passed failed=$reconnect_failed skipped=0"
finish
