"""A TestCase with the outcomes a launcher run can have, as assertions.

Each outcome is also checked against the diagnostic beside the launcher that
ran, on the same installation and per-user data folder: it must end with the
launcher's exit code, and its report must name exactly the offending entries,
each by its full Windows path, or find nothing where the launcher passes."""

import os
import re
import unittest

from installation import DIAGNOSTIC_NAME, wine_path
from report import parse_report
from user_data import remove_user_data, vendor_dir

# The reports of the states of installation and user data already diagnosed,
# by state and outcome: many runs of a table share one unchanged installation.
_diagnosed = {}


def tree_state(*folders):
    """Every entry below the folders as lstat sees it; a changed, added,
    removed or re-linked entry changes it (ctime follows every change)."""
    state = []
    for folder in folders:
        state.append((folder, os.path.lexists(folder)))
        for root, dirs, files in os.walk(folder):
            for name in sorted(dirs + files):
                path = os.path.join(root, name)
                st = os.lstat(path)
                state.append((path, st.st_ino, st.st_mode, st.st_size, st.st_ctime_ns,
                              os.readlink(path) if os.path.islink(path) else None))
    return tuple(state)


class LauncherTestCase(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        # A per-user data folder left by an interrupted run would fail every case.
        remove_user_data()

    def assertStarts(self, run, installation, build):
        """Exit code 0 and exactly one client of `build`, started as the launcher must start it."""
        self.assertEqual(run.exit_code, 0, f"the launcher should pass and start the {build} build; {run}")
        check_diagnosis = self.diagnoseLike(run)
        client = run.wait_for_client()
        clients = run.clients()
        self.assertEqual(len(clients), 1, f"exactly one client should start; {run}")
        self.assertEqual(client.build, build, f"the wrong build started; {run}")
        self.assertEqual(client.program, installation.client_path(build), str(run))
        self.assertEqual(client.command_line, f'"{installation.client_path(build)}"', str(run))
        self.assertEqual(client.working_dir, wine_path(installation.path), str(run))
        check_diagnosis()
        return client

    def assertRefused(self, run, *offending):
        """Exit code 1 and no client; the diagnostic names each offending entry
        (a Unix path, or a pattern of its Windows path) and nothing else.
        Returns the diagnostic's report."""
        self.assertEqual(run.exit_code, 1, f"the launcher should refuse the installation; {run}")
        check_diagnosis = self.diagnoseLike(run, *offending)
        self.assertEqual(run.settle(), [], f"a refused installation must start no client; {run}")
        return check_diagnosis()

    def assertVerifiedOnly(self, run):
        """Exit code 0 and no client, as after a passed run under "--verificar"."""
        self.assertEqual(run.exit_code, 0, f"the checks should pass; {run}")
        check_diagnosis = self.diagnoseLike(run)
        self.assertEqual(run.settle(), [], f"nothing should start; {run}")
        check_diagnosis()

    def assertDiagnosedLike(self, run, *offending):
        """The diagnostic beside the launcher of `run` ends with the launcher's
        exit code and names exactly the offending entries. Returns its report."""
        return self.diagnoseLike(run, *offending)()

    def diagnoseLike(self, run, *offending):
        """Starts the diagnostic for assertDiagnosedLike, which runs while the
        launcher's outcome is awaited; returns the function that checks it."""
        self.assertTrue(run.exit_code == 0 or offending, "a refused run must name what the diagnostic finds")
        installation = run.installation
        diagnostic = os.path.join(os.path.dirname(run.launcher or installation.launcher), DIAGNOSTIC_NAME)
        key = (diagnostic, run.exit_code, tuple(map(str, offending)), tree_state(installation.path, vendor_dir()))
        if key in _diagnosed:
            return lambda: _diagnosed[key]
        started = installation.start_diagnosis(diagnostic=diagnostic)

        def check():
            diagnosis = started.wait()
            self.assertEqual(diagnosis.exit_code, run.exit_code,
                             f"the diagnostic disagrees with the launcher's {run}; {diagnosis}")
            report = parse_report(diagnosis.report)
            unmatched = [path for path, _ in report.findings()]
            expected = [item if isinstance(item, re.Pattern) else wine_path(item) for item in offending]
            for item in expected:
                match = next((path for path in unmatched
                              if (item.fullmatch(path) if isinstance(item, re.Pattern) else path == item)), None)
                self.assertIsNotNone(match, f"the diagnostic does not name {item}; {diagnosis}")
                unmatched.remove(match)
            self.assertEqual(unmatched, [], f"the diagnostic names more than {expected}; {diagnosis}")
            _diagnosed[key] = report
            return report
        return check
