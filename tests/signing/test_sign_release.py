#!/usr/bin/python3
"""tools/sign-release.sh signs copies of the built launcher with throwaway
keys: from a PKCS#12 file, from a SoftHSM token, with and without a
timestamp; and it refuses bad input with its message and exit code, leaving
every file as it was.

Environment: VORNAXEL_SOURCE_DIR, VORNAXEL_LAUNCHER (the built launcher),
VORNAXEL_WORK_DIR (a folder for the test's files, removed after a pass).
"""
import hashlib
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from throwaway_pki import PASSWORD, SOFTHSM_MODULE, TOKEN_PIN, ThrowawayPki, TimestampServer  # noqa: E402

SOURCE_DIR = os.environ["VORNAXEL_SOURCE_DIR"]
LAUNCHER = os.environ["VORNAXEL_LAUNCHER"]
WORK_DIR = os.environ["VORNAXEL_WORK_DIR"]
SIGN = os.path.join(SOURCE_DIR, "tools", "sign-release.sh")
IMAGE_TEST = os.path.join(SOURCE_DIR, "tests", "packaging", "launcher_image_test.py")
TOKEN_KEY = "pkcs11:token=vornaxel;object=signer;type=private"


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def listing(folder):
    """Every file below FOLDER with its digest."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder)] = digest(path)
    return found


def verify(path, ca):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-TSA-CAfile", ca, "-in", path],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)


class SigningCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK_DIR, exist_ok=True)
        cls.work = tempfile.mkdtemp(dir=WORK_DIR, prefix="sign-release-")
        os.mkdir(os.path.join(cls.work, "pki"))
        cls.pki = ThrowawayPki(os.path.join(cls.work, "pki"))
        cls.token_env = cls.pki.token()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=self.work)
        self.launcher = self.copy("Vornaxel RPG.exe")

    def copy(self, name):
        path = os.path.join(self.folder, name)
        shutil.copyfile(LAUNCHER, path)
        return path

    def sign(self, *arguments, password=PASSWORD, env=None):
        env = dict(env or os.environ)
        env.pop("VORNAXEL_SIGN_PASSWORD", None)
        if password is not None:
            env["VORNAXEL_SIGN_PASSWORD"] = password
        return subprocess.run([SIGN, *arguments], env=env, stdin=subprocess.DEVNULL, start_new_session=True,
                              capture_output=True, text=True, timeout=120)

    def assertSigned(self, result, path, name):
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        verified = verify(path, self.pki.path("root.pem"))
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Message digest algorithm  : SHA256", verified.stdout)
        self.assertIn(f"Text description: {name}\n", verified.stdout)
        return verified.stdout


class SignTest(SigningCase):
    def test_pkcs12_signature_verifies_and_the_image_stays_the_launchers(self):
        result = self.sign("--pkcs12", self.pki.path("code-signing.p12"), "--name", "Vornaxel RPG",
                           "--url", "https://vornaxel.example/", self.launcher)
        report = self.assertSigned(result, self.launcher, "Vornaxel RPG")
        self.assertIn("URL description: https://vornaxel.example/", report)
        self.assertIn(f"signed: {self.launcher} (by CN=code-signing,O=Throwaway Operator)", result.stdout)
        self.assertEqual(os.listdir(self.folder), ["Vornaxel RPG.exe"], "scratch files left behind")
        with self.subTest("headers, resources and checksum as built"):
            check = subprocess.run(["/usr/bin/python3", IMAGE_TEST, self.launcher, SOURCE_DIR, WORK_DIR],
                                   env=dict(os.environ, VORNAXEL_SIGNED_IMAGE="1"),
                                   capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stderr[-3000:])
        with self.subTest("fails against another root"):
            self.assertNotEqual(verify(self.launcher, self.pki.path("other-root.pem")).returncode, 0)
        for what, offset in [("code", 0x1000), ("signature", os.path.getsize(self.launcher) - 200)]:
            with self.subTest(f"fails with a byte of the {what} changed"):
                altered = os.path.join(self.folder, f"altered-{what}.exe")
                shutil.copyfile(self.launcher, altered)
                with open(altered, "r+b") as f:
                    f.seek(offset)
                    byte = f.read(1)
                    f.seek(offset)
                    f.write(bytes([byte[0] ^ 0x01]))
                self.assertNotEqual(verify(altered, self.pki.path("root.pem")).returncode, 0)

    def test_several_files_each_under_its_own_name(self):
        diagnostic = self.copy("Vornaxel RPG - Diagnostico.exe")
        os.chmod(diagnostic, 0o751)
        result = self.sign("--pkcs12", self.pki.path("code-signing.p12"), self.launcher, diagnostic)
        self.assertSigned(result, self.launcher, "Vornaxel RPG")
        self.assertSigned(result, diagnostic, "Vornaxel RPG - Diagnostico")
        self.assertEqual(stat.S_IMODE(os.stat(diagnostic).st_mode), 0o751)

    def test_out_leaves_the_input_alone(self):
        before = digest(self.launcher)
        out = os.path.join(self.folder, "signed.exe")
        result = self.sign("--pkcs12", self.pki.path("code-signing.p12"), "--out", out, self.launcher)
        self.assertSigned(result, out, "Vornaxel RPG")
        self.assertEqual(digest(self.launcher), before)

    def test_timestamp_from_an_rfc3161_server(self):
        with TimestampServer(self.pki) as server:
            result = self.sign("--pkcs12", self.pki.path("code-signing.p12"), "--timestamp", server.url,
                               self.launcher, env=dict(os.environ, no_proxy="127.0.0.1"))
            self.assertEqual(server.requests, 1)
        report = self.assertSigned(result, self.launcher, "Vornaxel RPG")
        self.assertIn("Timestamp Server Signature verification: ok", report)

    def test_key_on_a_pkcs11_token(self):
        result = self.sign("--pkcs11-module", SOFTHSM_MODULE, "--key", TOKEN_KEY,
                           "--cert", self.pki.path("code-signing.pem"), self.launcher,
                           password=TOKEN_PIN, env=self.token_env)
        self.assertSigned(result, self.launcher, "Vornaxel RPG")

    def test_password_never_on_a_command_line_in_an_environment_or_in_a_file(self):
        # Stand-ins for openssl and osslsigncode record how they were started,
        # then run the real programs.
        shims = os.path.join(self.folder, "shims")
        os.mkdir(shims)
        log = os.path.join(self.folder, "started.log")
        for tool in ["openssl", "osslsigncode"]:
            real = shutil.which(tool)
            with open(os.path.join(shims, tool), "w") as f:
                f.write(f'#!/bin/sh\n{{ printf "%s\\0" "$0" "$@"; tr "\\n" "\\0" </proc/self/environ; '
                        f'echo; }} >>"{log}"\nexec "{real}" "$@"\n')
            os.chmod(os.path.join(shims, tool), 0o755)
        env = dict(os.environ, PATH=shims + os.pathsep + os.environ["PATH"])
        result = self.sign("--pkcs12", self.pki.path("code-signing.p12"), self.launcher, env=env)
        self.assertSigned(result, self.launcher, "Vornaxel RPG")
        with open(log, "rb") as f:
            starts = f.read().splitlines()
        self.assertGreaterEqual(len(starts), 3, "the stand-ins were not used")
        self.assertTrue(any(b"osslsigncode\0sign\0" in start for start in starts))
        secret = PASSWORD.encode()
        for start in starts:
            self.assertNotIn(secret, start)
            self.assertNotIn(b"VORNAXEL_SIGN_PASSWORD", start)
        self.assertNotIn(PASSWORD, result.stdout + result.stderr)
        for name in listing(self.work):
            with open(os.path.join(self.work, name), "rb") as f:
                self.assertNotIn(secret, f.read(), name)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class BadInputTest(SigningCase):
    def test_refused_with_a_message_and_nothing_changed(self):
        p12 = self.pki.path("code-signing.p12")
        token = ["--pkcs11-module", SOFTHSM_MODULE, "--key", TOKEN_KEY]
        # (case, arguments after the key, files, password, exit code, message); the
        # files are "L" (the launcher copy), "D" (a second copy), or another path.
        cases = [
            ("file to sign missing", ["--pkcs12", p12], ["L", "missing.exe"], PASSWORD, 1,
             'no such file: "missing.exe"'),
            ("file to sign not a program", ["--pkcs12", p12], ["L", "notes.txt"], PASSWORD, 1,
             '"notes.txt" is not a Windows executable'),
            ("PKCS#12 file missing", ["--pkcs12", "missing.p12"], ["L"], PASSWORD, 1,
             'cannot read the PKCS#12 file "missing.p12"'),
            ("not a PKCS#12 file", ["--pkcs12", self.pki.path("code-signing.pem")], ["L"], PASSWORD, 1,
             "is not a readable PKCS#12 file"),
            ("wrong password", ["--pkcs12", p12], ["L"], "not the password", 1,
             "wrong password for"),
            ("password not set", ["--pkcs12", p12], ["L"], None, 1,
             "VORNAXEL_SIGN_PASSWORD is not set"),
            ("PKCS#12 file without a certificate", ["--pkcs12", self.pki.path("key-only.p12")], ["L"],
             PASSWORD, 1, "no certificate for the key in"),
            ("certificate for web servers", ["--pkcs12", self.pki.path("web-server.p12")], ["L"], PASSWORD, 1,
             'the certificate "CN=web-server,O=Throwaway Operator" is not for code signing'),
            ("certificate without extended key usage", ["--pkcs12", self.pki.path("no-usage.p12")], ["L"],
             PASSWORD, 1, "is not for code signing"),
            ("token certificate for web servers", [*token, "--cert", self.pki.path("web-server.pem")], ["L"],
             TOKEN_PIN, 1, "is not for code signing"),
            ("wrong token PIN", [*token, "--cert", self.pki.path("code-signing.pem")], ["L"], "000000", 1,
             "wrong PIN for the token"),
            ("token PIN not set, no terminal", [*token, "--cert", self.pki.path("code-signing.pem")], ["L"],
             None, 1, "no PIN for the token"),
            ("PIN in the key URI", ["--pkcs11-module", SOFTHSM_MODULE, "--key", TOKEN_KEY + ";pin-value=" + TOKEN_PIN,
                                    "--cert", self.pki.path("code-signing.pem")], ["L"], None, 1,
             "must not carry the PIN"),
            ("timestamp server not answering",
             ["--pkcs12", p12, "--timestamp", f"http://127.0.0.1:{closed_port()}/"], ["L"], PASSWORD, 1,
             "no timestamp from"),
            # The second file fails only in osslsigncode: the first must stay unsigned too.
            ("second file broken inside", ["--pkcs12", p12], ["L", "broken.exe"], PASSWORD, 1,
             'signing "broken.exe" failed; nothing was changed'),
            ("--out with the signed file's folder missing", ["--pkcs12", p12, "--out", "no/such/signed.exe"],
             ["L"], PASSWORD, 1, 'no folder for the signed file: "no/such"'),
            ("no key", [], ["L"], PASSWORD, 2, "no key"),
            ("half a token", ["--pkcs11-module", SOFTHSM_MODULE], ["L"], PASSWORD, 2,
             "needs --pkcs11-module, --key and --cert"),
            ("--out with two files", ["--pkcs12", p12, "--out", "signed.exe"], ["L", "D"], PASSWORD, 2,
             "--out takes one file"),
            ("unknown option", ["--pkcs12", p12, "--pass", PASSWORD], ["L"], PASSWORD, 2,
             "unknown option --pass"),
            ("no file", ["--pkcs12", p12], [], PASSWORD, 2, "no file to sign"),
        ]
        for case, arguments, files, password, code, message in cases:
            with self.subTest(case):
                folder = tempfile.mkdtemp(dir=self.work)
                for name in ["L", "D"]:
                    shutil.copyfile(LAUNCHER, os.path.join(folder, name + ".exe"))
                with open(os.path.join(folder, "notes.txt"), "w") as f:
                    f.write("not a program\n")
                with open(os.path.join(folder, "broken.exe"), "wb") as f:
                    f.write(b"MZ" + bytes(200))
                paths = [name + ".exe" if name in ("L", "D") else name for name in files]
                before = listing(folder)
                result = subprocess.run(
                    # A session of its own: no terminal that a token could ask for its PIN on.
                    [SIGN, *arguments, *paths], cwd=folder, stdin=subprocess.DEVNULL, start_new_session=True,
                    capture_output=True, text=True, timeout=120,
                    env={**{k: v for k, v in self.token_env.items() if k != "VORNAXEL_SIGN_PASSWORD"},
                         **({"VORNAXEL_SIGN_PASSWORD": password} if password is not None else {}),
                         "no_proxy": "127.0.0.1"})
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(listing(folder), before, "a file was changed, added or left behind")
                if password is not None:
                    self.assertNotIn(password, result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
