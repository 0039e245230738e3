#!/usr/bin/python3
"""tools/sign-release.sh signs copies of the built launcher with throwaway
keys: from a PKCS#12 file, from a SoftHSM token, with and without a
timestamp, with the password from the environment, a descriptor or the
terminal; and it refuses bad input, and certificates whose signatures
Windows would refuse, with its message and exit code, leaving every file as
it was.

Environment: VORNAXEL_SOURCE_DIR, VORNAXEL_LAUNCHER (the built launcher),
VORNAXEL_WORK_DIR (a folder for the test's files, removed after a pass).
"""
import datetime
import glob
import hashlib
import os
import pty
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from contextlib import nullcontext

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from throwaway_pki import (CODE_SIGNING, LEAF_EXTENSIONS, PASSWORD, SOFTHSM_MODULE, TOKEN_PIN,  # noqa: E402
                           ForgedTimestampServer, SilentServer, ThrowawayPki, TimestampServer, closed_port,
                           openssl, run_in_session, tmpfs, turkish_locale)

SOURCE_DIR = os.environ["VORNAXEL_SOURCE_DIR"]
LAUNCHER = os.environ["VORNAXEL_LAUNCHER"]
WORK_DIR = os.environ["VORNAXEL_WORK_DIR"]
SIGN = os.path.join(SOURCE_DIR, "tools", "sign-release.sh")
IMAGE_TEST = os.path.join(SOURCE_DIR, "tests", "packaging", "launcher_image_test.py")
TOKEN_KEY = "pkcs11:token=vornaxel;object=signer;type=private"
SPACED_PASSWORD = "  a pass phrase between spaces "
SERVER_KEY = "pkcs11:token=vornaxel;object=server;type=private"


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


def embedded_certificates(path):
    """The subjects of the certificates in the signature of PATH, sorted
    (PKCS#7 keeps them in a SET, which DER sorts)."""
    signature = path + ".signature.pem"
    subprocess.run(["osslsigncode", "extract-signature", "-pem", "-in", path, "-out", signature],
                   stdin=subprocess.DEVNULL, capture_output=True, check=True)
    shown = openssl("pkcs7", "-in", signature, "-print_certs", "-noout", text=True).stdout
    os.remove(signature)
    return sorted(line for line in shown.splitlines() if line.startswith("subject="))


class SigningCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK_DIR, exist_ok=True)
        cls.work = tempfile.mkdtemp(dir=WORK_DIR, prefix="sign-release-")
        os.mkdir(os.path.join(cls.work, "pki"))
        cls.pki = pki = ThrowawayPki(os.path.join(cls.work, "pki"))
        cls.token_env = pki.token()
        now, day = datetime.datetime.now(datetime.timezone.utc), datetime.timedelta(days=1)
        pki.issue("microsoft-purposes", "keyUsage=critical,digitalSignature\nextendedKeyUsage=msCodeInd,msCodeCom\n")
        pki.issue("expired", CODE_SIGNING, not_before=now - 3 * day, not_after=now - day)
        pki.issue("not-yet-valid", CODE_SIGNING, not_before=now + day, not_after=now + 3 * day)
        pki.chain("code-signing-chain.pem", "code-signing.pem", "root.pem")
        # Another code-signing certificate before the one of the token's server key.
        pki.chain("mixed-chain.pem", "code-signing.pem", "web-server.pem", "root.pem")
        openssl("pkcs12", "-export", "-inkey", pki.path("code-signing.key"), "-in", pki.path("code-signing.pem"),
                "-out", pki.path("leaf-only.p12"), "-passout", "env:PKI_PASSWORD", env=pki.env)
        # Keys and digests Windows refuses, and one it accepts.
        pki.issue("rsa-1024", CODE_SIGNING, key="rsa:1024")
        pki.issue("rsa-512", CODE_SIGNING, key="rsa:512")
        pki.issue("sha1-certificate", CODE_SIGNING, digest="sha1")
        pki.issue("ec-p256", CODE_SIGNING, key="ec:P-256")
        pki.issue("ec-secp256k1", CODE_SIGNING, key="ec:secp256k1")
        # Timestamp signers: under another root, with a key too short.
        pki.issue("other-root-tsa", LEAF_EXTENSIONS["timestamping"], issuer="other-root")
        pki.issue("rsa-1024-tsa", LEAF_EXTENSIONS["timestamping"], key="rsa:1024")
        # The operator's key with a stranger and another root beside its chain.
        pki.issue("stranger", CODE_SIGNING, issuer="other-root")
        pki.chain("strangers.pem", "stranger.pem", "other-root.pem", "root.pem")
        openssl("pkcs12", "-export", "-inkey", pki.path("code-signing.key"), "-in", pki.path("code-signing.pem"),
                "-certfile", pki.path("strangers.pem"), "-out", pki.path("with-strangers.p12"),
                "-passout", "env:PKI_PASSWORD", env=pki.env)
        openssl("pkcs12", "-export", "-inkey", pki.path("code-signing.key"), "-in", pki.path("code-signing.pem"),
                "-certfile", pki.path("root.pem"), "-out", pki.path("spaced.p12"),
                "-passout", "env:PKI_PASSWORD", env=dict(pki.env, PKI_PASSWORD=SPACED_PASSWORD))
        cls.tsa_ca = ["--tsa-ca", pki.path("root.pem")]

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

    def sign(self, *arguments, password=PASSWORD, env=None, descriptor=False):
        """Runs the script with the password in the environment, or with
        DESCRIPTOR on --password-fd."""
        env = dict(env or os.environ)
        env.pop("VORNAXEL_SIGN_PASSWORD", None)
        passed = ()
        if descriptor:
            read, write = os.pipe()
            os.write(write, password.encode() + b"\n")
            os.close(write)
            arguments, passed = ("--password-fd", str(read), *arguments), (read,)
        elif password is not None:
            env["VORNAXEL_SIGN_PASSWORD"] = password
        try:
            return run_in_session([SIGN, *arguments], env=env, stdin=subprocess.DEVNULL, pass_fds=passed)
        finally:
            for fd in passed:
                os.close(fd)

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
                               *self.tsa_ca, self.launcher, env=dict(os.environ, no_proxy="127.0.0.1"))
            self.assertEqual(server.requests, 1)
        report = self.assertSigned(result, self.launcher, "Vornaxel RPG")
        self.assertIn("Timestamp Server Signature verification: ok", report)

    def test_a_timestamp_that_does_not_verify_never_replaces_a_file(self):
        now = datetime.datetime.now(datetime.timezone.utc)
        env = dict(os.environ, no_proxy="127.0.0.1")
        for case, server, message, *options in [
            ("signer under another root", dict(signer="other-root-tsa"), "timestamp"),
            ("signer not for timestamping", dict(signer="code-signing"), "timestamp"),
            ("time before the signer's validity", dict(when=now - datetime.timedelta(days=3)), "timestamp"),
            ("wrong message imprint", dict(wrong_imprint=True), "timestamp"),
            ("SHA-1 digest", dict(digest="sha1"), "sha1"),
            ("RSA-1024 key", dict(signer="rsa-1024-tsa"), "RSA key of 1024 bits"),
            # osslsigncode prints the name in its report, beside its own
            # line for this timestamp, which says "failed".
            ("signer under another root, the name carrying the line of a timestamp that verifies",
             dict(signer="other-root-tsa"), "its timestamp does not verify",
             "--name", "Vornaxel RPG\nTimestamp Server Signature verification: ok"),
        ]:
            with self.subTest(case), ForgedTimestampServer(self.pki, **server) as forged:
                before = listing(self.folder)
                result = self.sign("--pkcs12", self.pki.path("code-signing.p12"), "--timestamp", forged.url,
                                   *self.tsa_ca, *options, self.launcher, env=env)
                self.assertEqual(forged.requests, 1)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertNotIn("signed:", result.stdout)
                self.assertIn(message, result.stderr)
                self.assertIn("nothing was changed", result.stderr)
                self.assertEqual(listing(self.folder), before, "a file was changed, added or left behind")
        with self.subTest("the next server is tried"), ForgedTimestampServer(self.pki, signer="code-signing") as forged, \
                TimestampServer(self.pki) as good:
            result = self.sign("--pkcs12", self.pki.path("code-signing.p12"), "--timestamp", forged.url,
                               "--timestamp", good.url, *self.tsa_ca, self.launcher, env=env)
            self.assertEqual((forged.requests, good.requests), (1, 1))
            report = self.assertSigned(result, self.launcher, "Vornaxel RPG")
            self.assertIn("Timestamp Server Signature verification: ok", report)
            self.assertIn(forged.url, result.stderr)

    def test_an_add_that_succeeds_without_a_timestamp_never_signs(self):
        # A stand-in for osslsigncode whose "add" copies the file and says it succeeded.
        shims = os.path.join(self.work, "add-without-timestamp")
        os.makedirs(shims, exist_ok=True)
        with open(os.path.join(shims, "osslsigncode"), "w") as f:
            f.write('#!/bin/sh\nif [ "$1" = add ]; then\n'
                    '  while [ $# -gt 0 ]; do case "$1" in -in) from=$2 ;; -out) to=$2 ;; esac; shift; done\n'
                    f'  cp "$from" "$to" && echo Succeeded && exit 0\nfi\nexec "{shutil.which("osslsigncode")}" "$@"\n')
        os.chmod(os.path.join(shims, "osslsigncode"), 0o755)
        env = dict(os.environ, no_proxy="127.0.0.1", PATH=shims + os.pathsep + os.environ["PATH"])
        with TimestampServer(self.pki) as server:
            before = listing(self.folder)
            result = self.sign("--pkcs12", self.pki.path("code-signing.p12"), "--timestamp", server.url,
                               *self.tsa_ca, self.launcher, env=env)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f"the timestamp from {server.url} is refused: it holds 0 timestamps, not one", result.stderr)
        self.assertIn("nothing was changed", result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(listing(self.folder), before, "a file was changed, added or left behind")

    def test_a_silent_timestamp_server_is_abandoned(self):
        env = dict(os.environ, no_proxy="127.0.0.1", VORNAXEL_TIMESTAMP_WAIT="2")
        with SilentServer() as silent, TimestampServer(self.pki) as good:
            with self.subTest("the next server is tried"):
                started = time.monotonic()
                result = self.sign("--pkcs12", self.pki.path("code-signing.p12"), "--timestamp", silent.url,
                                   "--timestamp", good.url, *self.tsa_ca, self.launcher, env=env)
                self.assertLess(time.monotonic() - started, 30)
                report = self.assertSigned(result, self.launcher, "Vornaxel RPG")
                self.assertIn("Timestamp Server Signature verification: ok", report)
                self.assertIn(f"no answer from {silent.url} within 2 s", result.stderr)
            with self.subTest("no other server"):
                launcher = self.copy("Vornaxel RPG - Diagnostico.exe")
                before = listing(self.folder)
                result = self.sign("--pkcs12", self.pki.path("code-signing.p12"), "--timestamp", silent.url,
                                   *self.tsa_ca, launcher, env=env)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(f"no answer from {silent.url} within 2 s", result.stderr)
                self.assertIn("nothing was changed", result.stderr)
                self.assertEqual(listing(self.folder), before, "a file was changed, added or left behind")

    def test_int_and_term_end_the_wait_for_a_timestamp_at_once(self):
        # A program started with SIGINT ignored, as a background job is,
        # passes it on ignored, and a shell cannot trap a signal ignored on
        # entry: the script gets it as a terminal's Ctrl-C would give it.
        before_test = signal.signal(signal.SIGINT, signal.default_int_handler)
        self.addCleanup(signal.signal, signal.SIGINT, before_test)
        for sent, code in [(signal.SIGINT, 130), (signal.SIGTERM, 143)]:
            with self.subTest(sent.name), SilentServer() as silent:
                scratch = tempfile.mkdtemp(dir=self.work)
                env = dict(os.environ, no_proxy="127.0.0.1", TMPDIR=scratch, VORNAXEL_SIGN_PASSWORD=PASSWORD)
                before = listing(self.folder)
                process = subprocess.Popen([SIGN, "--pkcs12", self.pki.path("code-signing.p12"),
                                            "--timestamp", silent.url, self.launcher],
                                           env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, text=True, start_new_session=True)
                try:
                    self.assertTrue(silent.connected.wait(60), "the script never asked the server")
                    time.sleep(0.5)
                    os.kill(process.pid, sent)  # the script alone, as `kill` from another terminal
                    started = time.monotonic()
                    process.wait(timeout=10)
                    self.assertLess(time.monotonic() - started, 3)
                finally:
                    if process.poll() is None:
                        os.killpg(process.pid, signal.SIGKILL)
                    process.communicate()
                self.assertEqual(process.returncode, code)
                self.assertEqual(os.listdir(scratch), [], "temporary files left behind")
                self.assertEqual(listing(self.folder), before, "a file was changed, added or left behind")
                self.assertEqual(glob.glob(os.path.join(self.folder, ".*")), [])

    def test_only_the_chain_is_embedded(self):
        result = self.sign("--pkcs12", self.pki.path("with-strangers.p12"), self.launcher)
        self.assertSigned(result, self.launcher, "Vornaxel RPG")
        self.assertEqual(embedded_certificates(self.launcher),
                         ["subject=CN = Throwaway Signing Root", "subject=O = Throwaway Operator, CN = code-signing"])

    def test_folders_named_with_letters_outside_ascii(self):
        # Printable, though not in the C locale the script reads everything in.
        folder, scratch = os.path.join(self.folder, "versão"), os.path.join(self.folder, "temporários")
        os.mkdir(folder)
        os.mkdir(scratch)
        launcher = os.path.join(folder, "Vornaxel RPG.exe")
        shutil.copyfile(LAUNCHER, launcher)
        result = self.sign("--pkcs12", self.pki.path("code-signing.p12"), launcher, env=dict(os.environ, TMPDIR=scratch))
        self.assertSigned(result, launcher, "Vornaxel RPG")
        self.assertIn(f"signed: {launcher} (by ", result.stdout)
        self.assertEqual(os.listdir(scratch), [])

    def test_keys_windows_accepts_sign(self):
        for case, p12 in [("EC P-256", "ec-p256.p12")]:
            with self.subTest(case):
                result = self.sign("--pkcs12", self.pki.path(p12), self.launcher)
                self.assertSigned(result, self.launcher, "Vornaxel RPG")

    def test_a_password_between_spaces(self):
        for source in ["environment", "descriptor"]:
            with self.subTest(source):
                result = self.sign("--pkcs12", self.pki.path("spaced.p12"), self.launcher,
                                   password=SPACED_PASSWORD, descriptor=source == "descriptor")
                self.assertSigned(result, self.launcher, "Vornaxel RPG")

    def test_a_turkish_locale_changes_nothing(self):
        env, reason = turkish_locale(self.folder)
        if env is None:
            self.skipTest(reason)
        env = dict(env, **self.token_env, no_proxy="127.0.0.1")
        with self.subTest("signs"), TimestampServer(self.pki) as server:
            result = self.sign("--pkcs11-module", SOFTHSM_MODULE, "--key", TOKEN_KEY,
                               "--cert", self.pki.path("code-signing-chain.pem"), "--timestamp", server.url,
                               *self.tsa_ca, self.launcher, password=TOKEN_PIN, env=env)
            self.assertSigned(result, self.launcher, "Vornaxel RPG")
        with self.subTest("refuses a PIN in the key URI"):
            result = self.sign("--pkcs11-module", SOFTHSM_MODULE, "--key", TOKEN_KEY + ";PIN-VALUE=" + TOKEN_PIN,
                               "--cert", self.pki.path("code-signing.pem"), self.launcher, password=None, env=env)
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertIn("must not carry the PIN", result.stderr)
            self.assertNotIn(TOKEN_PIN, result.stdout + result.stderr)

    def test_a_temporary_folder_that_cannot_be_written_is_no_signing_failure(self):
        scratch = os.path.join(self.folder, "scratch")
        for case, size, read_only in [("missing", None, False), ("read-only", 1 << 20, True),
                                      ("full", 64 << 10, False)]:
            with self.subTest(case), tmpfs(scratch, size, read_only) if size else nullcontext(scratch) as mounted:
                if mounted is None:
                    self.skipTest(f"a {case} TMPDIR needs a tmpfs, and this process cannot mount one")
                before = listing(self.folder)
                result = self.sign("--pkcs12", self.pki.path("code-signing.p12"), self.launcher,
                                   env=dict(os.environ, TMPDIR=scratch))
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn("cannot sign: ", result.stderr)
                self.assertIn(scratch, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(listing(self.folder), before, "a file was changed, added or left behind")

    def test_key_on_a_pkcs11_token(self):
        result = self.sign("--pkcs11-module", SOFTHSM_MODULE, "--key", TOKEN_KEY,
                           "--cert", self.pki.path("code-signing-chain.pem"), self.launcher,
                           password=TOKEN_PIN, env=self.token_env)
        self.assertSigned(result, self.launcher, "Vornaxel RPG")
        self.assertIn("(by CN=code-signing,O=Throwaway Operator)", result.stdout)

    def test_a_failing_rename_puts_back_the_files_renamed_before_it(self):
        diagnostic = self.copy("Vornaxel RPG - Diagnostico.exe")
        # An immutable file can be read and copied, not replaced.
        if subprocess.run(["chattr", "+i", diagnostic], capture_output=True).returncode != 0:
            self.skipTest("chattr +i needs root and a file system such as ext4")
        try:
            before = listing(self.folder)
            result = self.sign("--pkcs12", self.pki.path("code-signing.p12"), self.launcher, diagnostic)
            self.assertEqual(listing(self.folder), before, "a file was changed, added or left behind")
        finally:
            subprocess.run(["chattr", "-i", diagnostic], check=True)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f'cannot put the signed file in place of "{diagnostic}"', result.stderr)
        self.assertIn("nothing was changed", result.stderr)
        self.assertEqual(result.stdout, "")

    def test_password_typed_at_the_terminal(self):
        pid, terminal = pty.fork()
        if pid == 0:
            try:
                env = {k: v for k, v in os.environ.items() if k != "VORNAXEL_SIGN_PASSWORD"}
                os.execve(SIGN, [SIGN, "--pkcs12", self.pki.path("code-signing.p12"), self.launcher], env)
            finally:
                os._exit(127)
        try:
            shown = read_terminal(terminal, until=b": ")
            os.write(terminal, PASSWORD.encode() + b"\n")
            shown += read_terminal(terminal)
        finally:
            os.close(terminal)
            status = os.waitpid(pid, 0)[1]
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, shown)
        self.assertIn(f'The password of "{self.pki.path("code-signing.p12")}": '.encode(), shown)
        self.assertNotIn(PASSWORD.encode(), shown, "the password was echoed")
        self.assertIn(b"signed: ", shown)
        self.assertEqual(verify(self.launcher, self.pki.path("root.pem")).returncode, 0)

    def test_password_never_on_a_command_line_in_an_environment_or_in_a_file(self):
        # Stand-ins for openssl and osslsigncode record how they were started,
        # with the command line and environment of the script (or its
        # subshell) that started them, then run the real programs.
        shims = os.path.join(self.folder, "shims")
        os.mkdir(shims)
        log = os.path.join(self.folder, "started.log")
        for tool in ["openssl", "osslsigncode"]:
            real = shutil.which(tool)
            with open(os.path.join(shims, tool), "w") as f:
                f.write(f'#!/bin/sh\n{{ printf "%s\\0" "$0" "$@"; for p in self $PPID; do '
                        f'tr "\\n" "\\0" </proc/$p/environ; tr "\\n" "\\0" </proc/$p/cmdline; done; '
                        f'echo; }} >>"{log}"\nexec "{real}" "$@"\n')
            os.chmod(os.path.join(shims, tool), 0o755)
        env = dict(os.environ, PATH=shims + os.pathsep + os.environ["PATH"])
        secret = PASSWORD.encode()
        for source in ["environment", "descriptor"]:
            with self.subTest(source):
                result = self.sign("--pkcs12", self.pki.path("code-signing.p12"), self.launcher, env=env,
                                   descriptor=source == "descriptor")
                self.assertSigned(result, self.launcher, "Vornaxel RPG")
                with open(log, "rb") as f:
                    starts = f.read().splitlines()
                os.remove(log)
                self.assertGreaterEqual(len(starts), 3, "the stand-ins were not used")
                self.assertTrue(any(b"osslsigncode\0sign\0" in start for start in starts))
                for start in starts:
                    self.assertNotIn(secret, start)
                    self.assertNotIn(b"VORNAXEL_SIGN_PASSWORD", start)
                self.assertNotIn(PASSWORD, result.stdout + result.stderr)
                for name in listing(self.work):
                    with open(os.path.join(self.work, name), "rb") as f:
                        self.assertNotIn(secret, f.read(), name)


def read_terminal(terminal, until=None, timeout=60):
    """What the program on the pseudo-terminal TERMINAL shows, up to UNTIL
    or, without it, until the program ends."""
    shown, deadline = b"", time.monotonic() + timeout
    while until is None or until not in shown:
        if not select.select([terminal], [], [], max(0, deadline - time.monotonic()))[0]:
            raise AssertionError(f"the terminal shows only {shown!r}")
        try:
            chunk = os.read(terminal, 4096)
        except OSError:  # the program ended
            break
        if not chunk:
            break
        shown += chunk
    return shown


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
            ("file to sign a folder", ["--pkcs12", p12], ["L", "folder"], PASSWORD, 1, '"folder" is a folder'),
            ("PKCS#12 file missing", ["--pkcs12", "missing.p12"], ["L"], PASSWORD, 1,
             'cannot read the PKCS#12 file "missing.p12"'),
            ("not a PKCS#12 file", ["--pkcs12", self.pki.path("code-signing.pem")], ["L"], PASSWORD, 1,
             "is not a readable PKCS#12 file"),
            ("wrong password", ["--pkcs12", p12], ["L"], "not the password", 1,
             "wrong password for"),
            ("password not set", ["--pkcs12", p12], ["L"], None, 1,
             "VORNAXEL_SIGN_PASSWORD is not set"),
            ("password empty", ["--pkcs12", p12], ["L"], "", 1, "is empty (VORNAXEL_SIGN_PASSWORD)"),
            ("PKCS#12 file without a certificate", ["--pkcs12", self.pki.path("key-only.p12")], ["L"],
             PASSWORD, 1, "no certificate for the key in"),
            ("certificate for web servers", ["--pkcs12", self.pki.path("web-server.p12")], ["L"], PASSWORD, 1,
             'the certificate "CN=web-server,O=Throwaway Operator" is not for code signing'),
            ("certificate without extended key usage", ["--pkcs12", self.pki.path("no-usage.p12")], ["L"],
             PASSWORD, 1, "is not for code signing"),
            ("certificate for Microsoft's code-signing purposes only",
             ["--pkcs12", self.pki.path("microsoft-purposes.p12")], ["L"], PASSWORD, 1,
             'the certificate "CN=microsoft-purposes,O=Throwaway Operator" is not for code signing'),
            ("certificate expired", ["--pkcs12", self.pki.path("expired.p12")], ["L"], PASSWORD, 1,
             'the certificate "CN=expired,O=Throwaway Operator" expired on'),
            ("certificate not valid yet", ["--pkcs12", self.pki.path("not-yet-valid.p12")], ["L"], PASSWORD, 1,
             'the certificate "CN=not-yet-valid,O=Throwaway Operator" is not valid before'),
            # Passes every check on the certificate; its signature does not verify.
            ("chain without its root", ["--pkcs12", self.pki.path("leaf-only.p12")], ["L"], PASSWORD, 1,
             'does not verify against the chain of "CN=code-signing,O=Throwaway Operator"'),
            ("token certificate of another key", [*token, "--cert", self.pki.path("web-server.pem")], ["L"],
             TOKEN_PIN, 1, "belongs to the key"),
            ("token key's certificate behind another code-signing one",
             ["--pkcs11-module", SOFTHSM_MODULE, "--key", SERVER_KEY, "--cert", self.pki.path("mixed-chain.pem")],
             ["L"], TOKEN_PIN, 1, 'the certificate "CN=web-server,O=Throwaway Operator" is not for code signing'),
            ("wrong token PIN", [*token, "--cert", self.pki.path("code-signing.pem")], ["L"], "000000", 1,
             "wrong PIN for the token"),
            ("token PIN not set, no terminal", [*token, "--cert", self.pki.path("code-signing.pem")], ["L"],
             None, 1, "no PIN for the token"),
            ("PIN in the key URI", ["--pkcs11-module", SOFTHSM_MODULE, "--key", TOKEN_KEY + ";pin-value=" + TOKEN_PIN,
                                    "--cert", self.pki.path("code-signing.pem")], ["L"], None, 1,
             "must not carry the PIN"),
            ("signer key RSA-1024", ["--pkcs12", self.pki.path("rsa-1024.p12")], ["L"], PASSWORD, 1,
             'the certificate "CN=rsa-1024,O=Throwaway Operator" has an RSA key of 1024 bits'),
            ("signer key RSA-512", ["--pkcs12", self.pki.path("rsa-512.p12")], ["L"], PASSWORD, 1,
             "has an RSA key of 512 bits"),
            ("signer certificate signed with SHA-1", ["--pkcs12", self.pki.path("sha1-certificate.p12")], ["L"],
             PASSWORD, 1, "is signed with sha1WithRSAEncryption"),
            ("signer key EC on a curve Windows refuses", ["--pkcs12", self.pki.path("ec-secp256k1.p12")], ["L"],
             PASSWORD, 1, 'the certificate "CN=ec-secp256k1,O=Throwaway Operator" has an EC key on the curve secp256k1'),
            ("a line separator in a file name", ["--pkcs12", p12], ["L", "Vornaxel RPG\u2028signed: forged.exe"],
             PASSWORD, 2, "not printable"),
            ("PIN in the key URI, in capitals",
             ["--pkcs11-module", SOFTHSM_MODULE, "--key", TOKEN_KEY + ";PIN-VALUE=" + TOKEN_PIN,
              "--cert", self.pki.path("code-signing.pem")], ["L"], None, 1, "must not carry the PIN"),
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
            ("password descriptor not open", ["--pkcs12", p12, "--password-fd", "9"], ["L"], None, 2,
             "--password-fd 9: no such open file descriptor"),
            ("password given twice", ["--pkcs12", p12, "--password-fd", "0"], ["L"], PASSWORD, 2, "not both"),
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
                shutil.copyfile(LAUNCHER, os.path.join(folder, "Vornaxel RPG\u2028signed: forged.exe"))
                os.mkdir(os.path.join(folder, "folder"))
                paths = [name + ".exe" if name in ("L", "D") else name for name in files]
                before = listing(folder)
                result = run_in_session(
                    # A session of its own: no terminal that a token could ask for its PIN on.
                    [SIGN, *arguments, *paths], cwd=folder, stdin=subprocess.DEVNULL,
                    env={**{k: v for k, v in self.token_env.items() if k != "VORNAXEL_SIGN_PASSWORD"},
                         **({"VORNAXEL_SIGN_PASSWORD": password} if password is not None else {}),
                         "no_proxy": "127.0.0.1"})
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(listing(folder), before, "a file was changed, added or left behind")
                if password:
                    self.assertNotIn(password, result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
