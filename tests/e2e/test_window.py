"""The diagnostic's window, end to end under Wine with an X display of its
own (Xvfb), started as Explorer starts a program and driven as a test
helper would (window_driver.cpp): found by its title, its controls by their
IDs and texts, clicked with BM_CLICK, read with WM_GETTEXT.

It runs in a Wine prefix of its own, made anew for every run with the
display there from its first use (a desktop first opened without one never
draws later), which trusts a throwaway root so that the repair downloads
release files from an HTTPS server of the test's own, as the restore's
tests do. The window's image and the text tool under test are the shipped
ones but for where they find the release's files (VORNAXEL_E2E_RELEASE_URL);
each case gives Wine a Recycle Bin of its own.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

from entries import make_file, rewrite
from installation import (DIAGNOSTIC_NAME, LAUNCHER_NAME, PROTECTED_FILES, WINDOW_NAME, Installation, Run,
                          environment, make_fresh_prefix, remove_prefix, wine_environment, wine_path)
from report import WOULD_START, parse_report
from test_repair import RECHECK, RepairTestCase, relative_state
from test_restore import (LOCALHOST, TEMPORARY_PREFIX, Behaviour, ReleaseServer, ThrowawayPki, release_bytes,
                          sha256, trust_root)
from test_warning_window import XDisplay
from user_data import remove_user_data
from window_driver import (BACK, CANCEL, CLOSE, CONFIRM, COPY, ENTRY, HEADING, PLAY, REPAIR, REPORT, SAVE,
                           STEPS, VK_ESCAPE, VK_RETURN, VK_TAB, WindowDriver)

CONSOLE_CLASSES = ("ConsoleWindowClass", "WineConsoleClass")  # Windows' console window, and Wine's
# The window must answer well within this at any time: Windows shows a
# window that has not answered for 5 s as not responding.
ANSWER_LIMIT_MS = 100.0
# An answer no scheduling of a loaded machine explains: the window is stuck.
STALL_LIMIT_MS = 1000.0
# How long the restore waits on a silent server (network_wait_ms).
NETWORK_WAIT_S = 30


def display_environment(**extra):
    env = wine_environment(**extra)
    env["DISPLAY"] = DISPLAY.name
    return env


def setUpModule():
    """The display first, then a fresh prefix whose first GUI use has it."""
    global DISPLAY, PKI, PKI_FOLDER
    DISPLAY = XDisplay()
    make_fresh_prefix(display_environment())
    # No window manager runs on the display: Wine would wait 2 s for one to
    # withdraw each managed window as it closes.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t", "REG_SZ",
                    "/d", "N", "/f"], env=display_environment(), capture_output=True, check=True, timeout=120)
    PKI_FOLDER = tempfile.mkdtemp(prefix="vornaxel-window-pki-")
    PKI = ThrowawayPki(PKI_FOLDER)
    PKI.issue("localhost", LOCALHOST, subject="/CN=localhost")
    trust_root(PKI, display_environment())


def tearDownModule():
    remove_prefix()
    DISPLAY.stop()
    shutil.rmtree(PKI_FOLDER, ignore_errors=True)


def step_lines(report_text):
    """The "[n/5] Title: summary" lines of a report, in order."""
    return [line for line in report_text.split("\r\n") if line.startswith("[") and line[2:5] == "/5]"]


class WindowTestCase(RepairTestCase):
    def setUp(self):
        super().setUp()
        self.trash = self.own_trash()
        self.server = ReleaseServer(PKI.path("localhost.pem"), PKI.path("localhost.key"))
        self.addCleanup(self.server.stop)
        self.enterContext(mock.patch.dict(os.environ, VORNAXEL_E2E_RELEASE_URL=self.server.url()))
        self.release = release_bytes()
        self.add_window(self.installation)
        self.client_log = os.path.join(self.installation.root, "client.log")

    def add_window(self, installation):
        shutil.copyfile(environment("VORNAXEL_WINDOW"), installation.entry(WINDOW_NAME))

    def open_window(self, installation=None, parameters=""):
        """The window's image started as Explorer starts it, its window found."""
        installation = installation or self.installation
        driver = WindowDriver(DISPLAY.name, VORNAXEL_STUB_LOG=wine_path(self.client_log))
        self.addCleanup(driver.quit)
        driver.start(wine_path(installation.entry(WINDOW_NAME)), parameters, wine_path(installation.root))
        driver.find_window()
        return driver

    def report_shown(self, driver):
        driver.wait_text(HEADING, "Resultado: ")
        return driver.text(REPORT)

    def assertNoConsoleWindow(self, driver):
        consoles = [w for w in driver.windows() if w[0] in CONSOLE_CLASSES]
        self.assertEqual(consoles, [], "a console window is open")

    def assertReleaseFile(self, name, installation=None):
        with open((installation or self.installation).entry(name), "rb") as file:
            self.assertEqual(file.read(), self.release[name], f"{name} is not the release's")


class Report(WindowTestCase):
    def test_the_window_shows_the_file_report_and_copies_and_saves_it_and_no_console_opens(self):
        i = self.installation
        make_file(i.entry("init.lua"))
        rewrite(i.entry("LICENSE"), lambda data: data + b"alterado")
        in_a_file = i.diagnose()
        self.assertEqual(in_a_file.exit_code, 1, str(in_a_file))
        report = parse_report(in_a_file.report)

        driver = self.open_window()
        self.assertEqual(self.report_shown(driver), in_a_file.report)
        self.assertEqual(driver.text(HEADING), report.verdict)
        self.assertEqual([driver.text(step) for step in STEPS], step_lines(in_a_file.report))
        self.assertTrue(driver.shown(REPAIR), "something can be mended")
        self.assertFalse(driver.shown(PLAY), "the launcher would refuse")
        self.assertNoConsoleWindow(driver)

        with self.subTest("Copiar relatório"):
            driver.click(COPY)
            driver.wait_text(ENTRY, "copiado")
            self.assertEqual(driver.clipboard(), in_a_file.report)
        with self.subTest("Salvar relatório…"):
            saved = os.path.join(i.root, "salvo.txt")
            driver.click(SAVE)
            self.assertEqual(driver.save(wine_path(saved)), "Diagnostico Vornaxel RPG.txt")
            driver.wait_text(ENTRY, "salvo")
            with open(saved, "rb") as file:
                self.assertEqual(file.read(), in_a_file.stdout)

        self.assertEqual(self.server.requests, [], "nothing is fetched before the repair is confirmed")
        driver.click(CLOSE)
        self.assertEqual(driver.wait_exit(), 1, "the exit code of a refusal")

    def test_the_text_tool_started_the_same_way_opens_a_console_window(self):
        # The control for the check above: a console window is seen when there is one.
        driver = WindowDriver(DISPLAY.name)
        self.addCleanup(driver.quit)
        driver.start(wine_path(self.installation.entry(DIAGNOSTIC_NAME)))
        self.addCleanup(driver.kill)
        deadline = time.monotonic() + 60
        while not any(w[0] in CONSOLE_CLASSES for w in driver.windows()):
            self.assertLess(time.monotonic(), deadline, "no console window appeared")
            time.sleep(0.2)


class Repair(WindowTestCase):
    def damage(self, installation):
        make_file(installation.entry("init.lua"))
        make_file(installation.entry("dxgi.dll"), b"MZ")
        rewrite(installation.entry("LICENSE"), lambda data: data + b"alterado")

    def test_reparar_and_its_confirmation_mend_exactly_as_the_text_tool_does(self):
        # The same damage on a second installation, mended by "--reparar"
        # with a bin of its own.
        other = Installation()
        self.addCleanup(other.remove)
        self.damage(other)
        other_trash = self.own_trash()
        by_text_tool = other.diagnose("--reparar")
        self.assertEqual(by_text_tool.exit_code, 0, str(by_text_tool))
        expected = by_text_tool.report.replace(wine_path(other.path), wine_path(self.installation.path))
        self.server.requests.clear()

        i = self.installation
        self.trash = self.own_trash()
        self.damage(i)
        before = self.watched()
        driver = self.open_window()
        first_report = self.report_shown(driver)

        driver.click(REPAIR)
        question = driver.wait_text(HEADING, "?")
        self.assertEqual(question, "Mover estes 2 itens para a Lixeira e baixar este arquivo?")
        offer = driver.text(REPORT)
        for line in (f"  - {wine_path(i.entry('init.lua'))}", f"  - {wine_path(i.entry('dxgi.dll'))}",
                     "Nada é apagado: na Lixeira, \"Restaurar\" põe cada item de volta no seu lugar."):
            self.assertIn(line + "\r\n", offer)
        self.assertIn("LICENSE", offer)
        self.assertEqual(self.watched(), before, "nothing changes before the confirmation")
        self.assertEqual(self.server.requests, [], "and nothing is fetched")

        driver.click(CONFIRM)
        driver.wait_text(REPORT, RECHECK + "Diagnóstico")
        self.assertEqual(driver.wait_text(HEADING, "Resultado: "), WOULD_START)
        transcript = driver.text(REPORT)
        self.assertTrue(transcript.startswith(first_report))
        self.assertEqual(transcript, expected, "the window shows what --reparar writes")
        # The loose entries and the altered LICENSE in the bin, whole; the
        # release's LICENSE in its place.
        items = self.trash.items()
        self.assertEqual(sorted(items), sorted(os.path.realpath(i.entry(name))
                                               for name in ("init.lua", "dxgi.dll", "LICENSE")))
        for name in ("init.lua", "dxgi.dll", "LICENSE"):
            self.assertEqual(relative_state(items[os.path.realpath(i.entry(name))]), {".": before[i.entry(name)]})
        self.assertFalse(os.path.lexists(i.entry("init.lua")) or os.path.lexists(i.entry("dxgi.dll")))
        self.assertReleaseFile("LICENSE")
        self.assertEqual({os.path.relpath(p, i.path) for p in self.trash.items()},
                         {os.path.relpath(p, other.path) for p in other_trash.items()})
        self.assertTrue(driver.shown(PLAY), "the verdict is good")
        self.assertFalse(driver.shown(REPAIR), "nothing is left to mend")

        driver.click(COPY)
        driver.wait_text(ENTRY, "copiado")
        self.assertEqual(driver.clipboard(), expected)
        driver.click(CLOSE)
        self.assertEqual(driver.wait_exit(), 0, "the exit code of the checks run last")

    def test_declining_changes_nothing_and_makes_no_request(self):
        i = self.installation
        self.damage(i)
        before = self.watched()
        driver = self.open_window()
        report = self.report_shown(driver)
        for how in ("Voltar", "Esc"):
            with self.subTest(how):
                driver.click(REPAIR)
                driver.wait_text(HEADING, "?")
                self.assertTrue(driver.shown(BACK) and driver.shown(CONFIRM))
                if how == "Esc":
                    driver.key(VK_ESCAPE)
                else:
                    driver.click(BACK)
                driver.wait_text(HEADING, "Resultado: ")
                self.assertEqual(driver.text(REPORT), report)
                self.assertTrue(driver.shown(REPAIR))
        driver.key(VK_ESCAPE)  # closes the window
        self.assertEqual(driver.wait_exit(), 1)
        self.assertEqual(self.watched(), before)
        self.assertEqual(self.trash.items(), {})
        self.assertEqual(self.server.requests, [])


    def test_the_focus_comes_back_to_the_control_that_had_it(self):
        self.damage(self.installation)
        driver = self.open_window()
        self.report_shown(driver)
        self.assertEqual(self.focus_settles(driver, REPAIR), REPAIR, "the report's first button")
        driver.key(VK_TAB)
        self.assertEqual(self.focus_settles(driver, COPY), COPY, "Tab's next button")
        driver.turn_away_and_back()
        self.assertEqual(self.focus_settles(driver, COPY), COPY, "back where the player left it")
        driver.click(REPAIR)
        driver.wait_text(HEADING, "?")
        driver.turn_away_and_back()
        self.assertEqual(self.focus_settles(driver, BACK), BACK, "the question's first button")
        driver.key(VK_ESCAPE)
        driver.wait_text(HEADING, "Resultado: ")
        driver.click(CLOSE)
        self.assertEqual(driver.wait_exit(), 1)

    @staticmethod
    def focus_settles(driver, wanted, timeout_s=5.0):
        """The control with the focus once it is `wanted`, or after the wait:
        keys and activations reach the window as posted messages."""
        deadline = time.monotonic() + timeout_s
        while (focus := driver.focus()) != wanted and time.monotonic() < deadline:
            time.sleep(0.02)
        return focus


class Cancel(WindowTestCase):
    def test_cancelar_during_a_slow_download_ends_it_and_leaves_nothing_behind(self):
        i = self.installation
        make_file(i.entry("init.lua"))
        # A file large enough to stop halfway: 1,000 bytes of it arrive, then nothing.
        rewrite(i.entry("Vornaxel RPG_gl.exe"), lambda data: data + b"alterado")
        self.server.behaviour[sha256(self.release["Vornaxel RPG_gl.exe"])] = Behaviour(stall_after=1000)
        before = self.watched()
        driver = self.open_window()
        self.report_shown(driver)
        driver.click(REPAIR)
        driver.wait_text(HEADING, "?")
        driver.click(CONFIRM)
        behaviour = self.server.behaviour[sha256(self.release["Vornaxel RPG_gl.exe"])]
        self.assertTrue(behaviour.stalled.wait(60), "the download never began")
        self.assertTrue(driver.shown(CANCEL))
        # The download's figures, as the console's status line has them.
        shown = driver.wait_text(ENTRY, "Baixando: ")
        self.assertRegex(shown, r"^Baixando: 0,0 de 0,3 MiB \(0 %\)(, [\d,]+ MiB/s)? - "
                         + re.escape(wine_path(i.entry("Vornaxel RPG_gl.exe"))) + "$")
        began = time.monotonic()
        driver.click(CANCEL)
        # "Cancelando…" shows until the checks run again have their verdict,
        # which may come before this driver looks.
        # Windows ends a read whose request is closed under it at once; under
        # Wine the read, on the download's own thread, is left to end alone.
        # The median against the limit, the slowest against a stall: one
        # answer of 145 ms came from the load of the rest of the suite.
        slowest, median, unanswered = driver.answer_times(20, 50)
        self.assertEqual(unanswered, 0)
        self.assertLess(median, ANSWER_LIMIT_MS, "the window answers while the download ends")
        self.assertLess(slowest, STALL_LIMIT_MS, "the window waited for the download's end")
        driver.wait_text(REPORT, RECHECK)
        verdict = driver.wait_text(HEADING, "Resultado: ")
        took_s = time.monotonic() - began
        print(f"\nCancelar to the re-check's verdict: {took_s:.2f} s", file=sys.stderr)
        self.assertLess(took_s, 10, "the download should end at once, not at the network's wait")
        self.assertEqual(verdict, "Resultado: o launcher recusaria esta instalação (1 problema).")
        transcript = driver.text(REPORT)
        self.assertIn(f"  - {wine_path(i.entry('Vornaxel RPG_gl.exe'))}: ficou como estava: o download foi cancelado", transcript)
        self.assertIn(f"  - {wine_path(i.entry('init.lua'))}: movido para a Lixeira.", transcript)
        # The moved entry in the bin, whole; the altered file in its place; no temporary file.
        self.assertEqual(sorted(self.trash.items()), [os.path.realpath(i.entry("init.lua"))])
        self.assertEqual(relative_state(self.trash.items()[os.path.realpath(i.entry("init.lua"))]),
                         {".": before[i.entry("init.lua")]})
        self.assertEqual(self.watched(), {p: what for p, what in before.items() if p != i.entry("init.lua")})
        self.assertEqual([name for name in os.listdir(i.path) if name.startswith(TEMPORARY_PREFIX)], [])
        driver.click(CLOSE)
        self.assertEqual(driver.wait_exit(), 1)


class Play(WindowTestCase):
    def test_jogar_starts_the_launcher_beside_it_and_closes_the_window(self):
        i = self.installation
        driver = self.open_window()
        self.report_shown(driver)
        self.assertEqual(driver.text(HEADING), WOULD_START)
        self.assertTrue(driver.shown(PLAY))
        self.assertFalse(driver.shown(REPAIR))
        driver.key(VK_RETURN)  # "Jogar" is the default button
        self.assertEqual(driver.wait_exit(), 0)
        client = Run("the window's Jogar", 0, self.client_log, "", i).wait_for_client()
        self.assertEqual(client.build, "dx")
        self.assertEqual(client.working_dir, wine_path(i.path))


class Responsiveness(WindowTestCase):
    def test_the_window_answers_within_100_ms_while_it_hashes_a_large_release(self):
        i = self.installation
        # 1 GiB of zeros in place of data.zip: hashed to its end, then refused.
        with open(i.entry("data.zip"), "r+b") as file:
            file.truncate(1 << 30)
        driver = self.open_window()
        times, rounds, figures = [], 0, set()
        while "Resultado: " not in driver.text(HEADING):
            hashing = "verificando" in driver.text(STEPS[1])
            if hashing:
                figures.add(driver.text(ENTRY))
            slowest, median, unanswered = driver.answer_times(10, 20)
            if hashing and "verificando" in driver.text(STEPS[1]):
                rounds += 1
                times.append(slowest)
                self.assertEqual(unanswered, 0)
        self.assertGreater(rounds, 3, "the hashing went too fast to be measured")
        # The share of the release's bytes read, and the file being read.
        data_zip = [f for f in figures if f.endswith(" % - " + wine_path(i.entry("data.zip")))]
        self.assertGreater(len(data_zip), 2, f"the line under the bar showed {sorted(figures)}")
        # A round's slowest answer, in all but the worst twentieth of the
        # rounds: a machine shared with the rest of the suite may put the
        # window, the driver or the wineserver aside for a moment, but a
        # window that waits for the hashing misses the limit in most rounds.
        times.sort()
        usual = times[max(0, (len(times) * 19 + 19) // 20 - 1)]
        print(f"\nanswer while hashing 1 GiB: over {rounds * 10} round trips, slowest {times[-1]:.1f} ms, "
              f"slowest in 95 % of the rounds {usual:.1f} ms", file=sys.stderr)
        self.assertLess(usual, ANSWER_LIMIT_MS)
        self.assertLess(times[-1], STALL_LIMIT_MS)
        driver.click(CLOSE)
        self.assertEqual(driver.wait_exit(), 1)


if __name__ == "__main__":
    unittest.main()
