#!/usr/bin/python3
"""Runs the packaged launcher of the sample installation under Wine: the
loader must accept its manifest and resources, and the run must end with the
launcher's own exit code.

  runs_under_wine_test.py SAMPLE_INSTALLATION WORK_DIR

Needs the Wine session of the test suite (WINEPREFIX in the environment).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SAMPLE_INSTALLATION, WORK_DIR = sys.argv[1:3]
LAUNCHER = "Vornaxel RPG.exe"


def run_launcher(installation, *arguments, wine_debug="-all"):
    env = dict(os.environ, WINEDEBUG=wine_debug)
    return subprocess.run(["wine", os.path.join(installation, LAUNCHER), *arguments],
                          env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, errors="replace", timeout=120)


class RunsUnderWineTest(unittest.TestCase):
    def test_sample_installation_passes_with_its_manifest_bound(self):
        # Wine starts a program whose manifest it cannot read or bind all the
        # same; only its activation-context trace tells.
        result = run_launcher(SAMPLE_INSTALLATION, "--verificar", wine_debug="-all,+actctx")
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        # Wine's own service processes trace too; keep the launcher's lines.
        start = re.search(r"^(\w+):trace:actctx:get_manifest_in_module looking for res #0001 in module "
                          r"\w+ L\".*Vornaxel RPG\.exe\"$", result.stderr, re.MULTILINE)
        self.assertIsNotNone(start, "the launcher's manifest resource 1 was not read")
        trace = "\n".join(line for line in result.stderr.splitlines() if line.startswith(start[1] + ":"))
        complaints = re.findall(r"^.*:(?:err|warn|fixme):actctx:.*$", trace, re.MULTILINE)
        for name, pattern in [
            ("common controls 6 bound", r"loading manifest file .*common-controls_6595b64144ccf1df_6\.0\."),
            ("system DPI awareness read", r'parse_settings_elem got L"dpiAware" L"true"'),
        ]:
            with self.subTest(name):
                self.assertRegex(trace, re.compile(pattern, re.IGNORECASE))
        with self.subTest("no complaint about the manifest"):
            self.assertEqual(complaints, [])

    def test_refused_installation_fails(self):
        os.makedirs(WORK_DIR, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=WORK_DIR) as folder:
            installation = os.path.join(folder, "installation")
            shutil.copytree(SAMPLE_INSTALLATION, installation)
            open(os.path.join(installation, "init.lua"), "wb").close()
            # Silent: on a Wine session with a display the box would wait for a click.
            self.assertEqual(run_launcher(installation, "--verificar", "--silencioso").returncode, 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
