"""The launcher's command line, end to end: the three options, their variants,
quoting, and command lines of every odd shape, which must never crash it."""

import unittest

from installation import Installation
from launcher_case import LauncherTestCase

# Expected outcomes on a complete installation.
DX, GL, NOTHING = "dx", "gl", "nothing started"


class CommandLineCase(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.installation = Installation()
        cls.addClassCleanup(cls.installation.remove)

    def assertOutcome(self, run, expected):
        if expected == NOTHING:
            self.assertVerifiedOnly(run)
        else:
            self.assertStarts(run, self.installation, expected)

    def run_exact(self, command_line, application=None):
        """Runs the launcher with a command line that reaches it unchanged."""
        return self.installation.run(command_line=command_line, application=application)

    @property
    def quoted_launcher(self):
        return f'"{self.installation.wine_launcher}"'


class OptionTable(CommandLineCase):
    def test_arguments_as_separate_argv_entries(self):
        cases = [
            ((), DX),
            (("--opengl",), GL),
            (("--verificar",), NOTHING),
            (("--silencioso",), DX),
            # Only the exact texts count; every variant is an ignored argument.
            (("--OPENGL",), DX),
            (("--OpenGL",), DX),
            (("--opengl=1",), DX),
            (("--opengl=",), DX),
            (("-opengl",), DX),
            (("/opengl",), DX),
            (("opengl",), DX),
            (("--openg",), DX),
            (("--opengll",), DX),
            (("--opengl ",), DX),
            ((" --opengl",), DX),
            (("\u2014opengl",), DX),
            (("--\uff4fpengl",), DX),
            (("--VERIFICAR",), DX),
            (("--verificar=sim",), DX),
            (("-verificar",), DX),
            (("/verificar",), DX),
            (("--verificar --opengl",), DX),
            # Repeats and any order, mixed with other arguments.
            (("--opengl", "--opengl"), GL),
            (("x", "--verificar", "y", "--opengl"), NOTHING),
            (("--opengl", "--verificar"), NOTHING),
            (("--verificar", "--verificar"), NOTHING),
            (("--silencioso", "--opengl", "--silencioso"), GL),
            (("--silencioso", "--verificar"), NOTHING),
            (("unknown", "--opengl", "-x", "/y"), GL),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertOutcome(self.installation.run(*args), expected)

    def test_silent_failure_exits_with_1(self):
        with Installation() as refused:
            open(refused.entry("init.lua"), "wb").close()
            for args in (("--silencioso",), ("--silencioso", "--opengl"), ("--verificar", "--silencioso")):
                with self.subTest(args=args):
                    self.assertRefused(refused.run(*args), refused.entry("init.lua"))


class QuotingOnTheCommandLine(CommandLineCase):
    """Command lines as the system hands them over, quotation marks included."""

    def test_quotation_marks_group_and_are_removed(self):
        exe = self.quoted_launcher
        cases = [
            (f'{exe} "--opengl"', GL),
            (f'{exe} "--open"gl', GL),
            (f'{exe} --op""engl', GL),
            (f'{exe} "--opengl', GL),
            (f'{exe} --opengl"', GL),
            (f'{exe} "--verificar" "--opengl"', NOTHING),
            (f'{exe}\t--opengl\t', GL),
            (f'{exe}   --opengl   ', GL),
            # A quotation mark after a backslash is a literal character.
            (f'{exe} \\"--opengl\\"', DX),
            (f'{exe} "--opengl --verificar"', DX),
            (f'{exe} "--opengl "', DX),
        ]
        for command_line, expected in cases:
            with self.subTest(command_line=command_line):
                self.assertOutcome(self.run_exact(command_line), expected)

    def test_argument_0_is_never_an_option(self):
        launcher = self.installation.wine_launcher
        cases = [
            ("--opengl", DX),
            ("--verificar", DX),
            ("--verificar --opengl", GL),
            ('"--opengl" x', DX),
            # Unquoted, the program path splits at its spaces into ignored arguments.
            (f"{launcher}", DX),
            (f"{launcher} --opengl", GL),
            # Wine hands a process an empty command line as its quoted program path.
            ("", DX),
        ]
        for command_line, expected in cases:
            with self.subTest(command_line=command_line):
                self.assertOutcome(self.run_exact(command_line, application=launcher), expected)


class OddCommandLines(CommandLineCase):
    """Whatever the command line holds, the launcher ignores what it does not
    know and never crashes: exit code 0 and the default build, or the OpenGL
    build where "--opengl" still comes through at the end."""

    def test_odd_arguments(self):
        cases = [
            ("an empty argument", ("",), DX),
            ("one argument of 30000 characters", ("x" * 30000,), DX),
            ("--opengl after 30000 characters", ("x" * 30000, "--opengl"), GL),
            ("7000 short arguments, then --opengl", ("arg",) * 7000 + ("--opengl",), GL),
            ("quotation marks and backslashes", ('"', '\\', '\\"', '"--opengl"', '"""', '\\\\"\\'), DX),
            ("unknown options", ("--help", "/?", "-h", "--", "-", "--verificar-tudo", "--opengl-"), DX),
            ("shell and path characters", ("%PATH%", "^&|<>", "C:\\Windows", "\\\\server\\share", "*.*"), DX),
            ("non-ASCII letters", ("Instalação", "Ωμέγα", "日本語", "\U0001f600", "\u200b--opengl", "--opengl\u0301"), DX),
            ("non-ASCII letters, then --opengl", ("Instalação", "\U0001f600", "--opengl"), GL),
            ("control characters", ("\x01", "a\x7fb", "\x1b[0m"), DX),
        ]
        for description, args, expected in cases:
            with self.subTest(description):
                self.assertOutcome(self.installation.run(*args), expected)

    def test_odd_command_lines(self):
        exe = self.quoted_launcher
        cases = [
            ("an unmatched quotation mark", f'{exe} "', DX),
            ("three quotation marks", f'{exe} """', DX),
            ("escaped backslashes before a quotation mark", f'{exe} \\\\\\"', DX),
            ("an unterminated quoted argument with spaces", f'{exe} "a b c', DX),
            ("an argument glued to the program path", f'{exe}x', DX),
            ("30000 characters of quoting", f'{exe} ' + '"a" \\"b ' * 3749, DX),
            ("--opengl after 30000 characters of quoting", f'{exe} ' + '"a" \\"b\\" ' * 2900 + '--opengl', GL),
            ("non-ASCII text", f'{exe} "Instalação" \u00e7\u00e3o \U0001f600 "\u4e2d', DX),
        ]
        for description, command_line, expected in cases:
            with self.subTest(description):
                self.assertOutcome(self.run_exact(command_line), expected)


if __name__ == "__main__":
    unittest.main()
