"""The diagnostic's status line, end to end under Wine: on a console of its
own (a pseudo-terminal), while it hashes a data.zip large enough to take a
moment, the line shows which file it hashes and how much of the release it
has read, reaches 100 % and is gone before the report starts, which the
console then shows exactly as a file holds it; on a narrow console the line
still fits its row."""

import os
import re
import unittest

from console_screen import Screen
from installation import PROTECTED_FILES, Installation, environment, wine_path
from launcher_case import LauncherTestCase
from report import TITLE, parse_report
from test_diagnostic import CONSOLE_COLUMNS, DIGEST_DIFFERS, Console, line as finding_line, sha256

# Some 0.9 s of hashing under Wine's CNG here (near 280 MiB/s): the line
# first shows half a second into the checks, and is then rewritten while
# data.zip is hashed.
DATA_ZIP_SIZE = 256 << 20
HASHING = re.compile(r"\[2/5\] Arquivos do cliente: (\d+) % - (.+)")
STEP = re.compile(r"\[(\d)/5\] ")


class StatusLine(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.installation = Installation()
        cls.addClassCleanup(cls.installation.remove)
        # Zeros in a sparse file: nothing to wait for from the disk, and
        # every byte to hash. The launcher would refuse it: its digest is
        # not the release's.
        os.truncate(cls.installation.entry("data.zip"), DATA_ZIP_SIZE)
        cls.redirected = cls.installation.diagnose()

    def on_console(self, columns=CONSOLE_COLUMNS):
        """The states the status line went through before the report, the
        console as it was when the report began, and as it is at the end."""
        console = Console(self.installation.diagnostic, self.installation.root, with_input=False,
                          columns=columns)
        self.addCleanup(console.close)
        self.assertEqual(console.wait(), 1, console.text())
        output = console.output.decode("utf-8")
        self.assertIn(TITLE, output, console.text())
        before_report = Screen(output[:output.index(TITLE)])
        states = []
        for frame in before_report.frames:
            if frame.strip() and (not states or states[-1] != frame):
                states.append(frame)
        return states, before_report, Screen(output)

    def test_in_a_file_no_trace_of_it(self):
        self.assertEqual(self.redirected.exit_code, 1, str(self.redirected))
        report = parse_report(self.redirected.report)  # strictly UTF-8, every line in its place
        data_zip = self.installation.entry("data.zip")
        release_digest = sha256(os.path.join(environment("VORNAXEL_RELEASE_DIR"), "data.zip"))
        self.assertEqual([line for group in range(1, 6) for line in report.lines(group)],
                         [finding_line(data_zip, DIGEST_DIFFERS.format(release_digest, sha256(data_zip)))],
                         str(self.redirected))
        self.assertNotIn(" %", self.redirected.report)

    def test_on_a_console_it_names_the_files_reaches_100_percent_and_is_gone_before_the_report(self):
        states, before_report, at_the_end = self.on_console()
        self.assertTrue(states, "no status line was shown")
        self.assertTrue(all(STEP.match(state) for state in states), states)
        steps = [int(STEP.match(state).group(1)) for state in states]
        self.assertEqual(steps, sorted(steps), states)
        hashing = [HASHING.fullmatch(state) for state in states if state.startswith("[2/5] ")]
        self.assertTrue(all(hashing), states)
        percents = [int(match.group(1)) for match in hashing]
        files = [match.group(2) for match in hashing]
        self.assertEqual(percents, sorted(percents), states)
        self.assertEqual(percents[-1], 100, states)
        release = {wine_path(self.installation.entry(name)) for name in PROTECTED_FILES}
        self.assertLessEqual(set(files), release, states)
        data_zip = wine_path(self.installation.entry("data.zip"))
        self.assertTrue(any(file == data_zip and percent < 100 for file, percent in zip(files, percents)),
                        f"the line never showed data.zip being hashed: {states}")

        self.assertTrue(before_report.blank(), f"the line was not erased: {before_report.text()!r}")
        self.assertEqual(at_the_end.text(), self.redirected.report)

    def test_on_a_narrow_console_it_fits_its_row(self):
        columns = 60
        states, before_report, _ = self.on_console(columns)
        self.assertTrue(states, "no status line was shown")
        for state in states:
            self.assertLess(len(state), columns, state)
        hashing = [HASHING.fullmatch(state) for state in states if state.startswith("[2/5] ")]
        self.assertTrue(hashing and all(hashing), states)
        for match in hashing:
            self.assertIn("...", match.group(2), "the path should have lost its middle")
            self.assertTrue(any(match.group(2).endswith("\\" + name) for name in PROTECTED_FILES), match.group(0))
        self.assertTrue(before_report.blank(), f"the line was not erased: {before_report.text()!r}")


if __name__ == "__main__":
    unittest.main()
