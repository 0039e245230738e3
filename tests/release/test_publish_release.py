"""tools/publish-release.sh against loopback HTTPS servers.

Builds the release file list for a template on a port of this run, lays the
release out with the tool, serves the folder over HTTPS with a certificate
for "localhost" from a throwaway root, and checks the site with the tool:
all nine files match; an altered, a missing, a truncated, a longer and a
compressed file are each named; a file behind redirects whose bodies are
larger than it matches; a host that speaks TLS 1.3 alone, which the
diagnostic cannot reach on Windows before 11 or under Wine, fails every
file; a host that ignores Range requests, or sends no Cache-Control line of
the guide's, gets warnings and the same verdict; a server the given root did
not issue fails every file. The operator's guide's nginx example, taken from
the guide, serves the published site and matches without a warning. Also:
what publishing refuses, and the command lines and lists the tool turns
down.
"""
import gzip
import hashlib
import http.server
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

SOURCE_DIR = os.environ["VORNAXEL_SOURCE_DIR"]
SAMPLE_RELEASE = os.environ["VORNAXEL_RELEASE_DIR"]
TOOLCHAIN = os.path.join(SOURCE_DIR, "cmake", "i686-w64-mingw32.cmake")
TOOL = os.path.join(SOURCE_DIR, "tools", "publish-release.sh")
GUIDE = os.path.join(SOURCE_DIR, "docs", "operator-guide.md")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "signing"))
from throwaway_pki import ThrowawayPki  # noqa: E402

LOCALHOST = "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n" \
            "subjectAltName=DNS:localhost\n"
GUIDE_CACHE_CONTROL = "public, max-age=31536000, immutable"
# What a redirect of nginx's carries: a page larger than the sample's LICENSE.
REDIRECT_PAGE = b"<html>\r\n<head><title>301 Moved Permanently</title></head>\r\n<body>\r\n" \
                b"<center><h1>301 Moved Permanently</h1></center>\r\n<hr><center>nginx</center>\r\n" \
                b"</body>\r\n</html>\r\n"


def run(*arguments):
    return subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True, text=True)


class Behaviour:
    """How the test's server answers: Range requests honoured or ignored,
    the Cache-Control lines it sends, the paths it redirects (to a path, with
    REDIRECT_PAGE as the body), the paths it sends gzip-compressed and the
    paths it answers with another status than 200, the file all the same."""

    def __init__(self):
        self.ranges = True
        self.cache_control = [GUIDE_CACHE_CONTROL]
        self.redirects = {}
        self.compressed = set()
        self.statuses = {}


class SiteHandler(http.server.BaseHTTPRequestHandler):
    """Serves the files below `site` at their paths, as a static host does."""
    site = None
    behaviour = None

    def do_GET(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        how = self.behaviour
        if path in how.redirects:
            self.send_response(301)
            self.send_header("Location", how.redirects[path])
            self.send_header("Content-Length", str(len(REDIRECT_PAGE)))
            self.end_headers()
            self.wfile.write(REDIRECT_PAGE)
            return
        file = os.path.join(self.site, path.lstrip("/"))
        if not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as f:
            body = f.read()
        headers = [("Content-Type", "application/octet-stream")]
        if path in how.compressed:
            body = gzip.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        status = how.statuses.get(path, 200)
        asked = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range") or "")
        if asked and how.ranges and int(asked[1]) < len(body):
            first = int(asked[1])
            last = min(int(asked[2]), len(body) - 1) if asked[2] else len(body) - 1
            headers.append(("Content-Range", f"bytes {first}-{last}/{len(body)}"))
            body, status = body[first:last + 1], 206
        self.send_response(status)
        for name, value in headers + [("Cache-Control", line) for line in how.cache_control]:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


class QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # The check reads the first byte of a file alone, then hangs up, and
        # a TLS 1.2 client is turned away: neither is the server's fault.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            super().handle_error(request, client_address)


def https_server(pki, handler, tls_1_3_only=False):
    """A server on localhost with the certificate for "localhost", in a
    thread of its own."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pki.path("localhost.pem"), pki.path("localhost.key"))
    if tls_1_3_only:
        context.minimum_version = ssl.TLSVersion.TLSv1_3
    server = QuietServer(("localhost", 0), handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# What the guide's example names that is the operator's own: the test puts
# its port, certificate and site in their place, and takes the rest as the
# guide has it.
GUIDE_SITE_LINES = {
    "listen 443 ssl;": "listen 127.0.0.1:{port} ssl;",
    "/etc/ssl/vornaxel/downloads.vornaxel.example.pem": "{certificate}",
    "/etc/ssl/vornaxel/downloads.vornaxel.example.key": "{key}",
    "root /srv/vornaxel/site;": "root {site};",
}


def guides_nginx_example():
    """The one nginx configuration of the operator's guide."""
    with open(GUIDE, encoding="utf-8") as f:
        blocks = re.findall(r"^```nginx\n(.*?)^```$", f.read(), re.MULTILINE | re.DOTALL)
    assert len(blocks) == 1, f"the operator's guide holds {len(blocks)} nginx examples, not one"
    return blocks[0]


class Nginx:
    """nginx from Debian's packages with the guide's example as its only
    server, in a folder of its own (configuration, pid, logs, temporary
    files), in the foreground, on a loopback port; as root its workers stay
    root, so that they read the test's private folders."""

    def __init__(self, folder, site, pki):
        self.folder, self.port = folder, free_port()
        example = guides_nginx_example()
        for line, ours in GUIDE_SITE_LINES.items():
            assert example.count(line) == 1, f"the guide's nginx example holds {line!r} {example.count(line)} times"
            example = example.replace(line, ours.format(port=self.port, certificate=pki.path("localhost.pem"),
                                                        key=pki.path("localhost.key"), site=site))
        with open(os.path.join(folder, "vornaxel.conf"), "w") as f:
            f.write(example)
        temporary = "".join(f"    {kind}_temp_path {folder}/{kind};\n"
                            for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        self.config = os.path.join(folder, "nginx.conf")
        with open(self.config, "w") as f:
            f.write(("user root;\n" if os.geteuid() == 0 else "")
                    + f"worker_processes 1;\npid {folder}/nginx.pid;\nerror_log {folder}/error.log;\n"
                    + "events { worker_connections 64; }\n"
                    + f"http {{\n    access_log off;\n{temporary}    include {folder}/vornaxel.conf;\n}}\n")
        self.command = [NGINX, "-p", folder, "-c", self.config, "-e", os.path.join(folder, "error.log")]
        self.process = None

    def test_configuration(self):
        return subprocess.run([*self.command, "-t"], capture_output=True, text=True)

    def start(self):
        """None once it answers on its port, else why it could not start."""
        self.process = subprocess.Popen([*self.command, "-g", "daemon off;"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                        start_new_session=True)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return self.process.stderr.read().strip() or f"it exited with code {self.process.returncode}"
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return None
            except OSError:
                time.sleep(0.1)
        return "it did not answer on its port within 20 seconds"

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, 9)
                self.process.wait()
        if self.process:
            self.process.stderr.close()


NGINX = shutil.which("nginx") or ("/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK) else None)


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

        cls.handler = type("Handler", (SiteHandler,), {"site": cls.site, "behaviour": Behaviour()})
        cls.server = https_server(cls.pki, cls.handler)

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
        self.handler.behaviour = Behaviour()

    def published(self, name):
        return os.path.join(self.site, "cliente", "1.0", name)

    def path_of(self, name):
        return "/cliente/1.0/" + name

    def list_on_port(self, port):
        """A copy of the list whose URLs name another port of localhost."""
        moved = os.path.join(self.work, f"on-port-{port}.tsv")
        with open(self.list) as f, open(moved, "w") as out:
            out.write(f.read().replace(f"https://localhost:{self.server.server_address[1]}/",
                                       f"https://localhost:{port}/"))
        return moved

    def publish(self):
        result = run(TOOL, self.list, self.release, self.site)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def check(self, *options, listed=None):
        return run(TOOL, "--check", *options, listed or self.list)

    def assertVerdicts(self, result, code, expected, last, warnings=None):
        """Each file's line, in the list's order, starts as EXPECTED says
        (a match unless named), followed by the lines of WARNINGS for it;
        then the verdict LAST."""
        self.assertEqual(result.returncode, code, result.stdout + result.stderr)
        wanted = []
        for name in self.names:
            wanted.append(expected.get(name, f"match: {name} ("))
            wanted += [f"warning: {name}: {text}" for text in (warnings or {}).get(name, [])]
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), len(wanted) + 1, result.stdout)
        for line, start in zip(lines, wanted):
            self.assertTrue(line.startswith(start), f"{line!r} does not start with {start!r}")
        self.assertEqual(lines[-1], last)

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
        self.assertVerdicts(result, 0, {}, "match: the server serves all 9 files of this build")
        self.assertIn("%20", result.stdout)

    def test_the_guides_nginx_example_serves_the_site_as_the_check_expects(self):
        if NGINX is None:
            self.skipTest("nginx is not installed (tools/install-deps.sh installs it)")
        self.publish()
        folder = tempfile.mkdtemp(dir=self.work, prefix="nginx-")
        nginx = Nginx(folder, self.site, self.pki)
        self.addCleanup(nginx.stop)
        tested = nginx.test_configuration()
        self.assertEqual(tested.returncode, 0, f"nginx refuses the guide's example:\n{tested.stderr}")
        why = nginx.start()
        if why is not None:
            self.skipTest(f"nginx cannot be started here: {why}")
        result = self.check("--cacert", self.pki.path("root.pem"), listed=self.list_on_port(nginx.port))
        self.assertVerdicts(result, 0, {}, "match: the server serves all 9 files of this build")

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
        self.handler.behaviour.compressed.add(self.path_of("LEIA-ME.txt"))
        self.handler.behaviour.statuses[self.path_of("libGLESv2.dll")] = 203

        result = self.check("--cacert", self.pki.path("root.pem"))
        wrong = {
            "data.zip": f"no match: data.zip: the server's file has the SHA-256 {altered}, the release's ",
            "LICENSE": "no match: LICENSE: the server answers HTTP 404: it does not have the file (https://",
            "Vornaxel RPG_gl.exe": "no match: Vornaxel RPG_gl.exe: the server sends 1000 bytes, the release's file has ",
            "Vornaxel.ico": "no match: Vornaxel.ico: the server's file is larger than the release's ",
            "LEIA-ME.txt": "no match: LEIA-ME.txt: the server sends ",
            "libGLESv2.dll": "no match: libGLESv2.dll: the server answers HTTP 203, not 200 (https://",
        }
        self.assertVerdicts(result, 1, wrong, "no match: files not served as this build expects: 6 of 9")
        self.assertIn("; it comes compressed (Content-Encoding: gzip), which the diagnostic never asks for (",
                      result.stdout)

    def test_check_follows_redirects_and_compares_only_the_files_bytes(self):
        self.publish()
        moved = {}
        # LICENSE behind two redirects whose bodies are larger than it, the
        # ico behind one to a file one byte longer than the release's.
        for name, hops in [("LICENSE", 2), ("Vornaxel.ico", 1)]:
            target = "/elsewhere/" + name
            os.makedirs(os.path.join(self.site, "elsewhere"), exist_ok=True)
            os.rename(self.published(name), os.path.join(self.site, target.lstrip("/")))
            paths = [self.path_of(name)] + [f"/hop-{hop}/{name}" for hop in range(1, hops)] + [target]
            moved.update(zip(paths, paths[1:]))
        with open(os.path.join(self.site, "elsewhere", "Vornaxel.ico"), "ab") as f:
            f.write(b"x")
        self.handler.behaviour.redirects = moved
        self.assertLess(os.path.getsize(os.path.join(self.release, "LICENSE")), len(REDIRECT_PAGE))

        result = self.check("--cacert", self.pki.path("root.pem"))
        self.assertVerdicts(result, 1, {
            "Vornaxel.ico": "no match: Vornaxel.ico: the server's file is larger than the release's ",
        }, "no match: files not served as this build expects: 1 of 9")

    def test_check_refuses_a_host_the_diagnostic_cannot_reach_with_tls_1_2(self):
        self.publish()
        newest_only = https_server(self.pki, self.handler, tls_1_3_only=True)
        self.addCleanup(newest_only.server_close)
        self.addCleanup(newest_only.shutdown)
        result = self.check("--cacert", self.pki.path("root.pem"),
                            listed=self.list_on_port(newest_only.server_address[1]))
        refused = "it cannot be fetched with TLS 1.2, which the diagnostic needs on Windows before 11 and under Wine: curl: (35) "
        self.assertVerdicts(result, 1, {name: f"no match: {name}: {refused}" for name in self.names},
                            "no match: files not served as this build expects: 9 of 9")

    def test_check_warns_of_what_costs_players_time_and_keeps_its_verdict(self):
        self.publish()
        ignores_range = ("the server ignores Range requests (it answers one with 200 and the whole file): a "
                         "download that breaks starts again from the file's first byte")

        def no_cache_control(sent):
            return (f'the server sends no "Cache-Control: {GUIDE_CACHE_CONTROL}" (its Cache-Control: {sent}): caches '
                    "on the way may not keep the file, so every player's restore comes from the server itself")

        cases = [
            ("Range ignored", dict(ranges=False), [ignores_range]),
            ("no Cache-Control", dict(cache_control=[]), [no_cache_control("none")]),
            # nginx's "expires max" beside the guide's add_header.
            ("two Cache-Control lines", dict(cache_control=["max-age=315360000", GUIDE_CACHE_CONTROL]),
             [no_cache_control(f'"max-age=315360000" and "{GUIDE_CACHE_CONTROL}"')]),
            ("the guide's line in another order and case", dict(cache_control=["Immutable, max-age=31536000,PUBLIC"]),
             []),
            ("the guide's line in two", dict(cache_control=["public", "max-age=31536000, immutable"]), []),
        ]
        for case, how, warnings in cases:
            with self.subTest(case):
                self.handler.behaviour = Behaviour()
                self.handler.behaviour.__dict__.update(how)
                result = self.check("--cacert", self.pki.path("root.pem"))
                count = len(warnings) * len(self.names)
                last = "match: the server serves all 9 files of this build"
                if count:
                    last += f" ({count} warnings above)"
                self.assertVerdicts(result, 0, {}, last, {name: warnings for name in self.names})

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

    def test_publishing_refuses_a_list_whose_url_leaves_the_sites_root(self):
        # Escapes that decode to a ".." segment, as a web server maps them;
        # the site sits in a folder of its own, so that nothing may land beside it.
        site = os.path.join(self.work, "outer", "site")
        os.makedirs(site)
        self.addCleanup(shutil.rmtree, os.path.dirname(site))
        for escaped in ["cliente/%2E%2E/%2E%2E/LICENSE", "cliente/%2e%2e%2F..%2FLICENSE", "%2E%2E/LICENSE"]:
            with self.subTest(escaped):
                listed = os.path.join(self.work, "leaving.tsv")
                with open(self.list) as f, open(listed, "w") as out:
                    for line in f:
                        name, size, digest, url = line.rstrip("\n").split("\t")
                        if name == "LICENSE":
                            url = url.split("/cliente/")[0] + "/" + escaped
                        out.write("\t".join((name, size, digest, url)) + "\n")
                result = run(TOOL, listed, self.release, site)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn("leaves the site's root", result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual([(folder, files) for folder, _, files in os.walk(os.path.dirname(site))],
                                 [(os.path.dirname(site), []), (site, [])])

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
