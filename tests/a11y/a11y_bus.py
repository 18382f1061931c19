#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# What a screen reader finds and does over the desktop's accessibility bus, inside a private
# session bus (dbus-run-session) on a virtual X display: edits of the send field and of the
# log (EditableText.SetTextContents, InsertText, DeleteText) that keep out characters without
# a byte in Windows-1251, the lamps' role, the selectors' values and the status's role, and the
# descriptions that tell the two "Очистить" buttons and the DTR and RTS items apart. Qt's bridge builds its answers from the objects it
# finds through the bus, so only this path shows which interface the bus really reaches.
import os
import subprocess
import sys
import time

import pyatspi

APP_NAME = "comterm"
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def children(obj):
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            yield child


def find_all(root, role, name=None):
    found = []
    stack = [root]
    while stack:
        obj = stack.pop(0)
        if obj.getRole() == role and (name is None or obj.name == name):
            found.append(obj)
        stack[0:0] = list(children(obj))  # depth first, in the window's order
    return found


def find(root, role, name):
    found = find_all(root, role, name)
    if len(found) != 1:
        raise LookupError(f"{len(found)} objects of role {role} named {name!r}")
    return found[0]


def application(seconds):
    desktop = pyatspi.Registry.getDesktop(0)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for app in children(desktop):
            if app.name == APP_NAME and find_all(app, pyatspi.ROLE_PUSH_BUTTON, "Передать"):
                return app
        time.sleep(0.05)
    return None


# Each edit starts from the text the previous one left; the code page has Ж, € and ё, and has
# no 中 nor 😀 (one character outside the Basic Multilingual Plane, two UTF-16 units).
EDITS = [
    ("set, code page", lambda e: e.setTextContents("AB"), "AB"),
    ("set, outside", lambda e: e.setTextContents("X中Y"), "AB"),
    ("insert, outside", lambda e: e.insertText(1, "中", 1), "AB"),
    ("insert, outside among code page", lambda e: e.insertText(1, "ё中", 2), "AB"),
    ("insert, astral", lambda e: e.insertText(1, "😀", 1), "AB"),
    ("insert, code page", lambda e: e.insertText(1, "Ж€", 2), "AЖ€B"),
    ("delete", lambda e: e.deleteText(1, 3), "AB"),
    ("set, empty", lambda e: e.setTextContents(""), ""),
]


def check_edits(app):
    for field in ("Информация на вывод", "Протокол обмена"):
        obj = find(app, pyatspi.ROLE_TEXT, field)
        editable, text = obj.queryEditableText(), obj.queryText()
        for what, edit, want in EDITS:
            edit(editable)
            check(f"{field}, {what}", text.getText(0, -1), want)


def check_lamps(app):
    for name in ("передача", "прием"):
        lamp = find(app, pyatspi.ROLE_IMAGE, name)
        check(f"lamp {name}, description", lamp.description, "не горит")


def check_values(app):
    # What Orca reads of a selector: its text; and the status as a notification.
    for name, value in (("COM-порт", "COM1"), ("Скорость, бод", "9600"),
                        ("Управление потоком", "None  (нет, RTS выкл.)")):
        box = find(app, pyatspi.ROLE_COMBO_BOX, name)
        check(f"{name}, children", box.childCount, 0)
        check(f"{name}, value", box.queryText().getText(0, -1), value)
    check("status", find(app, pyatspi.ROLE_NOTIFICATION, "нет соединения").name,
          "нет соединения")


def check_descriptions(app):
    report = find(app, pyatspi.ROLE_PANEL, "Настройки COM-порта")
    exchange = find(app, pyatspi.ROLE_PANEL, "Вид принимаемой информации").parent
    check("report's Очистить",
          find(report, pyatspi.ROLE_PUSH_BUTTON, "Очистить").description,
          "Очищает текущее состояние порта")
    check("log's Очистить", find(exchange, pyatspi.ROLE_PUSH_BUTTON, "Очистить").description,
          "Очищает протокол обмена")
    outputs = find(app, pyatspi.ROLE_PANEL, "Установка выходов")
    selectors = find_all(outputs, pyatspi.ROLE_COMBO_BOX)
    check("line selectors", len(selectors), 2)
    for line, selector in zip(("DTR", "RTS"), selectors):
        items = [(item.name, item.description)
                 for item in find_all(selector, pyatspi.ROLE_LIST_ITEM)]
        check(f"{line} items", [d.split("\n")[0] for _, d in items],
              [f"Линия {line} установлена (активна): на выводе +12 В",
               f"Линия {line} снята (неактивна): на выводе −12 В"])
        # And what the button does to the boards whose reset follows the line.
        check(f"{line} items' boards", [("Arduino Uno" in d and "ESP32 DevKit" in d)
                                        for _, d in items], [True, True])
        check(f"{line} item 0", items[0][0] if items else None, "Выкл. (OFF) +12 V")


def main():
    comterm = sys.argv[1]
    # Qt's bridge waits for the AT-SPI bus to be registered but never starts it; a desktop
    # session starts it at login, here a call does.
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                    "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                   check=True, stdout=subprocess.DEVNULL, timeout=20)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen([comterm], env=env)
    try:
        app = application(20)
        if app is None:
            print("the window never showed on the accessibility bus")
            return 1
        for part in (check_edits, check_lamps, check_values, check_descriptions):
            try:
                part(app)
            except (LookupError, IndexError) as e:
                failures.append(f"{part.__name__}: {e}")
    finally:
        program.terminate()
        program.wait(10)
    for f in failures:
        print("FAIL", f)
    print(f"{len(EDITS) * 2} edits, lamps and descriptions checked; {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
