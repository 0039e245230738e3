#!/usr/bin/python3
"""Runs the packaged launcher of the sample installation under Wine: the
loader must accept its manifest and resources, and the run must end with the
launcher's own exit code.

  runs_under_wine_test.py SAMPLE_INSTALLATION WORK_DIR

Needs the Wine session of the test suite (WINEPREFIX in the environment).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SAMPLE_INSTALLATION, WORK_DIR = sys.argv[1:3]
LAUNCHER = "Vornaxel RPG.exe"


def run_launcher(installation, *arguments):
    env = dict(os.environ)
    # Without a display the warning box returns at once.
    env.pop("DISPLAY", None)
    return subprocess.run(["wine", os.path.join(installation, LAUNCHER), *arguments],
                          env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120).returncode


class RunsUnderWineTest(unittest.TestCase):
    def test_sample_installation_passes(self):
        self.assertEqual(run_launcher(SAMPLE_INSTALLATION, "--verificar"), 0)

    def test_refused_installation_fails(self):
        os.makedirs(WORK_DIR, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=WORK_DIR) as folder:
            installation = os.path.join(folder, "installation")
            shutil.copytree(SAMPLE_INSTALLATION, installation)
            open(os.path.join(installation, "init.lua"), "wb").close()
            self.assertEqual(run_launcher(installation, "--verificar"), 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
