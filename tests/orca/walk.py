#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The keyboard walk of a blind operator under Orca (run.sh starts the servers): each step presses
# keys through xdotool, waits on the speech file until what it must hear is there (or its time is
# up) and for speech to settle, and writes what Orca said to the transcript. Every step runs
# whatever an earlier one missed, so one run tells every step's result.
# Usage: walk.py COMTERM SPEECH_FILE TRANSCRIPT
import os
import re
import subprocess
import sys
import time

import pyatspi

comterm, speech_path, transcript_path = sys.argv[1:4]
failures = []
out = open(transcript_path, "w", encoding="utf-8")


def log(text):
    out.write(text)
    out.flush()


class Speech:
    """What the speech file holds since the last mark."""

    def __init__(self, path):
        self.path = path
        self.pos = 0

    def size(self):
        return os.path.getsize(self.path)

    def mark(self):
        self.pos = self.size()

    def raw(self):
        with open(self.path, "rb") as f:
            f.seek(self.pos)
            return f.read().decode("utf-8", "replace")

    def heard(self):
        # The speech module gets a sentence at a time: one text with single spaces.
        return " ".join(self.raw().split())

    def wait(self, patterns, timeout):
        """Waits until every pattern is heard; returns the seconds that took, or None."""
        start = time.monotonic()
        while True:
            if all(re.search(p, self.heard()) for p in patterns):
                return time.monotonic() - start
            if time.monotonic() - start > timeout:
                return None
            time.sleep(0.05)

    def settle(self, quiet=0.8, longest=4.0):
        """Waits until nothing more has been said for `quiet` seconds."""
        start = time.monotonic()
        size, since = self.size(), time.monotonic()
        while time.monotonic() - start < longest:
            time.sleep(0.05)
            if self.size() != size:
                size, since = self.size(), time.monotonic()
            elif time.monotonic() - since >= quiet:
                return


speech = Speech(speech_path)

# A fixed text read with the spaces that pad it on screen: a line of speech that starts with a
# space and a capital, or a space doubled before Orca's role name.
# The device's answer, said by itself (not the OK button of a box).
REPLY = r"\bOK\b(?! нажимаемая)"

PADDING = [r"(?m)^ [А-ЯЁA-Z]", r"\S  (выпадающий|текст|панель|нажимаемая)"]


def keys(*names, delay=120):
    subprocess.run(["xdotool", "key", "--delay", str(delay), *names], check=True)


def step(name, action, expect=(), forbid=(), timeout=4.0, within=None):
    """Does action, then checks what was heard: every pattern of expect (heard within `within`
    seconds when given) and none of forbid."""
    speech.mark()
    action()
    took = speech.wait(expect, timeout)
    speech.settle()
    raw, heard = speech.raw(), speech.heard()
    missing = [p for p in expect if not re.search(p, heard)]
    present = [p for p in list(forbid) + PADDING if re.search(p, raw if p in PADDING else heard)]
    ok = not missing and not present
    if ok and within is not None and (took is None or took > within):
        ok = False
        missing = [f"heard in {took:.2f} s, more than {within} s"]
    log(f"## {name}: {'ok' if ok else 'FAILED'}\n")
    for line in raw.splitlines():
        log(f"    {line}\n")
    if not ok:
        failures.append(name)
        for p in missing:
            log(f"    !! not heard: {p}\n")
        for p in present:
            log(f"    !! heard: {p}\n")
    return heard


def press(*names):
    return lambda: keys(*names)


def focus_to(label, key="Tab", most=16):
    """Presses key until the control named label is spoken (a step of its own)."""

    def action():
        for _ in range(most):
            speech.mark()
            keys(key)
            if speech.wait([re.escape(label)], 1.5) is not None:
                return
    step(f"{key} to {label}", action, [re.escape(label)])


def has_focus(app, label):
    """Whether the control named label (any role) has the focus."""
    stack = [app]
    while stack:
        obj = stack.pop()
        if obj is None:
            continue
        if obj.name.strip() == label and obj.getState().contains(pyatspi.STATE_FOCUSED):
            return True
        if obj.getRole() not in (pyatspi.ROLE_LIST, pyatspi.ROLE_COMBO_BOX):
            stack.extend(obj.getChildAtIndex(i) for i in range(obj.childCount))
    return False


def reach(app, label, key="Tab", most=30):
    """Where the focus should be already (in a build that puts it there, no key is pressed);
    otherwise key until it is, so the steps after still test what they are for."""
    if has_focus(app, label):
        log(f"## the focus is on {label}: ok\n")
        return
    log(f"## the focus is on {label}: FAILED\n")
    failures.append(f"the focus is on {label}")
    for _ in range(most):
        keys(key)
        time.sleep(0.3)
        if has_focus(app, label):
            return


def set_text(app, label, text):
    """Sets a field's text over the bus, as a screen reader may, leaving the focus alone."""

    def action():
        field = find(app, pyatspi.ROLE_TEXT, label)
        field.queryEditableText().setTextContents(text)
    return action


def find(root, role, name):
    stack = [root]
    while stack:
        obj = stack.pop()
        if obj is None:
            continue
        if obj.getRole() == role and obj.name.strip() == name:
            return obj
        stack.extend(obj.getChildAtIndex(i) for i in range(obj.childCount))
    return None


def application(seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "comterm":
                return app
        time.sleep(0.2)
    return None


def press_over_bus(app, name):
    """Presses a button through its accessible action, which leaves the focus where it is:
    the device answers within one receive poll, sooner than keys could move the focus."""

    def action():
        button = find(app, pyatspi.ROLE_PUSH_BUTTON, name)
        button.queryAction().doAction(0)
    return action


def walk(app):
    step("focus at start", lambda: None, [r"COM-порт", r"COM1"], timeout=10)
    for label, value in [("Скорость, бод", "9600"), ("Формат, бит", r"\b8\b"),
                         ("Стоповые биты", r"\b1\b"), ("Контроль", r"None.*без контроля"),
                         ("Управление потоком", r"None.*RTS выкл")]:
        step(f"Tab to {label}", press("Tab"), [re.escape(label), value])
    step("Shift+Tab back to COM-порт", press(*["shift+Tab"] * 5), [r"COM-порт.*COM1"])
    step("Down on the port list", press("Down"), [r"COM2"], forbid=[r"COM1"])
    step("Up on the port list", press("Up"), [r"COM1"], forbid=[r"COM2"])
    # Orca says nothing of the list opening once the box has no children; the items are heard
    # as they are walked.
    step("the list opened", press("alt+Down"))
    step("Down in the open list", press("Down"), [r"COM2.*Устройства нет"])
    step("Return picks COM2", press("Return"), [r"COM2"])
    focus_to("Соединить")
    step("connect to an absent device", press("space"),
         [r"Ошибка установки связи", r"Программа не может установить связь"])
    step("the box closed", press("Return"), [r"Соединить", r"уведомление.*[Нн]ет соединения"])
    focus_to("COM-порт", "shift+Tab")
    step("Up to COM1", press("Up"), [r"COM1"])
    focus_to("Соединить")
    step("connect to the virtual modem", press("space"),
         [r"Информация на вывод", r"уведомление.*Соединение с портом"],
         forbid=[r"список вкладок"])
    reach(app, "Информация на вывод")
    step("type a line", lambda: subprocess.run(["xdotool", "type", "--delay", "80", r"ATZ\0D"],
                                               check=True))
    focus_to("Передать")
    step("send it: the device's answer", press("space"), [REPLY], forbid=[r"Пустая строка"],
         within=1.5)
    focus_to("Считать", "shift+Tab")
    step("counting switched on", press("space"), [r"\bотмечено"])
    focus_to("Передать")
    step("send again: the answer and the count", press("space"), [REPLY, r"счетчик: 4\b"],
         forbid=[r"Пустая строка"], within=1.5)
    # The next line differs from the first one, which a reader following the log's caret back
    # to the start would read again.
    step("another line, set over the bus", set_text(app, "Информация на вывод", r"AT\0D"))
    focus_to("Протокол обмена", "shift+Tab")
    step("the log focused: another answer", press_over_bus(app, "Передать"),
         [REPLY, r"счетчик: 8\b"], forbid=[r"ATZ", r"Пустая строка"], within=1.5)
    step("the second page", press("ctrl+Tab"), [r"Тест"])
    step("the third page", press("ctrl+Tab"), [r"Доп|Установка выходов"])
    focus_to("DTR")
    step("Down on DTR", press("Down"), [r"\S"])
    focus_to("RTS")
    step("Up on RTS", press("Up"), [r"\S"])
    step("back to the first page", press("ctrl+Tab"), [r"Обмен|Протокол обмена"])
    focus_to("Разъединить", "shift+Tab")
    step("disconnect", press("space"), [r"Соединить", r"уведомление.*[Нн]ет соединения"])
    stream(app)


def stream(app):
    """25,600 bytes a second from COM3: a few words at first, then the rate every few seconds,
    and silence once the operator presses a key, for as long as the stream lasts."""
    focus_to("COM-порт", "shift+Tab")
    step("Down twice to COM3", press("Down", "Down"), [r"COM3"])
    focus_to("Соединить")

    heard = step("connect to a stream, and listen for 8 s",
                 lambda: (keys("space"), time.sleep(8)),
                 [r"уведомление.*Соединение с портом", r"идет прием, байт в секунду: \d+"])
    said = len(re.findall(r"уведомление", heard))
    if said > 6:
        failures.append("the stream said more than 6 things in 8 s")
        log(f"    !! {said} notifications in 8 s\n")
    # Tab is the operator's act: it is heard, the stream no more.
    step("a key during the stream, then 7 s", lambda: (keys("Tab"), time.sleep(7)), [r"\S"],
         forbid=[r"идет прием", r"принято байт"])
    focus_to("Разъединить", "shift+Tab")
    step("disconnect from the stream", press("space"), [r"Соединить"])


def main():
    program = subprocess.Popen([comterm])
    try:
        app = application(30)
        if app is None:
            print("orca check: the window never showed on the accessibility bus")
            return 1
        walk(app)
    finally:
        program.terminate()
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
    log(f"\n{len(failures)} steps failed\n")
    for f in failures:
        print("FAILED:", f)
    print(f"orca check: {len(failures)} steps failed; transcript in {transcript_path}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
