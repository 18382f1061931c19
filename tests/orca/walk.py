#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The keyboard walk of a blind operator under Orca (run.sh starts the servers): each step presses
# keys through xdotool, waits until what it must hear was said (or its time is up) and for speech
# to settle, and writes what Orca said, and showed in braille, to the transcript. Every step runs
# whatever an earlier one missed, so one run tells every step's result.
# What was said comes from the capturing module's file, or in the run in real time from
# speech-dispatcher's own log, which also has when each message began and ended (or stopped).
# Usage: walk.py COMTERM SPEECH_FILE TRANSCRIPT
# Environment: WALK_SPEECHD_LOG (the run in real time), WALK_BRAILLE (Orca's braille log),
# WALK_PORTS (the ports folder, where the walk links a device of its own as COM4).
import calendar
import os
import random
import re
import subprocess
import sys
import time
import tty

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


class LoggedSpeech(Speech):
    """What speech-dispatcher was given since the last mark, read from its log at LogLevel 5,
    with each message's start and end as it played into the null sink."""

    # Offsets are in bytes, as the file's, whatever the text.
    ENTRY = re.compile(rb"^\[(\w{3} \w{3} +\d+ [\d:]+ \d{4}) : (\d+)\] speechd: +(.*?)"
                       rb"(?=^\[\w{3} \w{3} |\Z)", re.S | re.M)
    # What each entry that matters begins with; the log has many more.
    KEPT = (b"Queueing message |", b"Incoming text: |",
            b"Event from output module while speaking: |70")

    def __init__(self, path):
        super().__init__(path)
        self.parsed = []  # (offset, time, body) of the entries read so far
        self.read_to = 0

    def entries(self):
        # Read on from where the last call stopped, up to the last whole entry.
        with open(self.path, "rb") as f:
            f.seek(self.read_to)
            data = f.read()
        end = data.rfind(b"\n[")
        if end > 0:
            for m in self.ENTRY.finditer(data[:end + 1]):
                if m.group(3).startswith(self.KEPT):
                    stamp = calendar.timegm(time.strptime(" ".join(m.group(1).decode().split()),
                                                          "%a %b %d %H:%M:%S %Y"))
                    self.parsed.append((self.read_to + m.start(),
                                        stamp + int(m.group(2)) / 1e6,
                                        m.group(3).decode("utf-8", "replace")))
            self.read_to += end + 1
        return [(stamp, body) for offset, stamp, body in self.parsed if offset >= self.pos]

    @staticmethod
    def plain(text):
        return re.sub(r"<[^>]*>", "", text)

    def messages(self):
        """Each message spoken since the mark: its text, start, end and whether it was stopped."""
        said, current = [], None
        for stamp, body in self.entries():
            if body.startswith("Incoming text: |"):
                text = self.plain(body[len("Incoming text: |"):].rsplit("|", 1)[0])
                current = {"text": text, "start": stamp, "end": None, "stopped": False}
                said.append(current)
            elif not current or current["end"] is not None:
                continue  # a stop after the end: the next key's, with nothing playing
            elif "Event from output module while speaking: |702 END" in body:
                current["end"] = stamp
            elif "Event from output module while speaking: |703 STOP" in body:
                current["end"], current["stopped"] = stamp, True
        return said

    def raw(self):
        # What Orca asked to be said, a message a line, whether or not it was played.
        out = []
        for _, body in self.entries():
            if body.startswith("Queueing message |"):
                out.append(self.plain(
                    body[len("Queueing message |"):].rsplit("| with priority", 1)[0]))
        return "\n".join(out) + ("\n" if out else "")

    def settle(self, quiet=0.8, longest=4.0):
        """Waits until nothing more has been given to speech for `quiet` seconds (the log
        itself grows all the time a message plays)."""
        start = time.monotonic()
        count, since = len(self.raw()), time.monotonic()
        while time.monotonic() - start < longest:
            time.sleep(0.05)
            if len(self.raw()) != count:
                count, since = len(self.raw()), time.monotonic()
            elif time.monotonic() - since >= quiet:
                return

    def idle(self, longest=20.0):
        """Waits until every message given so far has been played or stopped."""
        start = time.monotonic()
        while time.monotonic() - start < longest:
            said = self.messages()
            if not said or said[-1]["end"] is not None:
                queued = len(self.raw().splitlines())
                # speech-dispatcher takes up to half a second to begin the next message.
                time.sleep(1.0)
                if len(self.raw().splitlines()) == queued and (
                        not self.messages() or self.messages()[-1]["end"] is not None):
                    return
            time.sleep(0.1)


class Braille:
    """The lines Orca showed on its braille display since the last mark (no device needed)."""

    def __init__(self, path):
        self.path = path
        self.pos = 0

    def mark(self):
        self.pos = os.path.getsize(self.path) if self.path and os.path.exists(self.path) else 0

    def lines(self):
        if not self.path or not os.path.exists(self.path):
            return []
        with open(self.path, "rb") as f:
            f.seek(self.pos)
            text = f.read().decode("utf-8", "replace")
        # A line may hold line breaks of its own; the viewport's line follows each.
        return [" ".join(line.split()) for line in
                re.findall(r"BRAILLE LINE:  '(.*?)'\n +VISIBLE:", text, re.S)]


realtime = bool(os.environ.get("WALK_SPEECHD_LOG"))
speech = LoggedSpeech(os.environ["WALK_SPEECHD_LOG"]) if realtime else Speech(speech_path)
braille = Braille(os.environ.get("WALK_BRAILLE"))

# A fixed text read with the spaces that pad it on screen: a line of speech that starts with a
# space and a capital, or a space doubled before Orca's role name.
# The device's answer, said by itself (not the OK button of a box).
REPLY = r"\bOK\b(?! нажимаемая)"

PADDING = [r"(?m)^ [А-ЯЁA-Z]", r"\S  (выпадающий|текст|панель|нажимаемая)"]


def keys(*names, delay=120):
    subprocess.run(["xdotool", "key", "--delay", str(delay), *names], check=True)


def step(name, action, expect=(), forbid=(), timeout=4.0, within=None, shown=(), whole=None,
         quiet=0.8, first=False):
    """Does action, then checks what was heard: every pattern of expect (heard within `within`
    seconds when given) and none of forbid, and every pattern of shown among the braille lines.
    In the run in real time, `whole` is a pattern whose message must have been played to its end
    within `within` seconds of the action (instead of only given to speech by then)."""
    if realtime and not first:
        speech.idle()
    if not first:
        speech.mark()
        braille.mark()
    began = time.time()
    action()
    took = speech.wait(expect, timeout)
    speech.settle(quiet=quiet)
    raw, heard = speech.raw(), speech.heard()
    missing = [p for p in expect if not re.search(p, heard)]
    present = [p for p in list(forbid) + PADDING if re.search(p, raw if p in PADDING else heard)]
    lines = braille.lines()
    missing += [f"braille: {p}" for p in shown if not any(re.search(p, line) for line in lines)]
    ok = not missing and not present
    if ok and within is not None and realtime and whole is not None:
        speech.idle()
        said = [m for m in speech.messages() if re.search(whole, " ".join(m["text"].split()))]
        if not said or said[0]["end"] is None or said[0]["stopped"]:
            ok, missing = False, [f"{whole} not played whole"]
        else:
            ended = said[0]["end"] - began
            log(f"    (timing) {whole}: began {said[0]['start'] - began:.2f} s, ended {ended:.2f} s "
                f"after the action; target {within} s: {'met' if ended <= within else 'NOT met'}\n")
            # The figure is the measure; the check catches what the fault made of it (a reply
            # read out symbol by symbol took 5.5 s), on however loaded a machine.
            if ended > 2 * within:
                ok = False
                missing = [f"{whole} ended more than {2 * within} s after the action"]
    elif ok and within is not None and (took is None or took > within):
        ok = False
        missing = [f"heard in {took:.2f} s, more than {within} s"]
    log(f"## {name}: {'ok' if ok else 'FAILED'}\n")
    for line in raw.splitlines():
        log(f"    {line}\n")
    for line in lines:
        log(f"    [braille] {line}\n")
    if not ok:
        failures.append(name)
        for p in missing:
            log(f"    !! not heard: {p}\n")
        for p in present:
            log(f"    !! heard: {p}\n")
    return heard


class PtyDevice:
    """A device the walk plays itself, on a pseudo-terminal linked as a COM port: it sends what
    a step needs when the step needs it, and is lost when the walk closes its end."""

    def __init__(self, link):
        self.master, slave = os.openpty()
        tty.setraw(slave)
        name = os.ttyname(slave)
        os.close(slave)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(name, link)

    def write(self, data):
        os.write(self.master, data)

    def close(self):
        os.close(self.master)


# A device's help screen: 20 lines, 800 bytes in the code page, which the log shows with a
# marker for each CR and LF.
HELP = [f"AT+C{i:02d}  команда {i:02d}: справка по модулю"[:36].ljust(36, ".") + f" {i:02d}"
        for i in range(20)]
HELP_BYTES = "".join(line + "\r\n" for line in HELP).encode("cp1251")


def words(line):
    """A pattern of line as heard: its words with any space between them."""
    return r"\s+".join(map(re.escape, line.split()))


def press(*names):
    return lambda: keys(*names)


def focus_to(label, key="Tab", most=16, pattern=None):
    """Presses key until the control named label (or what pattern matches) is spoken (a step of
    its own)."""
    pattern = pattern or re.escape(label)

    def action():
        for _ in range(most):
            speech.mark()
            keys(key)
            if speech.wait([pattern], 1.5) is not None:
                return
    step(f"{key} to {label}", action, [pattern])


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
    step("focus at start", lambda: None, [r"COM-порт", r"COM1"], timeout=10, first=True)
    for label, value in [("Скорость, бод", "9600"), ("Формат, бит", r"\b8\b"),
                         ("Стоповые биты", r"\b1\b"), ("Контроль", r"None.*без контроля"),
                         ("Управление потоком", r"None.*RTS выкл")]:
        step(f"Tab to {label}", press("Tab"), [re.escape(label), value])
    step("Shift+Tab back to COM-порт", press(*["shift+Tab"] * 5), [r"COM-порт.*COM1"])
    step("Down on the port list", press("Down"), [r"COM2"], forbid=[r"COM1"])
    step("Up on the port list", press("Up"), [r"COM1"], forbid=[r"COM2"])
    # The box has no children for Orca to count: the program says the list's size.
    step("the list opened, and its size", press("alt+Down"), [r"список открыт, пунктов: 16"])
    step("Down in the open list", press("Down"), [r"COM2.*Устройства нет"])
    step("Return picks COM2", press("Return"), [r"COM2"])
    focus_to("Соединить")
    step("connect to an absent device: the box as an alert", press("space"),
         [r"тревога Ошибка установки связи", r"Программа не может установить связь"])
    step("the box closed", press("Return"), [r"Соединить", r"уведомление.*[Нн]ет соединения"],
         forbid=[r"Программа не может", r"\\\\"])
    focus_to("COM-порт", "shift+Tab")
    step("Up to COM1", press("Up"), [r"COM1"])
    focus_to("Соединить")
    step("connect to the virtual modem", press("space"),
         [r"Информация на вывод", r"уведомление.*Соединение с портом COM1"],
         forbid=[r"список вкладок", r"\\\\"], shown=[r"Соединение с портом COM1"])
    reach(app, "Информация на вывод")
    step("type a line", lambda: subprocess.run(["xdotool", "type", "--delay", "80", r"ATZ\0D"],
                                               check=True))
    focus_to("Передать")
    step("send it: the device's answer", press("space"), [REPLY],
         forbid=[r"Пустая строка", r"квадратная", r"\[\.\]"], within=1.5, whole=REPLY,
         shown=[r"^OK$"])
    focus_to("Считать", "shift+Tab")
    step("counting switched on", press("space"), [r"\bотмечено"])
    focus_to("Передать")
    step("send again: the answer and the count", press("space"), [REPLY, r"счетчик: 4\b"],
         forbid=[r"Пустая строка", r"квадратная"], within=1.5, whole=REPLY,
         shown=[r"^OK, счетчик: 4$"])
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
    step("Tab to the DTR button", press("Tab"), [r"DTR.*нажимаемая кнопка"])
    # The button disables itself; the focus goes back to the line's selector, not to the next
    # control.
    step("DTR applied: the line's new state", press("space"),
         [r"DTR (снята|установлена)", r"DTR редактируемое поле со списком"],
         forbid=[r"RTS редактируемое"], shown=[r"DTR (снята|установлена)"])
    focus_to("RTS")
    step("Up on RTS", press("Up"), [r"\S"])
    step("back to the first page", press("ctrl+Tab"), [r"Обмен|Протокол обмена"])
    focus_to("Разъединить", "shift+Tab")
    step("disconnect", press("space"), [r"Соединить", r"уведомление.*[Нн]ет соединения"])
    if not realtime:
        # The stream's rate is told every few seconds: in real time, speech never settles.
        stream(app)
    scripted(app)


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


def loss_behind_replies(device):
    """A reply that takes seconds to say, three more behind it, then the device lost: the loss
    box is heard at once, the replies behind the first dropped."""
    lost = {}

    def action():
        device.write(b"+CREG: 0,1\r\n+CSQ: 17,99\r\n+COPS: 0,0,MTS RUS,7\r\n")
        for _ in range(3):
            time.sleep(0.4)
            device.write(b"RING\r\n")
        time.sleep(0.3)
        lost["at"] = time.time()
        device.close()

    step("a loss behind a backlog of replies", action,
         [r"Потеря связи", r"Программа потеряла связь"], timeout=8, quiet=1.5)
    if realtime:
        # Until the box's words have played (or have been cut off).
        deadline = time.monotonic() + 20
        while True:
            said = speech.messages()
            box = [m for m in said if "Программа потеряла связь" in m["text"]]
            if (box and box[-1]["end"] is not None) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        told = [m for m in said if re.search(r"Нет соединения|Потеря связи", m["text"])]
        # Where the window took the loss in: Orca stopped the reply it was saying.
        stopped = [m for m in said if m["stopped"] and "CREG" in m["text"]]
        rings = [m for m in said if "RING" in m["text"]]
        if not told or not box:
            failures.append("the loss played")
            log("    !! the loss was never played\n")
        else:
            late = told[0]["start"] - lost["at"]
            cut = box[0]["stopped"] or box[0]["end"] is None
            taken = stopped[0]["end"] - lost["at"] if stopped else None
            log(f"    (timing) the loss began {late:.2f} s after the device's end"
                + (f" (the reply being said stopped {taken:.2f} s after it)" if stopped
                   else " (no reply was being said)")
                + f", its box {box[0]['start'] - lost['at']:.2f} s after"
                + (", and was cut off" if cut else ", and was heard to its end")
                + f"; target 1 s: {'met' if late <= 1.0 else 'NOT met'}\n")
            # The figure is the measure; the check catches the fault, where the loss waited
            # for the reply being said (8 s of it) or was never heard.
            if late > 2.5 or cut or rings or not stopped:
                failures.append("the loss heard first, its box whole, no reply after it")
                log(f"    !! heard {late:.2f} s after the device's end"
                    f"{'; a reply behind it was said' if rings else ''}"
                    f"{'; the reply being said was not stopped' if not stopped else ''}\n")
    step("the loss box closed", press("Return"), [r"\S"], forbid=[r"Программа потеряла связь"])


def scripted(app):
    """A device of the walk's own as COM4: a help screen, binary data, each command's word, a
    hex line sent as other bytes, and a loss behind a backlog of replies."""
    device = PtyDevice(os.path.join(os.environ["WALK_PORTS"], "COM4"))
    if not realtime:
        focus_to("COM-порт", "shift+Tab")
        step("Down to COM4", press("Down"), [r"COM4"])
    focus_to("Соединить")
    step("connect to COM4", press("space"), [r"уведомление.*Соединение с портом COM4"],
         forbid=[r"\\\\"], shown=[r"Соединение с портом COM4"])
    reach(app, "Информация на вывод")
    if realtime:
        def help_then_ctrl():
            device.write(HELP_BYTES)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                if any("AT+C00" in m["text"] and m["end"] is None for m in speech.messages()):
                    break
                time.sleep(0.05)
            time.sleep(1.5)
            keys("ctrl")
        step("a help screen said by lines, and Ctrl stops it", help_then_ctrl,
             [words(HELP[0])], forbid=[r"принято байт", r"квадратная"])
        said = [m for m in speech.messages() if "AT+C00" in m["text"]]
        if not said or not said[0]["stopped"]:
            failures.append("Ctrl stops a long reply")
            log("    !! the help screen was not stopped by Ctrl\n")
    else:
        step("a help screen of 800 bytes, whole, by lines", lambda: device.write(HELP_BYTES),
             [words(HELP[0]), words(HELP[10]), words(HELP[-1])],
             forbid=[r"принято байт", r"квадратная"], shown=[re.escape("AT+C00")])
    if realtime:
        # In real time only what timing shows: the rest was heard in the capture's walk.
        loss_behind_replies(device)
        return
    rng = random.Random(39)
    noise = bytes(rng.randrange(256) for _ in range(200))
    # Ctrl first: the help screen takes a synthesizer most of a minute, and a reply that comes
    # while one is being said waits for it.
    step("Ctrl, then 200 bytes of binary data: a count",
         lambda: (keys("ctrl"), device.write(noise)),
         [r"двоичные данные, байт: 200"], shown=[r"двоичные данные, байт: 200"])
    focus_to("Сброс", "shift+Tab", most=30)
    step("Сброс: the counter's new value", press("space"), [r"счетчик: 0"])
    focus_to("Тек. состояние", most=30)
    step("Тек. состояние: the report's lines", press("space"),
         [r"Соед\. с портом COM4", r"9600,8,N,1", r"Hw:None - Sw:None"], forbid=[r"\\\\"])
    focus_to("Текущее состояние порта", "shift+Tab")
    step("Up in the report box: its last line", press("Up"), [r"Hw:None - Sw:None"])
    step("Up again: the line before", press("Up"), [r"9600,8,N,1"])
    focus_to("Симв. of the send group", "shift+Tab", most=40,
             pattern=r"Симв\..*Вид передаваемой информации")
    step("Left chooses HEX of the send group", press("Left"),
         [r"HEX", r"Вид передаваемой информации"])
    step("a bad hex line, set over the bus", set_text(app, "Информация на вывод", "AT 0G 1"))
    step("it went out as other bytes: the echo is heard", press_over_bus(app, "Передать"),
         [r"отправлено: A0 00 01"])
    step("Right back to Симв.", press("Right"), [r"Симв"])
    loss_behind_replies(device)


def walk_in_real_time(app):
    """What only real time shows, in a few minutes: the device's «OK» heard whole soon after it
    was sent, a long reply stopped by Ctrl, and a loss heard at once behind a backlog."""
    step("focus at start", lambda: None, [r"COM-порт", r"COM1"], timeout=10, first=True)
    focus_to("Соединить")
    step("connect to the virtual modem", press("space"),
         [r"уведомление.*Соединение с портом COM1"], forbid=[r"\\\\"])
    reach(app, "Информация на вывод")
    step("type a line", lambda: subprocess.run(["xdotool", "type", "--delay", "80", r"ATZ\0D"],
                                               check=True))
    focus_to("Передать")
    for attempt in ("send it", "send again"):
        step(f"{attempt}: «OK» heard whole within 1.5 s", press("space"), [REPLY],
             forbid=[r"квадратная"], within=1.5, whole=REPLY)
    focus_to("Разъединить", "shift+Tab", most=30)
    step("disconnect", press("space"), [r"Соединить"])
    focus_to("COM-порт", "shift+Tab")
    step("Down three times to COM4", press("Down", "Down", "Down"), [r"COM4"])
    scripted(app)


def main():
    program = subprocess.Popen([comterm])
    try:
        app = application(30)
        if app is None:
            print("orca check: the window never showed on the accessibility bus")
            return 1
        walk_in_real_time(app) if realtime else walk(app)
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
