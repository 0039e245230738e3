"""The build's release URL: VORNAXEL_RELEASE_URL, the release file list and
the diagnostic's table of addresses.

Configures a build of this source tree for a temporary release folder, and
checks that configure refuses every kind of bad template with its message,
and that for a good one the release file list (release-files.tsv) and the
diagnostic's URL table hold each file's name, size, SHA-256 and address, in
the protected files' order, and follow an edited release file.
"""
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

SOURCE_DIR = os.environ["VORNAXEL_SOURCE_DIR"]
SAMPLE_RELEASE = os.environ["VORNAXEL_RELEASE_DIR"]
TOOLCHAIN = os.path.join(SOURCE_DIR, "cmake", "i686-w64-mingw32.cmake")

BAD_URLS = [
    ("http://downloads.vornaxel.example/{sha256}", 'does not start with "https://"'),
    ("ftp://downloads.vornaxel.example/{sha256}", 'does not start with "https://"'),
    ("HTTPS://downloads.vornaxel.example/{sha256}", 'does not start with "https://"'),
    ("https://downloads.vornaxel.example/cliente/data.zip", "has no placeholder"),
    ("https://downloads.vornaxel.example/{sha256}/{name}", "more than one placeholder"),
    ("https://downloads.vornaxel.example/{sha256}/{sha256}", "more than one placeholder"),
    ("https://downloads.vornaxel.example/{SHA256}", 'holds "{SHA256}", which is not a placeholder'),
    ("https://downloads.vornaxel.example/{digest", 'holds "{digest", which is not a placeholder'),
    ("https://operator:secret@downloads.vornaxel.example/{sha256}", "holds user information"),
    ("https://downloads.vornaxel.example/{sha256}#top", 'holds a fragment ("#top")'),
    ("https://downloads.vornaxel.example/{sha256}?v=2", 'holds a query ("?v=2")'),
    ("https://downloads.vornaxel.example/cliente 1/{sha256}", 'holds " ", a character not allowed in a URL'),
    ("https://downloads.vornaxel.example/versão/{sha256}", 'holds "ã", a character not allowed in a URL'),
    ('https://downloads.vornaxel.example/a"b/{sha256}', 'holds """, a character not allowed in a URL'),
    ("https://downloads.vornaxel.example/a\\b/{sha256}", 'holds "\\", a character not allowed in a URL'),
    ("https://downloads.vornaxel.example/a<b>/{sha256}", 'holds "<", a character not allowed in a URL'),
    ("https://downloads.vornaxel.example/a;b/{sha256}", 'holds ";"'),
    ("https://downloads.vornaxel.example/cliente%201/{sha256}", 'holds the percent-escape "%20"'),
    ("https://{sha256}.vornaxel.example/data", "has its placeholder in the host"),
    ("https:///{sha256}", 'has "" where a host'),
    ("https://downloads.vornaxel.example:https/{sha256}", 'has "downloads.vornaxel.example:https" where a host'),
    ("https://downloads.vornaxel.example:0/{sha256}", "has the port 0"),
    ("https://downloads.vornaxel.example:65536/{sha256}", "has the port 65536"),
    ("https://downloads.vornaxel.example/a[1]/{sha256}", 'holds "[" in its path'),
    ("https://downloads.vornaxel.example/{sha256}/", 'ends with "/"'),
    ("https://downloads.vornaxel.example/cliente/../{sha256}", 'holds a "." or ".." path segment'),
    ("https://downloads.vornaxel.example/./{name}", 'holds a "." or ".." path segment'),
]

GOOD_URLS = [
    "https://downloads.vornaxel.example/cliente/{sha256}",
    # Every character the template may hold, and a name with a space.
    "https://cdn-1.vornaxel.example:8443/v1.2_rc~3/!$&'()*+,=:@/x-{name}",
    "https://[::1]:8443/{name}",
    "",
]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def url_of(template, name, digest):
    """The address the template gives: the digest, or the name percent-encoded
    with every byte but the unreserved ones as %XX."""
    return template.replace("{sha256}", digest).replace("{name}", urllib.parse.quote(name, safe=""))


class ReleaseUrl(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="release-url-")
        cls.release = os.path.join(cls.work, "release")
        cls.build = os.path.join(cls.work, "build")
        shutil.copytree(SAMPLE_RELEASE, cls.release)
        result = cls.configure("", "-G", "Ninja", f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}",
                               "-DBUILD_TESTING=OFF", f"-DVORNAXEL_RELEASE_DIR={cls.release}")
        assert result.returncode == 0, result.stdout

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    @classmethod
    def configure(cls, url, *options):
        return subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", cls.build, *options,
                               f"-DVORNAXEL_RELEASE_URL={url}"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def build_targets(self, *targets):
        result = subprocess.run(["cmake", "--build", self.build, "--target", *targets],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)

    def read(self, *path):
        with open(os.path.join(self.build, *path), encoding="utf-8") as f:
            return f.read()

    def expected_lines(self, template):
        names = re.findall(r'\{L"([^"]+)"', self.read("verify", "protected_files_table.cpp"))
        self.assertEqual(len(names), 9)
        lines = []
        for name in names:
            path = os.path.join(self.release, name)
            lines.append((name, str(os.path.getsize(path)), sha256(path), url_of(template, name, sha256(path))))
        return lines

    def assert_list_and_table_follow(self, template):
        self.build_targets("release_digests", "diagnostic_release_urls")
        expected = self.expected_lines(template)
        listed = [tuple(line.split("\t")) for line in self.read("release-files.tsv").splitlines()]
        self.assertEqual(listed, expected)
        table = self.read("diagnostic", "diagnostic_release_urls.cpp")
        self.assertEqual(re.findall(r'^    L"([^"]*)",', table, re.MULTILINE), [line[3] for line in expected])

    def test_configure_refuses_each_kind_of_bad_url(self):
        try:
            for url, message in BAD_URLS:
                with self.subTest(url=url):
                    result = self.configure(url)
                    self.assertNotEqual(result.returncode, 0, result.stdout)
                    shown = " ".join(result.stdout.split())
                    self.assertIn(f'VORNAXEL_RELEASE_URL "{url}"', shown)
                    self.assertIn(message, shown)
        finally:
            self.assertEqual(self.configure("").returncode, 0)

    def test_list_and_url_table_hold_each_file_in_the_table_order(self):
        for template in GOOD_URLS:
            with self.subTest(template=template):
                result = self.configure(template)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assert_list_and_table_follow(template)

    def test_list_and_url_table_follow_an_edited_release_file(self):
        template = GOOD_URLS[0]
        self.assertEqual(self.configure(template).returncode, 0)
        self.build_targets("release_digests", "diagnostic_release_urls")
        with open(os.path.join(self.release, "data.zip"), "ab") as f:
            f.write(b"one more byte")
        try:
            self.assert_list_and_table_follow(template)
        finally:
            shutil.copy(os.path.join(SAMPLE_RELEASE, "data.zip"), self.release)

    def test_name_encoding_keeps_unreserved_characters_and_escapes_every_other_byte(self):
        name = "Vornaxel RPG_dx ação~!%/+.exe"
        script = os.path.join(self.work, "encode.cmake")
        with open(script, "w", encoding="utf-8") as f:
            f.write(f'include("{SOURCE_DIR}/cmake/release_url.cmake")\n'
                    f'vornaxel_percent_encode(encoded "{name}")\n'
                    'message("${encoded}")\n')
        result = subprocess.run(["cmake", "-P", script], capture_output=True, text=True, check=True)
        self.assertEqual(result.stderr.strip(), urllib.parse.quote(name, safe=""))
        self.assertEqual(result.stderr.strip(), "Vornaxel%20RPG_dx%20a%C3%A7%C3%A3o~%21%25%2F%2B.exe")


if __name__ == "__main__":
    unittest.main(verbosity=2)
