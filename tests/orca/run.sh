#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a blind operator hears: the built program under Orca, driven by keyboard alone. Every
# server is a private one started here and ended on the way out: an X server (Xvfb) with
# openbox as window manager (without one, focus never comes back to the window after a message
# box), a session bus with the AT-SPI bus, a speech-dispatcher whose only output module appends
# the text it is given to a file, and Orca itself, started from its Python package (the `orca`
# launcher kills every orca process of the user with --replace, and refuses to start beside
# one without it). walk.py presses the keys and checks what was said after each step, and what
# Orca showed in braille (its braille log, no device needed).
# With --realtime, speech-dispatcher speaks through its espeak-ng module into the null sink of a
# private PulseAudio, which plays in real time (ALSA's null device does not pace), and the walk
# reads speech-dispatcher's own log for what was said and when each message began and ended.
# Usage: run.sh BUILD_DIR [TRANSCRIPT] [--realtime]
set -euo pipefail
build=$(cd "$1" && pwd)
transcript=${2:-$build/orca-transcript.txt}
realtime=
[ "${3:-}" = --realtime ] && realtime=1
here=$(cd "$(dirname "$0")" && pwd)
comterm=$build/ui/comterm
device=$build/tools/virtualdevice
for exe in "$comterm" "$device"; do
    [ -x "$exe" ] || { echo "orca check: $exe is missing; build first" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/comterm-orca.XXXXXX")
pids=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        wait "${pids[i]}" 2>/dev/null || true
    done
    [ -n "${ORCA_CHECK_KEEP:-}" ] && echo "orca check: kept $tmp" || rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to $2 seconds for the file $1 to exist and not be empty.
wait_for_file() {
    local n=$(($2 * 10))
    while [ ! -s "$1" ] && [ "$n" -gt 0 ]; do
        sleep 0.1
        n=$((n - 1))
    done
    [ -s "$1" ] || { echo "orca check: $1 never appeared" >&2; exit 1; }
}

mkdir -p "$tmp/home" "$tmp/config/comterm/ports" "$tmp/by-id" "$tmp/lock" "$tmp/speechd/modules"
mkdir -m 700 "$tmp/run"
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME=$tmp/config \
    XDG_DATA_HOME=$tmp/home/.local/share XDG_CACHE_HOME=$tmp/home/.cache \
    COMTERM_SERIAL_BY_ID=$tmp/by-id COMTERM_LOCK_DIR=$tmp/lock
# Orca's messages and role names in Russian, as the window's own texts (Python's gettext reads
# LANGUAGE whatever the C library's locale).
export LANG=C.UTF-8 LANGUAGE=ru LC_ALL=C.UTF-8
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY SESSION_MANAGER

# The X server picks a free display number itself and says which.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" \
    >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
wait_for_file "$tmp/display" 10
export DISPLAY=:$(cat "$tmp/display")

dbus-daemon --session --nofork --print-address=3 3>"$tmp/bus" >"$tmp/dbus.log" 2>&1 &
pids+=($!)
wait_for_file "$tmp/bus" 10
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$tmp/bus")
export DBUS_SESSION_BUS_ADDRESS

# The AT-SPI bus, which a desktop session starts at login; its registry is started on demand.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$tmp/atspi.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.1
done
# What a desktop with accessibility switched on says to every toolkit: Qt's bridge starts only
# then.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
    variant:boolean:true >/dev/null

openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
pids+=($!)

# speech-dispatcher: its own configuration, socket and log folder. For the capture, the generic
# module runs a shell command per message, which appends the text and a newline to the speech
# file; in real time, espeak-ng plays each message into PulseAudio's null sink, and the log at
# level 5 records each message as it is queued, handed to the module, begun and ended or stopped.
speech=$tmp/speech.txt
: >"$speech"
if [ -n "$realtime" ]; then
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        --log-target=file:"$tmp/pulseaudio.log" -L "module-null-sink sink_name=speech" \
        -L "module-native-protocol-unix socket=$tmp/pulse.sock auth-anonymous=1" \
        >"$tmp/pulseaudio.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        [ -S "$tmp/pulse.sock" ] && break
        sleep 0.1
    done
    export PULSE_SERVER=unix:$tmp/pulse.sock
    cat >"$tmp/speechd/speechd.conf" <<CONF
LogLevel 5
LogDir "$tmp"
DefaultVolume 100
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
DefaultLanguage "ru"
AudioOutputMethod "pulse"
AudioPulseServer "unix:$tmp/pulse.sock"
CONF
    : >"$tmp/speechd/modules/espeak-ng.conf"
    export WALK_SPEECHD_LOG=$tmp/speech-dispatcher.log
else
    cat >"$tmp/speechd/speechd.conf" <<CONF
LogLevel 3
LogDir "$tmp"
DefaultVolume 100
AddModule "capture" "sd_generic" "capture.conf"
DefaultModule capture
DefaultLanguage "ru"
AudioOutputMethod "alsa"
AudioALSADevice "default"
CONF
    # The module opens a sound device before it runs its command: ALSA's null device, in the
    # private home.
    printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"
    cat >"$tmp/speechd/modules/capture.conf" <<CONF
GenericExecuteSynth "printf '%s\\\\n' \\'\$DATA\\' >> $speech"
GenericLanguage "ru" "ru" "utf-8"
GenericLanguage "en" "en" "utf-8"
AddVoice "ru" "male1" "ru"
AddVoice "en" "male1" "en"
DefaultVoice "ru"
GenericMaxChunkLength 10000
CONF
fi
speech-dispatcher --run-single --timeout 0 --communication-method unix_socket \
    --socket-path "$tmp/speechd.sock" --config-dir "$tmp/speechd" \
    --module-dir /usr/lib/speech-dispatcher-modules --log-dir "$tmp" \
    --pid-file "$tmp/speechd.pid" >"$tmp/speechd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -S "$tmp/speechd.sock" ] && break
    sleep 0.1
done
export SPEECHD_ADDRESS=unix_socket:$tmp/speechd.sock

# Orca's settings: speech through speech-dispatcher, no key echo (the walk's keys would bury
# what the window says), and a Russian voice, as on a Russian desktop (Orca takes the voice's
# language from the locale, which is C here: an English voice spells Cyrillic out letter by
# letter, five times as long).
mkdir -p "$XDG_DATA_HOME/orca"
cat >"$XDG_DATA_HOME/orca/user-settings.conf" <<CONF
{
  "general": {"enableSpeech": true, "speechServerFactory": "orca.speechdispatcherfactory",
              "enableKeyEcho": false, "enableEchoByCharacter": false,
              "enableEchoByWord": false, "enableSound": false, "firstStart": false,
              "startingProfile": ["Default", "default"], "activeProfile": ["Default", "default"],
              "voices": {"default": {"family": {"lang": "ru", "dialect": ""}},
                         "uppercase": {"average-pitch": 7.0}, "hyperlink": {}, "system": {}}},
  "profiles": {"default": {"profile": ["Default", "default"]}},
  "pronunciations": {}, "keybindings": {}
}
CONF
export WALK_BRAILLE=$tmp/braille.txt
/usr/bin/python3 - "$XDG_DATA_HOME/orca" "$WALK_BRAILLE" >"$tmp/orca.log" 2>&1 <<'PY' &
import logging, os, sys
prefs, braille = sys.argv[1:3]
sys.argv = ["orca"]
from orca import debug, orca
# Orca logs every line it shows on a braille display, with or without one.
handler = logging.FileHandler(braille, encoding="utf-8")
handler.setFormatter(logging.Formatter("%(message)s"))
logging.getLogger("braille").addHandler(handler)
if os.environ.get("ORCA_CHECK_KEEP"):
    debug.debugLevel = debug.LEVEL_ALL
    debug.debugFile = open(prefs + "/../../../../orca-debug.log", "w")
manager = orca.getSettingsManager()
manager.activate(prefs)
sys.path.insert(0, manager.getPrefsDir())
sys.exit(orca.main())
PY
pids+=($!)

# The virtual modem on a pseudo-terminal is COM1, a device streaming 25,600 bytes a second is
# COM3; COM2 leads to no device at all, nor does any other item but COM4, which the walk links
# to a device it plays itself, so nothing on the walk can reach the machine's own ports.
for n in 2 $(seq 4 16); do
    ln -s "$tmp/no-device-$n" "$tmp/config/comterm/ports/COM$n"
done
"$device" stream 25600 --link "$tmp/config/comterm/ports/COM3" </dev/null >"$tmp/stream.out" 2>&1 &
pids+=($!)
wait_for_file "$tmp/stream.out" 10
coproc DEVICE { exec "$device" modem --link "$tmp/config/comterm/ports/COM1"; }
pids+=("$DEVICE_PID")
read -r -t 10 _ <&"${DEVICE[0]}" || { echo "orca check: the virtual device did not start" >&2; exit 1; }

status=0
WALK_PORTS=$tmp/config/comterm/ports QT_QPA_PLATFORM=xcb /usr/bin/python3 "$here/walk.py" "$comterm" "$speech" "$transcript" \
    {DEVICE[0]}<&- {DEVICE[1]}>&- || status=$?
if [ "$status" -ne 0 ]; then
    echo "orca check: Orca's log ends:"
    tail -n 20 "$tmp/orca.log"
fi
exit "$status"
