#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The window runs natively on Wayland: a headless Weston of the test's own (its own runtime
# folder and socket, CPU rendering, screenshots allowed), the built program started on it with
# Qt's wayland platform, and the window seen twice: the client's protocol log shows a buffer
# committed to the toplevel after the compositor configured it, and Weston's screenshot shows
# the window's white log and report boxes where, before, there was only the desktop.
# Exit 77 (skipped) when Weston or Qt's wayland plugin is missing.
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

QT_WAYLAND_PLUGIN = "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so"
# The log and report boxes are white: together over 60,000 pixels of it at the window's size.
LEAST_WHITE_PIXELS = 40000


def png_pixels(path):
    """(width, height, rows of RGBA bytes) of an 8-bit RGB or RGBA, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"PNG of depth {depth}, colour type {colour}, interlace {interlace}")
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                guess = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                row[i] = (row[i] + guess) & 0xFF
        rows.append(bytes(row))
        previous = row
    return width, height, channels, rows


def white_pixels(path):
    width, _, channels, rows = png_pixels(path)
    white = b"\xff\xff\xff"
    return sum(1 for row in rows for x in range(width)
               if row[x * channels:x * channels + 3] == white)


def screenshot(env, folder):
    """A fresh screenshot of the whole output, or None."""
    for name in os.listdir(folder):
        if name.startswith("wayland-screenshot"):
            os.remove(os.path.join(folder, name))
    subprocess.run(["weston-screenshooter"], env=env, cwd=folder, timeout=10,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shots = [n for n in os.listdir(folder) if n.startswith("wayland-screenshot")]
    return os.path.join(folder, shots[0]) if shots else None


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def mapped(log_path):
    """The client acked a configure of its toplevel and then committed a buffer."""
    try:
        with open(log_path, errors="replace") as f:
            log = f.read()
    except OSError:
        return False
    acked = log.find(".ack_configure(")
    return acked >= 0 and ".attach(wl_buffer@" in log[acked:] and ".commit()" in log[acked:]


def main():
    comterm = sys.argv[1]
    for tool in ("weston", "weston-screenshooter"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is missing (scripts/install-deps.sh installs weston)")
            return 77
    if not os.path.exists(QT_WAYLAND_PLUGIN):
        print("skipped: Qt's wayland platform is missing (scripts/install-deps.sh installs "
              "qt6-wayland)")
        return 77

    with tempfile.TemporaryDirectory() as tmp:
        runtime = os.path.join(tmp, "run")
        os.mkdir(runtime, 0o700)
        for sub in ("config", "by-id", "lock"):
            os.mkdir(os.path.join(tmp, sub))
        socket = f"comterm-test-{os.getpid()}"
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=socket,
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                   COMTERM_SERIAL_BY_ID=os.path.join(tmp, "by-id"),
                   COMTERM_LOCK_DIR=os.path.join(tmp, "lock"))
        # --debug lets a client take screenshots; the desktop shell draws a desktop to tell the
        # window from.
        weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={socket}", "--use-pixman",
             "--width=1024", "--height=768", "--no-config", "--idle-time=0", "--debug",
             f"--log={os.path.join(tmp, 'weston.log')}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        program = None
        try:
            if not wait_for(lambda: os.path.exists(os.path.join(runtime, socket)), 10):
                print("Weston did not start")
                return 1
            # The desktop is up once the shell has painted something but the window's white.
            before = None
            for _ in range(20):
                before = screenshot(env, tmp)
                if before:
                    break
                time.sleep(0.2)
            if not before:
                print("no screenshot of the bare desktop")
                return 1
            white_before = white_pixels(before)

            client_log = os.path.join(tmp, "client.log")
            with open(client_log, "w") as log:
                program = subprocess.Popen(
                    [comterm], env=dict(env, QT_QPA_PLATFORM="wayland", WAYLAND_DEBUG="1"),
                    stdout=log, stderr=log)
            if not wait_for(lambda: mapped(client_log) or program.poll() is not None, 15):
                print("the window was never mapped")
                return 1
            if program.poll() is not None:
                print(f"comterm ended with {program.returncode} before its window was mapped")
                return 1

            white_after = 0
            for _ in range(20):
                shot = screenshot(env, tmp)
                white_after = white_pixels(shot) if shot else 0
                if white_after - white_before >= LEAST_WHITE_PIXELS:
                    break
                time.sleep(0.2)
            print(f"white pixels: {white_before} on the bare desktop, {white_after} with the "
                  f"window")
            if white_after - white_before < LEAST_WHITE_PIXELS:
                print("the screenshot does not show the window")
                if os.environ.get("COMTERM_TEST_SHOTS") and shot:
                    shutil.copy(shot, os.environ["COMTERM_TEST_SHOTS"])
                return 1
            if os.environ.get("COMTERM_TEST_SHOTS"):
                shutil.copy(shot, os.path.join(os.environ["COMTERM_TEST_SHOTS"], "wayland.png"))
            print("the window runs natively under Weston and shows")
            return 0
        finally:
            for p in (program, weston):
                if p and p.poll() is None:
                    p.terminate()
                    try:
                        p.wait(10)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()


if __name__ == "__main__":
    sys.exit(main())
