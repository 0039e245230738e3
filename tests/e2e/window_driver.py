"""The diagnostic's window driven from a test: a WindowDriver runs the
helper program window_driver.cpp under Wine, on the test's X display, and
sends it one command at a time (see that file for what each does).

Control IDs and the window's title, as the diagnostic's window has them."""

import subprocess

from installation import environment, wine_environment

TITLE = "Vornaxel RPG - Diagnóstico"
SAVE_DIALOG = "Salvar relatório"
HEADING, PROGRESS, ENTRY, REPORT = 100, 110, 111, 120
STEPS = tuple(range(101, 106))
REPAIR, CONFIRM, BACK, CANCEL, PLAY = 200, 201, 202, 203, 204
COPY, SAVE, CLOSE = 210, 211, 212
VK_RETURN, VK_ESCAPE, VK_TAB = 0x0D, 0x1B, 0x09
WINDOW_TIMEOUT_MS = 60000


class DriverError(AssertionError):
    pass


def escape(field):
    return str(field).replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


def unescape(text):
    out, at = [], 0
    while at < len(text):
        c = text[at]
        if c == "\\" and at + 1 < len(text):
            out.append({"\\": "\\", "t": "\t", "r": "\r", "n": "\n"}[text[at + 1]])
            at += 2
        else:
            out.append(c)
            at += 1
    return "".join(out)


class WindowDriver:
    def __init__(self, display, **extra_environment):
        env = wine_environment(**extra_environment)
        env["DISPLAY"] = display
        self.process = subprocess.Popen(["wine", environment("VORNAXEL_E2E_DRIVER")], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)

    def __call__(self, *fields):
        line = "\t".join(escape(field) for field in fields) + "\n"
        self.process.stdin.write(line.encode("utf-8"))
        self.process.stdin.flush()
        answer = self.process.stdout.readline().decode("utf-8").rstrip("\n")
        if not answer:
            raise DriverError(f"the driver ended at {fields!r}")
        status, _, rest = answer.partition(" ")
        if status != "ok":
            raise DriverError(f"{fields!r}: {unescape(rest)}")
        return unescape(rest)

    def start(self, program, parameters="", directory=""):
        return int(self("start", program, parameters, directory))

    def find_window(self, timeout_ms=WINDOW_TIMEOUT_MS):
        return self("find", TITLE, timeout_ms)

    def text(self, control):
        return self("text", control)

    def wait_text(self, control, part, timeout_ms=WINDOW_TIMEOUT_MS):
        return self("wait_text", control, part, timeout_ms)

    def shown(self, control):
        """Whether the control is visible and enabled."""
        visible, enabled, _ = self("state", control).split(" ", 2)
        return visible == "visible" and enabled == "enabled"

    def click(self, control):
        self("click", control)

    def key(self, virtual_key):
        return int(self("key", virtual_key))

    def focus(self):
        """The ID of the control that has the window's focus, 0 for none."""
        return int(self("focus"))

    def turn_away_and_back(self):
        """Another window takes the foreground, then gives it back."""
        self("away")
        self("back")

    def clipboard(self):
        return self("clipboard")

    def save(self, path, timeout_ms=WINDOW_TIMEOUT_MS):
        """Fills the save dialog with `path` and saves; returns the name it offered."""
        return self("save", SAVE_DIALOG, path, timeout_ms)

    def answer_times(self, count, interval_ms):
        """The slowest and the median round trip to the window in ms, and how many went unanswered in 5 s."""
        slowest, median, unanswered = self("answer", count, interval_ms).split(" ")
        return float(slowest), float(median), int(unanswered)

    def windows(self):
        """[(class, title, process ID)] of every visible top-level window."""
        return [tuple(entry.split("|")) for entry in self("windows").split("\n") if entry]

    def wait_exit(self, timeout_ms=WINDOW_TIMEOUT_MS):
        return int(self("wait_exit", timeout_ms))

    def kill(self):
        self("kill")

    def close_window(self):
        self("close")

    def quit(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"quit\n")
                self.process.stdin.close()
                self.process.wait(30)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
