#!/usr/bin/python3
"""A launcher signed by tools/sign-release.sh behaves as the unsigned build:
under Wine it passes the sample installation with "--verificar", starts the
Direct3D client in a normal run, and still refuses an altered installation.

  signed_launcher_under_wine_test.py SAMPLE_INSTALLATION WORK_DIR

Needs the Wine session of the test suite (WINEPREFIX in the environment).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from throwaway_pki import PASSWORD, ThrowawayPki  # noqa: E402

SAMPLE_INSTALLATION, WORK_DIR = sys.argv[1:3]
SIGN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sign-release.sh")
LAUNCHER = "Vornaxel RPG.exe"


def windows_path(path):
    # Wine sees the Unix root as drive Z:.
    return "Z:" + path.replace("/", "\\")


class SignedLauncherUnderWineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK_DIR, exist_ok=True)
        cls.work = tempfile.mkdtemp(dir=WORK_DIR)
        os.mkdir(os.path.join(cls.work, "pki"))
        pki = ThrowawayPki(os.path.join(cls.work, "pki"))
        cls.installation = os.path.join(cls.work, "installation")
        shutil.copytree(SAMPLE_INSTALLATION, cls.installation)
        subprocess.run([SIGN, "--pkcs12", pki.path("code-signing.p12"), os.path.join(cls.installation, LAUNCHER)],
                       env=dict(os.environ, VORNAXEL_SIGN_PASSWORD=PASSWORD), check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def run_launcher(self, installation, *arguments, env=None):
        return subprocess.run(["wine", os.path.join(installation, LAUNCHER), *arguments],
                              env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120).returncode

    def test_signed(self):
        with open(os.path.join(self.installation, LAUNCHER), "rb") as f:
            image = f.read()
        with open(os.path.join(SAMPLE_INSTALLATION, LAUNCHER), "rb") as f:
            self.assertNotEqual(image, f.read())
        self.assertIn("Throwaway Operator".encode(), image)

    def test_passes_the_sample_installation(self):
        self.assertEqual(self.run_launcher(self.installation, "--verificar", "--silencioso"), 0)

    def test_starts_the_client(self):
        log = os.path.join(self.work, "client.log")
        env = dict(os.environ, VORNAXEL_STUB_LOG=windows_path(log), VORNAXEL_STUB_LINGER_MS="0")
        self.assertEqual(self.run_launcher(self.installation, "--silencioso", env=env), 0)
        # The launcher does not wait for the client, which records its start and end.
        lines = []
        for _ in range(200):
            if os.path.exists(log):
                with open(log, encoding="utf-8", errors="replace") as f:
                    lines = f.read().splitlines()
                if any(line.startswith("ended") for line in lines):
                    break
            time.sleep(0.1)
        self.assertIn("build=dx", lines)

    def test_refuses_an_altered_installation(self):
        altered = os.path.join(self.work, "altered")
        shutil.copytree(self.installation, altered)
        open(os.path.join(altered, "init.lua"), "wb").close()
        self.assertEqual(self.run_launcher(altered, "--verificar", "--silencioso"), 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
