"""The client start, end to end: which build starts, with which command line
and working folder, and that the launcher does not wait for it."""

import os
import tempfile
import time
import unittest

from entries import make_folder
from installation import CLIENT_NAMES, DIAGNOSTIC_NAME, Installation, map_free_drive, run_console
from launcher_case import LauncherTestCase
from report import parse_report


class ClientStart(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.installation = Installation()
        cls.addClassCleanup(cls.installation.remove)

    def test_build_command_line_and_working_folder_whatever_the_launchers_cwd(self):
        elsewhere = tempfile.mkdtemp(prefix="vornaxel-e2e-cwd-")
        self.addCleanup(os.rmdir, elsewhere)
        # A folder inside the installation is not examined by any check.
        inside = self.installation.entry("subpasta")
        make_folder(inside)
        working_folders = [
            ("the root", "/"),
            ("an unrelated folder", elsewhere),
            ("the installation's parent", os.path.dirname(self.installation.path)),
            ("a folder inside the installation", inside),
        ]
        for args, build in (((), "dx"), (("--opengl",), "gl")):
            for description, cwd in working_folders:
                with self.subTest(args=args, cwd=description):
                    # assertStarts requires exactly one quoted full path as the
                    # command line and the installation folder, without a
                    # trailing separator, as the working folder.
                    self.assertStarts(self.installation.run(*args, cwd=cwd), self.installation, build)

    def test_client_receives_none_of_the_launchers_arguments(self):
        run = self.installation.run("--opengl", "--silencioso", "um argumento", "--verificar=não")
        client = self.assertStarts(run, self.installation, "gl")
        self.assertEqual(client.command_line, f'"{self.installation.client_path("gl")}"')

    def test_a_launcher_in_a_drive_root_starts_the_client_in_the_root(self):
        # "X:" alone names the drive's current folder: started from another
        # folder of the same drive, the client would run there.
        drive, unmap = map_free_drive(self.installation.path)
        self.addCleanup(unmap)
        make_folder(self.installation.entry("outra pasta"))
        for build, args in (("dx", ""), ("gl", " --opengl")):
            with self.subTest(build=build):
                run = self.installation.run(command_line=f'"{drive}:\\Vornaxel RPG.exe"{args}',
                                            working_folder=f"{drive}:\\outra pasta")
                self.assertEqual(run.exit_code, 0, str(run))
                client = run.wait_for_client()
                client_path = f"{drive}:\\{CLIENT_NAMES[build]}"
                self.assertEqual((client.build, client.program, client.command_line, client.working_dir),
                                 (build, client_path, f'"{client_path}"', f"{drive}:\\"), str(run))
        with self.subTest("the diagnostic beside it"):
            diagnosis = run_console(f"{drive}:\\{DIAGNOSTIC_NAME}", cwd=self.installation.entry("outra pasta"))
            self.assertEqual(diagnosis.exit_code, 0, str(diagnosis))
            report = parse_report(diagnosis.report)
            self.assertEqual((report.install_dir, report.findings()), (f"{drive}:", []), str(diagnosis))

    def test_launcher_ends_while_the_client_still_runs(self):
        linger_ms = 5000
        started = time.monotonic()
        run = self.installation.run(linger_ms=linger_ms)
        launcher_s = time.monotonic() - started
        ended_at_launcher_exit = [client for client in run.clients() if client.ended]
        self.assertEqual(run.exit_code, 0, str(run))
        self.assertEqual(ended_at_launcher_exit, [], f"the launcher waited for its client; {run}")
        self.assertLess(launcher_s, linger_ms / 1000, f"the launcher took {launcher_s:.1f} s; {run}")

        client = run.wait_for_client(ended=False)
        self.assertFalse(client.ended, f"the client should still run; {run}")
        client = run.wait_for_client(ended=True, timeout=linger_ms / 1000 + 10)
        self.assertEqual(client.build, "dx", str(run))


if __name__ == "__main__":
    unittest.main()
