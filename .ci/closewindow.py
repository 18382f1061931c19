#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Waits for a mapped top-level window of the given X class on $DISPLAY and closes it as a window
# manager's close button does (WM_DELETE_WINDOW), so the program ends as it would for a user.
# Usage: closewindow.py CLASS [SECONDS]; exits 1 if no such window came in time.
import sys
import time

from Xlib import X, display, protocol


def windows(d, wanted):
    for w in d.screen().root.query_tree().children:
        try:
            cls = w.get_wm_class()
            if cls and wanted in cls and w.get_attributes().map_state == X.IsViewable:
                yield w
        except Exception:  # a window gone while we look
            continue


def main():
    wanted = sys.argv[1]
    deadline = time.monotonic() + float(sys.argv[2] if len(sys.argv) > 2 else 60)
    d = display.Display()
    while time.monotonic() < deadline:
        found = list(windows(d, wanted))
        if found:
            w = found[0]
            title = w.get_full_text_property(d.intern_atom("_NET_WM_NAME"),
                                             d.intern_atom("UTF8_STRING"))
            print(f"closewindow: the {wanted} window 0x{w.id:x} is up: {title}")
            time.sleep(1)  # let it finish its first paint
            protocols = d.intern_atom("WM_PROTOCOLS")
            delete = d.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            w.send_event(event)
            d.flush()
            return 0
        time.sleep(0.2)
    print(f"closewindow: no {wanted} window within the time", file=sys.stderr)
    return 1


sys.exit(main())
