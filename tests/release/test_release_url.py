"""The build's release URL and name: VORNAXEL_RELEASE_URL, the release file
list and the diagnostic's table of addresses, and VORNAXEL_RELEASE_NAME.

Configures a build of this source tree for a temporary release folder, and
checks that configure refuses every kind of bad template and bad name with
its message, a character named in words with its place; that for a good
template the release file list (release-files.tsv) and the diagnostic's URL
table hold each file's name, size, SHA-256 and address, in the protected
files' order, and follow an edited release file; and that the diagnostic's
source of the release's name and server holds them.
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
    # A character is named in words with its place, so that CMake's wrapping
    # of the quoted template can hide none.
    ("https://downloads.vornaxel.example/cliente 1/{sha256}",
     "holds a space at character 43, a character not allowed in a URL"),
    (" https://downloads.vornaxel.example/{sha256}", "holds a space at character 1, a character not allowed in a URL"),
    ("https://downloads.vornaxel.example/a\tb/{sha256}", "holds a tab at character 37, a character not allowed"),
    ("https://downloads.vornaxel.example/versão/{sha256}",
     'holds "ã" at character 40, a character not allowed in a URL'),
    ('https://downloads.vornaxel.example/a"b/{sha256}', 'holds a quotation mark (") at character 37, a character not'),
    ("https://downloads.vornaxel.example/a\\b/{sha256}", "holds a backslash (\\) at character 37, a character not"),
    ("https://downloads.vornaxel.example/a<b>/{sha256}", 'holds "<" at character 37, a character not allowed in a URL'),
    ("https://downloads.vornaxel.example/a;b/{sha256}", 'holds ";" at character 37, which CMake takes as a list'),
    ("https://downloads.vornaxel.example/cliente%201/{sha256}", 'holds the percent-escape "%20" at character 43'),
    # A "%" that escapes nothing, at the end or before what is no hex.
    ("https://downloads.vornaxel.example/{sha256}%", 'holds a "%" at character 44 that starts no percent-escape'),
    ("https://downloads.vornaxel.example/a%zz/{sha256}",
     'holds a "%" at character 37 that starts no percent-escape ("%zz")'),
    ("https://downloads.vornaxel.example/}{name}", 'holds "}", which is not a placeholder'),
    ("https://{sha256}.vornaxel.example/data", "has its placeholder in the host"),
    ("https:///{sha256}", 'has "" where a host'),
    ("https://downloads.vornaxel.example:https/{sha256}", 'has "downloads.vornaxel.example:https" where a host'),
    ("https://downloads.vornaxel.example:0/{sha256}", "has the port 0"),
    ("https://downloads.vornaxel.example:65536/{sha256}", "has the port 65536"),
    ("https://downloads.vornaxel.example/a[1]/{sha256}", 'holds "[" at character 37, in its path'),
    ("https://downloads.vornaxel.example/{sha256}/", 'ends with "/"'),
    ("https://downloads.vornaxel.example/cliente/../{sha256}", 'holds a "." or ".." path segment'),
    ("https://downloads.vornaxel.example/./{name}", 'holds a "." or ".." path segment'),
    ("https://downloads.vornaxel.example/{name}/..", 'holds a "." or ".." path segment'),
]

NOT_PRINTABLE = "which is not printable"
BAD_NAMES = [
    ("1.4\t2", f"holds a tab at character 4, {NOT_PRINTABLE}"),
    ("1.4\x072", f"holds a control character (U+0007) at character 4, {NOT_PRINTABLE}"),
    ("1.4\x7f", f"holds a control character (U+007F) at character 4, {NOT_PRINTABLE}"),
    # Characters some readers end a line at.
    ("versão\u0085", f"holds a control character (U+0085) at character 7, {NOT_PRINTABLE}"),
    ("1.4\u2028forjado", f"holds a line separator (U+2028) at character 4, {NOT_PRINTABLE}"),
    ("1.4.2".encode() + b"\xff", f"holds a byte that is not UTF-8 at character 6, {NOT_PRINTABLE}"),
    ("1.4.2".encode() + b"\xc3", f"holds a byte that is not UTF-8 at character 6, {NOT_PRINTABLE}"),
    ("1" * 33, "is 33 characters long: give 32 at most"),
    # Characters, not bytes, are counted.
    ("ç" * 33, "is 33 characters long: give 32 at most"),
]
# Printable, 32 characters at most; as a C++ string literal's content.
GOOD_NAMES = [
    ("1.4.2", "1.4.2"),
    ("ç" * 32, "ç" * 32),
    ('versão 1.4 "final"; a\\b', 'versão 1.4 \\"final\\"; a\\\\b'),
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
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")

    def assertRefused(self, result, variable, value, message):
        self.assertNotEqual(result.returncode, 0, result.stdout)
        shown = " ".join(result.stdout.split())
        if isinstance(value, bytes):
            value = value.decode(errors="replace")
        self.assertIn(" ".join(f'{variable} "{value}"'.split()), shown)
        self.assertIn(message, shown)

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
                    self.assertRefused(self.configure(url), "VORNAXEL_RELEASE_URL", url, message)
        finally:
            self.assertEqual(self.configure("").returncode, 0)

    def test_configure_refuses_each_kind_of_bad_name(self):
        try:
            for name, message in BAD_NAMES:
                with self.subTest(name=name):
                    option = (b"-DVORNAXEL_RELEASE_NAME=" + name if isinstance(name, bytes)
                              else f"-DVORNAXEL_RELEASE_NAME={name}")
                    self.assertRefused(self.configure("", option), "VORNAXEL_RELEASE_NAME", name, message)
        finally:
            self.assertEqual(self.configure("", "-DVORNAXEL_RELEASE_NAME=").returncode, 0)

    def test_diagnostic_holds_the_name_and_the_server(self):
        cases = [(name, literal, template) for name, literal in GOOD_NAMES for template in GOOD_URLS[:1]]
        cases += [("", "", GOOD_URLS[2]), ("", "", "")]
        try:
            for name, literal, template in cases:
                with self.subTest(name=name, template=template):
                    result = self.configure(template, f"-DVORNAXEL_RELEASE_NAME={name}")
                    self.assertEqual(result.returncode, 0, result.stdout)
                    server = re.match(r"https://([^/]*)", template)
                    source = self.read("diagnostic", "diagnostic_build_release.cpp")
                    self.assertIn(f'const wchar_t* const release_name = L"{literal}";\n', source)
                    self.assertIn(f'const wchar_t* const release_server = L"{server[1] if server else ""}";\n',
                                  source)
        finally:
            self.assertEqual(self.configure("", "-DVORNAXEL_RELEASE_NAME=").returncode, 0)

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
