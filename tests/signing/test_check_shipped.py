#!/usr/bin/python3
"""tools/check-shipped.sh tells a launcher built from this source for this
release, signed or not, from one that was not, or was altered since.

The shipped file is a signed copy of the suite's own build; the rebuilds are
fresh builds of the launcher alone in other folders: one for the same
release, one for a release with one file changed.

Environment: VORNAXEL_SOURCE_DIR, VORNAXEL_LAUNCHER (the built launcher),
VORNAXEL_RELEASE_DIR (the release it was built for), VORNAXEL_WORK_DIR (a
folder for the test's files, removed after a pass).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from throwaway_pki import PASSWORD, ThrowawayPki, TimestampServer  # noqa: E402

SOURCE_DIR = os.environ["VORNAXEL_SOURCE_DIR"]
LAUNCHER = os.environ["VORNAXEL_LAUNCHER"]
RELEASE_DIR = os.environ["VORNAXEL_RELEASE_DIR"]
WORK_DIR = os.environ["VORNAXEL_WORK_DIR"]
SIGN = os.path.join(SOURCE_DIR, "tools", "sign-release.sh")
CHECK = os.path.join(SOURCE_DIR, "tools", "check-shipped.sh")
NAME = "Vornaxel RPG.exe"


def start_build(folder, release):
    """Configures and builds the launcher alone in FOLDER for RELEASE."""
    script = ('cmake --preset default -B "$1" -DBUILD_TESTING=OFF -DVORNAXEL_RELEASE_DIR="$2" >/dev/null'
              ' && cmake --build "$1" --target launcher >/dev/null')
    return subprocess.Popen(["sh", "-c", script, "build", folder, release], cwd=SOURCE_DIR,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def flip_byte(source, target, offset):
    shutil.copyfile(source, target)
    with open(target, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([byte ^ 0xFF]))


class CheckShippedTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK_DIR, exist_ok=True)
        cls.work = tempfile.mkdtemp(dir=WORK_DIR, prefix="check-shipped-")
        other_release = os.path.join(cls.work, "other-release")
        shutil.copytree(RELEASE_DIR, other_release)
        with open(os.path.join(other_release, "LICENSE"), "ab") as f:
            f.write(b"One more line in the next release.\n")
        builds = {
            "rebuilt": (os.path.join(cls.work, "rebuild-in-another-folder"), RELEASE_DIR),
            "other release": (os.path.join(cls.work, "other-release-build"), other_release),
        }
        builds = {name: (folder, start_build(folder, release)) for name, (folder, release) in builds.items()}
        os.mkdir(os.path.join(cls.work, "pki"))
        cls.pki = ThrowawayPki(os.path.join(cls.work, "pki"))
        cls.files = {}
        for name, (folder, build) in builds.items():
            output = build.communicate()[0]
            if build.returncode != 0:
                raise AssertionError(f"the build for {name} failed:\n{output}")
            cls.files[name] = os.path.join(folder, NAME)

        def shipped(name, *options):
            path = os.path.join(cls.work, name, NAME)
            os.mkdir(os.path.dirname(path))
            shutil.copyfile(LAUNCHER, path)
            subprocess.run([SIGN, "--pkcs12", cls.pki.path("code-signing.p12"), *options, path],
                           env=dict(os.environ, VORNAXEL_SIGN_PASSWORD=PASSWORD, no_proxy="127.0.0.1"),
                           check=True, stdin=subprocess.DEVNULL, capture_output=True)
            return path

        cls.files["unsigned"] = LAUNCHER
        cls.files["signed"] = shipped("signed")
        with TimestampServer(cls.pki) as server:
            cls.files["timestamped"] = shipped("timestamped", "--timestamp", server.url)
        pe = pefile.PE(cls.files["signed"], fast_load=True)
        text = next(s for s in pe.sections if s.Name.rstrip(b"\0") == b".text")
        cls.code_offset = text.PointerToRawData + text.SizeOfRawData // 2
        security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
        pe.close()
        cls.files["code changed"] = os.path.join(cls.work, "code-changed.exe")
        flip_byte(cls.files["signed"], cls.files["code changed"], cls.code_offset)
        cls.files["signature changed"] = os.path.join(cls.work, "signature-changed.exe")
        flip_byte(cls.files["signed"], cls.files["signature changed"], security.VirtualAddress + security.Size - 100)
        cls.files["unsigned, code changed"] = os.path.join(cls.work, "unsigned-code-changed.exe")
        flip_byte(LAUNCHER, cls.files["unsigned, code changed"], cls.code_offset)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def check(self, shipped, rebuilt, ca="root.pem"):
        return subprocess.run([CHECK, "--ca", self.pki.path(ca), "--tsa-ca", self.pki.path("root.pem"),
                               self.files[shipped], self.files[rebuilt]],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)

    def test_verdicts(self):
        signer = "/O=Throwaway Operator/CN=code-signing"
        code_byte = f"at byte {self.code_offset + 1}"
        # (shipped, rebuilt, root, exit code, verdict start, texts the output holds)
        cases = [
            ("signed", "rebuilt", "root.pem", 0, "match:", [f"signer: {signer}", "signature: verified"]),
            ("timestamped", "rebuilt", "root.pem", 0, "match:", [f"signed by {signer}"]),
            ("unsigned", "rebuilt", "root.pem", 0, "match:", ["(unsigned) is byte-identical"]),
            ("signed", "other release", "root.pem", 1, "no match:", ["with its signature removed differs"]),
            ("code changed", "rebuilt", "root.pem", 1, "no match:", [code_byte, "signature: does not verify"]),
            ("unsigned, code changed", "rebuilt", "root.pem", 1, "no match:", [code_byte]),
            ("signature changed", "rebuilt", "root.pem", 1, "no match:",
             ["signature: does not verify", "holds the code of"]),
            ("signed", "rebuilt", "other-root.pem", 1, "no match:",
             [f"signer: {signer}", "holds the code of", "its signature does not verify"]),
        ]
        for shipped, rebuilt, ca, code, verdict, texts in cases:
            with self.subTest(shipped=shipped, rebuilt=rebuilt, ca=ca):
                result = self.check(shipped, rebuilt, ca)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                lines = result.stdout.splitlines()
                self.assertTrue(lines[-1].startswith(verdict), lines[-1])
                self.assertEqual(sum(line.startswith(("match:", "no match:")) for line in lines), 1,
                                 "one verdict line")
                for text in texts:
                    self.assertIn(text, result.stdout)

    def test_wrong_use_exits_2(self):
        for case, arguments, message in [
            ("rebuilt file signed", [self.files["signed"], self.files["signed"]], "is signed; give the fresh"),
            ("shipped file missing", [os.path.join(self.work, "missing.exe"), self.files["rebuilt"]],
             "cannot read"),
            ("one file only", [self.files["signed"]], "give the shipped file and the rebuilt one"),
        ]:
            with self.subTest(case):
                result = subprocess.run([CHECK, *arguments], stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertNotIn("match", result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
