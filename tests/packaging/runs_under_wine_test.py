#!/usr/bin/python3
"""Runs the packaged launcher and diagnostic of the sample installation under
Wine: the loader must accept their manifests and resources, and each run must
end with the program's own exit code.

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
DIAGNOSTIC = "Vornaxel RPG - Diagnostico.com"
# With its output sent to a pipe, as here, the window's image is the text tool too.
WINDOW = "Vornaxel RPG - Diagnostico.exe"
# How each program is run to check an installation and start nothing; on a
# refused one the launcher stays silent, for on a Wine session with a display
# its box would wait for a click.
CHECK = {LAUNCHER: ["--verificar"], DIAGNOSTIC: [], WINDOW: []}
REFUSED_CHECK = {LAUNCHER: ["--verificar", "--silencioso"], DIAGNOSTIC: [], WINDOW: []}
# What each program's manifest makes Wine's activation-context trace show.
MANIFEST_TRACES = {
    LAUNCHER: [
        ("its identity read", r'parse_assembly_identity_elem name=L"Vornaxel\.RPG\.Launcher"'),
        ("common controls 6 bound", r"loading manifest file .*common-controls_6595b64144ccf1df_6\.0\."),
        ("system DPI awareness read", r'parse_settings_elem got L"dpiAware" L"true"'),
    ],
    DIAGNOSTIC: [
        ("its identity read", r'parse_assembly_identity_elem name=L"Vornaxel\.RPG\.Diagnostico"'),
    ],
    WINDOW: [
        ("its identity read", r'parse_assembly_identity_elem name=L"Vornaxel\.RPG\.Diagnostico"'),
        ("common controls 6 bound", r"loading manifest file .*common-controls_6595b64144ccf1df_6\.0\."),
        ("per-monitor DPI awareness read", r'parse_settings_elem got L"dpiAware" L"true/pm"'),
        ("its newer word read", r'parse_settings_elem got L"dpiAwareness" L"PerMonitorV2, PerMonitor"'),
    ],
}


def run(installation, program, *arguments, wine_debug="-all"):
    env = dict(os.environ, WINEDEBUG=wine_debug)
    return subprocess.run(["wine", os.path.join(installation, program), *arguments],
                          env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, errors="replace", timeout=120)


class RunsUnderWineTest(unittest.TestCase):
    def test_sample_installation_passes_with_the_manifests_bound(self):
        # Wine starts a program whose manifest it cannot read or bind all the
        # same; only its activation-context trace tells.
        for program, traces in MANIFEST_TRACES.items():
            with self.subTest(program):
                result = run(SAMPLE_INSTALLATION, program, *CHECK[program], wine_debug="-all,+actctx")
                self.assertEqual(result.returncode, 0, result.stderr[-2000:])
                # Wine's own service processes trace too; keep the program's lines.
                start = re.search(r"^(\w+):trace:actctx:get_manifest_in_module looking for res #0001 in module "
                                  rf"\w+ L\".*{re.escape(program)}\"$", result.stderr, re.MULTILINE)
                self.assertIsNotNone(start, f"the manifest resource 1 of {program} was not read")
                trace = "\n".join(line for line in result.stderr.splitlines() if line.startswith(start[1] + ":"))
                complaints = re.findall(r"^.*:(?:err|warn|fixme):actctx:.*$", trace, re.MULTILINE)
                for name, pattern in traces:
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
            for program, arguments in REFUSED_CHECK.items():
                with self.subTest(program):
                    self.assertEqual(run(installation, program, *arguments).returncode, 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
