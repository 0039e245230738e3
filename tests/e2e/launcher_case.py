"""A TestCase with the outcomes a launcher run can have, as assertions."""

import unittest

from installation import wine_path
from user_data import remove_user_data


class LauncherTestCase(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        # A per-user data folder left by an interrupted run would fail every case.
        remove_user_data()

    def assertStarts(self, run, installation, build):
        """Exit code 0 and exactly one client of `build`, started as the launcher must start it."""
        self.assertEqual(run.exit_code, 0, f"the launcher should pass and start the {build} build; {run}")
        client = run.wait_for_client()
        clients = run.clients()
        self.assertEqual(len(clients), 1, f"exactly one client should start; {run}")
        self.assertEqual(client.build, build, f"the wrong build started; {run}")
        self.assertEqual(client.program, installation.client_path(build), str(run))
        self.assertEqual(client.command_line, f'"{installation.client_path(build)}"', str(run))
        self.assertEqual(client.working_dir, wine_path(installation.path), str(run))
        return client

    def assertRefused(self, run):
        """Exit code 1 and no client."""
        self.assertEqual(run.exit_code, 1, f"the launcher should refuse the installation; {run}")
        self.assertEqual(run.settle(), [], f"a refused installation must start no client; {run}")

    def assertVerifiedOnly(self, run):
        """Exit code 0 and no client, as after a passed run under "--verificar"."""
        self.assertEqual(run.exit_code, 0, f"the checks should pass; {run}")
        self.assertEqual(run.settle(), [], f"nothing should start; {run}")
