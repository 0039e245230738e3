"""tools/publish-release.sh against a loopback HTTPS server.

Builds the release file list for a template on a port of this run, lays the
release out with the tool, serves the folder over HTTPS with a certificate
for "localhost" from a throwaway root, and checks the site with the tool:
all nine files match; an altered, a missing, a truncated and a longer file
are each named; a server the given root did not issue fails every file. Also: what
publishing refuses, and the command lines and lists the tool turns down.
"""
import functools
import hashlib
import http.server
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

SOURCE_DIR = os.environ["VORNAXEL_SOURCE_DIR"]
SAMPLE_RELEASE = os.environ["VORNAXEL_RELEASE_DIR"]
TOOLCHAIN = os.path.join(SOURCE_DIR, "cmake", "i686-w64-mingw32.cmake")
TOOL = os.path.join(SOURCE_DIR, "tools", "publish-release.sh")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "signing"))
from throwaway_pki import ThrowawayPki  # noqa: E402

LOCALHOST = "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n" \
            "subjectAltName=DNS:localhost\n"


def run(*arguments):
    return subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True, text=True)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *arguments):
        pass


class PublishRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="publish-release-")
        cls.release = os.path.join(cls.work, "release")
        cls.build = os.path.join(cls.work, "build")
        cls.site = os.path.join(cls.work, "site")
        shutil.copytree(SAMPLE_RELEASE, cls.release)
        os.mkdir(cls.site)
        os.mkdir(os.path.join(cls.work, "pki"))
        cls.pki = ThrowawayPki(os.path.join(cls.work, "pki"))
        cls.pki.issue("localhost", LOCALHOST, subject="/CN=localhost")

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cls.pki.path("localhost.pem"), cls.pki.path("localhost.key"))
        cls.server = http.server.ThreadingHTTPServer(
            ("localhost", 0), functools.partial(QuietHandler, directory=cls.site))
        cls.server.socket = context.wrap_socket(cls.server.socket, server_side=True)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

        # {name}, so that the site holds names with a space and the URLs hold %20.
        cls.template = f"https://localhost:{cls.server.server_address[1]}/cliente/1.0/{{name}}"
        for step in (
            ["cmake", "-S", SOURCE_DIR, "-B", cls.build, "-G", "Ninja", f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}",
             "-DBUILD_TESTING=OFF", f"-DVORNAXEL_RELEASE_DIR={cls.release}", f"-DVORNAXEL_RELEASE_URL={cls.template}"],
            ["cmake", "--build", cls.build, "--target", "release_digests"],
        ):
            subprocess.run(step, check=True, stdout=subprocess.DEVNULL)
        cls.list = os.path.join(cls.build, "release-files.tsv")
        with open(cls.list) as f:
            cls.names = [line.split("\t")[0] for line in f.read().splitlines()]

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.work)

    def setUp(self):
        for entry in os.listdir(self.site):
            shutil.rmtree(os.path.join(self.site, entry))

    def published(self, name):
        return os.path.join(self.site, "cliente", "1.0", name)

    def publish(self):
        result = run(TOOL, self.list, self.release, self.site)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def check(self, *options):
        return run(TOOL, "--check", *options, self.list)

    def site_files(self):
        return sorted(os.path.relpath(os.path.join(folder, name), self.site)
                      for folder, _, names in os.walk(self.site) for name in names)

    def test_published_site_serves_every_file_of_the_build(self):
        shown = self.publish()
        for name in self.names:
            with self.subTest(name=name):
                self.assertIn(f"published: {name} -> {self.published(name)}\n", shown)
                with open(self.published(name), "rb") as copy, open(os.path.join(self.release, name), "rb") as f:
                    self.assertEqual(copy.read(), f.read())
        self.assertEqual(len(self.site_files()), 9)
        self.assertIn("already there: data.zip", self.publish())

        result = self.check("--cacert", self.pki.path("root.pem"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 10)
        for name, line in zip(self.names, lines):
            self.assertTrue(line.startswith(f"match: {name} ("), line)
        self.assertIn("%20", result.stdout)
        self.assertEqual(lines[-1], "match: the server serves all 9 files of this build")

    def test_check_names_each_file_the_server_gets_wrong(self):
        self.publish()
        with open(self.published("data.zip"), "r+b") as f:
            first = f.read(1)
            f.seek(0)
            f.write(bytes([first[0] ^ 1]))
        os.remove(self.published("LICENSE"))
        with open(self.published("Vornaxel RPG_gl.exe"), "r+b") as f:
            f.truncate(1000)
        with open(self.published("Vornaxel.ico"), "ab") as f:
            f.write(b"x")
        with open(os.path.join(self.release, "data.zip"), "rb") as f:
            altered = hashlib.sha256(bytes([f.read(1)[0] ^ 1]) + f.read()).hexdigest()

        result = self.check("--cacert", self.pki.path("root.pem"))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        wrong = {
            "data.zip": f"no match: data.zip: the server's file has the SHA-256 {altered}, the release's ",
            "LICENSE": "no match: LICENSE: the server answers HTTP 404: it does not have the file (https://",
            "Vornaxel RPG_gl.exe": "no match: Vornaxel RPG_gl.exe: the server sends 1000 bytes, the release's file has ",
            "Vornaxel.ico": "no match: Vornaxel.ico: the server's file is larger than the release's ",
        }
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 10)
        for name, line in zip(self.names, lines):
            with self.subTest(name=name):
                self.assertTrue(line.startswith(wrong.get(name, f"match: {name} (")), line)
        self.assertEqual(lines[-1], "no match: files not served as this build expects: 4 of 9")

    def test_check_trusts_only_the_given_roots(self):
        self.publish()
        for options in ([], ["--cacert", self.pki.path("other-root.pem")]):
            with self.subTest(options=options):
                result = self.check(*options)
                self.assertEqual(result.returncode, 1, result.stdout)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 10)
                for line in lines[:-1]:
                    self.assertRegex(line, r"^no match: .*curl: \(60\) SSL certificate problem")

    def test_publishing_refuses_a_stale_release_or_a_place_that_holds_other_bytes(self):
        def edit_release():
            with open(os.path.join(self.release, "LEIA-ME.txt"), "a") as f:
                f.write("edited after the build\n")

        def take_a_place():
            os.makedirs(os.path.dirname(self.published("libEGL.dll")))
            with open(self.published("libEGL.dll"), "w") as f:
                f.write("another release's file\n")

        cases = [
            (edit_release, 'LEIA-ME.txt" is not the file the build hashed', []),
            (take_a_place, 'libEGL.dll" already holds other bytes', ["cliente/1.0/libEGL.dll"]),
        ]
        for change, message, left in cases:
            with self.subTest(change=change.__name__):
                self.setUp()
                change()
                try:
                    result = run(TOOL, self.list, self.release, self.site)
                finally:
                    shutil.copy(os.path.join(SAMPLE_RELEASE, "LEIA-ME.txt"), self.release)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(self.site_files(), left)

    def test_tool_turns_down_a_wrong_command_line_or_list(self):
        no_urls = os.path.join(self.work, "no-urls.tsv")
        not_a_list = os.path.join(self.work, "not-a-list.tsv")
        with open(self.list) as f, open(no_urls, "w") as out:
            for line in f:
                out.write(line.rsplit("\t", 1)[0] + "\t\n")
        with open(not_a_list, "w") as f:
            f.write("data.zip\tbig\t00\thttps://localhost/data.zip\n")
        cases = [
            ([], "give the list, the release folder and the site folder"),
            ([self.list, self.release], "give the list, the release folder and the site folder"),
            (["--check"], "--check takes the list alone"),
            (["--check", self.list, self.release], "--check takes the list alone"),
            (["--check", "--cacert"], "--cacert needs a file"),
            (["--check", "--cacert", os.path.join(self.work, "absent.pem"), self.list], "cannot read"),
            (["--cacert", self.pki.path("root.pem"), self.list, self.release, self.site], "--cacert goes with --check"),
            (["--verbose", self.list], "unknown option --verbose"),
            (["--check", os.path.join(self.work, "absent.tsv")], "cannot read the release file list"),
            (["--check", no_urls], "has no URLs: the build was configured without VORNAXEL_RELEASE_URL"),
            (["--check", not_a_list], "is not a release file list"),
            ([no_urls, self.release, self.site], "has no URLs"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = run(TOOL, *arguments)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
        self.assertEqual(self.site_files(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
