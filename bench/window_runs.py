"""The diagnostic's window under Wine for the benchmark: a private prefix
whose first GUI use has an X display of its own, and the helper that closes
the window as soon as its verdict shows, so that a window run ends as a
console run does."""

import os
import subprocess

from wine_runs import DEVNULL, WineSession

TITLE = "Vornaxel RPG - Diagnóstico"
HEADING = 100  # the control that shows the verdict
VERDICT = "Resultado: "
WINDOW_TIMEOUT_MS = 120000


class DisplaySession(WineSession):
    """A WineSession on an Xvfb display started before the prefix is made:
    a Wine desktop first opened without a display never draws later."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.display = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
            pass_fds=(write_end,), stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL, start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self._stop_display()
            raise SystemExit("Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"
        try:
            super().__enter__()
        except BaseException:
            self._stop_display()
            raise
        try:
            # No window manager runs on the display: Wine would wait 2 s for
            # one to withdraw each managed window as it closes
            # ("wait_for_withdrawn_state ... wait timed out"), a wait that a
            # player's desktop never has.
            subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t",
                            "REG_SZ", "/d", "N", "/f"], env=self.env, stdin=DEVNULL, stdout=DEVNULL,
                           stderr=DEVNULL, check=True)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        super().__exit__(*exc)
        self._stop_display()

    def _stop_display(self):
        self.display.terminate()
        try:
            self.display.wait(10)
        except subprocess.TimeoutExpired:
            self.display.kill()
            self.display.wait()


class WindowCloser:
    """The end-to-end tests' window helper, one process for every run: armed
    before a run starts, it finds the window and closes it the moment the
    verdict shows (it asks every 10 ms); the run then ends by itself."""

    def __init__(self, session, driver):
        self.process = subprocess.Popen(["wine", driver], env=session.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=DEVNULL)

    def arm(self):
        line = "\t".join(("close_when", TITLE, str(HEADING), VERDICT, str(WINDOW_TIMEOUT_MS)))
        self.process.stdin.write((line + "\n").encode("utf-8"))
        self.process.stdin.flush()

    def disarm(self):
        answer = self.process.stdout.readline().decode("utf-8").strip()
        if answer != "ok":
            raise SystemExit(f"the window helper: {answer or 'ended'}")

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.write(b"quit\n")
            self.process.stdin.close()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
