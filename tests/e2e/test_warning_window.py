"""The warning box in a real window, on an X display of its own (Xvfb).

Without a display Wine's MessageBoxW returns at once, so only here does the
launcher wait for the user. The launcher runs on a Windows desktop of its
own: Wine draws a desktop's windows with the driver its first process found,
and the default desktop of the test prefix may have been started without a
display (wineboot starts it so), which would show the box nowhere. Wine's
process for the new desktop ends when the display does.
"""

import os
import subprocess
import time
import unittest

from entries import make_file
from installation import Installation
from launcher_case import LauncherTestCase

CAPTION = "Vornaxel RPG"
DESKTOP = "vornaxel-e2e-x"
WINDOW_TIMEOUT_S = 60.0


class XDisplay:
    """An Xvfb server on a display number it picks itself."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def xdotool(self, *args, timeout=10.0):
        env = dict(os.environ, DISPLAY=self.name)
        return subprocess.run(["xdotool", *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=timeout)

    def windows_named(self, title):
        return self.xdotool("search", "--name", f"^{title}$").stdout.split()

    def wait_for_window(self, title, timeout):
        try:
            return self.xdotool("search", "--sync", "--name", f"^{title}$", timeout=timeout).stdout.split()
        except subprocess.TimeoutExpired:
            return []

    def press_return_on(self, window):
        # Without a window manager, focus is set directly; key events sent to
        # a window (xdotool key --window) are ignored by Wine.
        self.xdotool("windowfocus", window)
        self.xdotool("key", "Return")


class WarningWindow(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.display = XDisplay()
        cls.addClassCleanup(cls.display.stop)

    def start(self, installation, *options):
        command_line = " ".join((f'"{installation.wine_launcher}"',) + options)
        return installation.start(command_line=command_line, desktop=DESKTOP, display=self.display.name)

    def dismiss(self, launcher, window, timeout=15.0):
        """Presses Return on the box until the launcher ends; a box just drawn
        may not take input yet."""
        deadline = time.monotonic() + timeout
        while launcher.running() and time.monotonic() < deadline:
            self.display.press_return_on(window)
            for _ in range(20):
                if not launcher.running():
                    break
                time.sleep(0.05)

    def test_refused_installation_shows_the_box_and_waits_for_it(self):
        with Installation() as installation:
            make_file(installation.entry("init.lua"))
            launcher = self.start(installation)
            try:
                windows = self.display.wait_for_window(CAPTION, WINDOW_TIMEOUT_S)
                self.assertTrue(windows, f"no window titled {CAPTION!r} appeared within {WINDOW_TIMEOUT_S} s")
                self.assertEqual(len(windows), 1, f"one box, not {len(windows)}")
                time.sleep(0.5)
                self.assertTrue(launcher.running(), "the launcher should wait while its box is shown")

                self.dismiss(launcher, windows[0])
                run = launcher.wait(timeout=5)
            finally:
                if launcher.running():
                    launcher.process.kill()
            self.assertRefused(run, installation.entry("init.lua"))
            self.assertEqual(self.display.windows_named(CAPTION), [], "the box should be gone")

    def test_silent_refusal_shows_nothing(self):
        with Installation() as installation:
            make_file(installation.entry("init.lua"))
            began = time.monotonic()
            run = self.start(installation, "--silencioso").wait()
            took_s = time.monotonic() - began
            self.assertRefused(run, installation.entry("init.lua"))
            self.assertLess(took_s, 10, f"a silent refusal should end promptly, not after {took_s:.1f} s")
            self.assertEqual(self.display.windows_named(CAPTION), [], "no box under --silencioso")

    def test_passed_run_shows_nothing(self):
        with Installation() as installation:
            self.assertStarts(self.start(installation).wait(), installation, "dx")
            self.assertEqual(self.display.windows_named(CAPTION), [], "a passed run shows no box")


if __name__ == "__main__":
    unittest.main()
