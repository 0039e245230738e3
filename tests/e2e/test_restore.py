"""The diagnostic's restore, end to end under Wine, against an HTTPS server
of the test's own on localhost.

The diagnostic under test is the shipped one but for where it finds the
release's files: VORNAXEL_E2E_RELEASE_URL, a template with {sha256} that
points at the server's port of this run. The server's certificate comes
from a throwaway root trusted in this test's own Wine prefix alone, made
anew for every run (a root once trusted in a prefix stays trusted there).
Every case gives Wine a Recycle Bin of its own and reads from it where each
old entry went.
"""

import hashlib
import http.server
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass, field
from unittest import mock

from entries import make_file, make_folder, rewrite
from installation import PROTECTED_FILES, Installation, environment, wine_environment, wine_path
from launcher_case import LauncherTestCase
from report import parse_report
from test_diagnostic import PROMPT, Console
from test_repair import Output, RepairTestCase, Trash, relative_state, state

sys.path.insert(0, os.path.join(environment("VORNAXEL_SOURCE_DIR"), "tests", "signing"))
from throwaway_pki import ThrowawayPki  # noqa: E402

SERVER_CERTIFICATE = "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
LOCALHOST = SERVER_CERTIFICATE + "subjectAltName=DNS:localhost\n"
RESTORED = "baixado de novo e conferido: é o arquivo do cliente oficial."
LEFT = "ficou como estava: "
TEMPORARY_PREFIX = "vornaxel-restore-"
DOWNLOAD_QUESTION = "Digite S e Enter para baixar, ou só Enter para não baixar nada:"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def release_bytes():
    release = environment("VORNAXEL_RELEASE_DIR")
    files = {}
    for name in PROTECTED_FILES:
        with open(os.path.join(release, name), "rb") as file:
            files[name] = file.read()
    return files


@dataclass
class Behaviour:
    """How the server answers for one file."""
    body: bytes = None           # bytes sent instead of the release's
    status: int = 200
    location: str = None         # a redirect's target
    drop_after: int = None       # the connection closes after this many body bytes ...
    drops: int = 1               # ... on this many requests
    honour_range: bool = True
    stall_after: int = None      # the body stops after this many bytes, the connection open
    stop_after_drop: bool = False  # the server stops listening once it dropped a connection
    stalled: threading.Event = field(default_factory=threading.Event)


class ReleaseServer:
    """An HTTPS server on localhost serving the release's files at /<sha256>."""

    def __init__(self, certificate, key):
        self.files = {sha256(data): data for data in release_bytes().values()}
        self.behaviour = {}  # digest -> Behaviour
        self.requests = []   # (path, Range header)
        self.release_stalls = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *arguments):
                pass

            def do_GET(self):
                path = self.path
                if "://" in path:  # Wine sends the absolute form through a proxy
                    path = "/" + path.split("/", 3)[3]
                server.requests.append((path, self.headers.get("Range")))
                digest = path.lstrip("/")
                if digest not in server.files:
                    return self.send_error(404)
                how = server.behaviour.get(digest, Behaviour())
                if how.location:
                    self.send_response(302)
                    self.send_header("Location", how.location)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if how.status != 200:
                    return self.send_error(how.status)
                body = server.files[digest] if how.body is None else how.body
                first = 0
                wanted = self.headers.get("Range")
                if wanted and how.honour_range:
                    first = int(wanted[len("bytes="):].rstrip("-"))
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {first}-{len(body) - 1}/{len(body)}")
                else:
                    self.send_response(200)
                self.send_header("Content-Length", str(len(body) - first))
                self.end_headers()
                rest = body[first:]
                if how.drop_after is not None and how.drops > 0:
                    how.drops -= 1
                    self.wfile.write(rest[:how.drop_after])
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    if how.stop_after_drop:
                        threading.Thread(target=server.stop, daemon=True).start()
                    return
                if how.stall_after is not None:
                    self.wfile.write(rest[:how.stall_after])
                    self.wfile.flush()
                    how.stalled.set()
                    server.release_stalls.wait(120)
                    self.close_connection = True
                    return
                self.wfile.write(rest)

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.httpd = http.server.ThreadingHTTPServer(("localhost", 0), Handler)
        self.httpd.daemon_threads = True
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.stopped = False

    def stop(self):
        if not self.stopped:
            self.stopped = True
            self.release_stalls.set()
            self.httpd.shutdown()
            self.httpd.server_close()

    def url(self):
        return f"https://localhost:{self.port}/{{sha256}}"


def setUpModule():
    """A fresh Wine prefix of this test's own, which trusts the throwaway root."""
    prefix = environment("WINEPREFIX")
    subprocess.run(["wineserver", "-k"], env=wine_environment(), capture_output=True)
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    subprocess.run(["wineserver", "-p"], env=wine_environment(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineboot", "-i"], env=wine_environment(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=300)
    global PKI, PKI_FOLDER
    PKI_FOLDER = tempfile.mkdtemp(prefix="vornaxel-restore-pki-")
    PKI = ThrowawayPki(PKI_FOLDER)
    PKI.issue("localhost", LOCALHOST, subject="/CN=localhost")
    PKI.issue("other-localhost", LOCALHOST, subject="/CN=localhost", issuer="other-root")
    PKI.issue("elsewhere", SERVER_CERTIFICATE + "subjectAltName=DNS:downloads.vornaxel.example\n",
              subject="/CN=downloads.vornaxel.example")
    import datetime
    past = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=3)
    PKI.issue("expired", LOCALHOST, subject="/CN=localhost", not_before=past,
              not_after=past + datetime.timedelta(days=1))
    subprocess.run(["openssl", "x509", "-in", PKI.path("root.pem"), "-outform", "DER",
                    "-out", PKI.path("root.der")], check=True)
    subprocess.run(["wine", environment("VORNAXEL_E2E_TRUST_ROOT"), wine_path(PKI.path("root.der"))],
                   env=wine_environment(), check=True, capture_output=True, timeout=120)


def tearDownModule():
    subprocess.run(["wineserver", "-k"], env=wine_environment(), capture_output=True)
    shutil.rmtree(environment("WINEPREFIX"), ignore_errors=True)
    shutil.rmtree(PKI_FOLDER, ignore_errors=True)


class RestoreTestCase(RepairTestCase):
    certificate = "localhost"

    def setUp(self):
        super().setUp()
        self.server = ReleaseServer(PKI.path(f"{self.certificate}.pem"), PKI.path(f"{self.certificate}.key"))
        self.addCleanup(self.server.stop)
        self.serve_from(self.server.url())
        self.trash = self.own_trash()
        self.release = release_bytes()

    def serve_from(self, template):
        self.enterContext(mock.patch.dict(os.environ, VORNAXEL_E2E_RELEASE_URL=template))

    def behave(self, name, **how):
        self.server.behaviour[sha256(self.release[name])] = Behaviour(**how)

    def leftovers(self):
        return [name for name in os.listdir(self.installation.path) if name.startswith(TEMPORARY_PREFIX)]

    def restore(self, *args):
        diagnosis = self.installation.diagnose("--reparar", *args)
        return diagnosis, Output(diagnosis.report)

    def assertReleaseFile(self, name):
        with open(self.installation.entry(name), "rb") as file:
            self.assertEqual(file.read(), self.release[name], f"{name} is not the release's")


class Restores(RestoreTestCase):
    def test_an_altered_a_missing_and_a_folder_in_place_file_are_restored_in_one_run(self):
        i = self.installation
        rewrite(i.entry("data.zip"), lambda data: data + b"alterado")
        os.unlink(i.entry("LICENSE"))
        os.unlink(i.entry("libEGL.dll"))
        make_folder(i.entry("libEGL.dll"), "dentro.txt")
        before = self.watched()
        diagnosis, output = self.restore()
        self.assertEqual(diagnosis.exit_code, 0, str(diagnosis))
        # The host and port of the template it was given, in both reports.
        for report in (output.report, output.recheck):
            self.assertEqual((report.server, report.release_name), (f"localhost:{self.server.port}", None))
        self.assertEqual(output.moves, {wine_path(i.entry(name)): RESTORED + (
            "" if name == "LICENSE" else " O que estava no lugar foi para a Lixeira.")
            for name in ("data.zip", "LICENSE", "libEGL.dll")}, str(diagnosis))
        self.assertTrue(output.recheck.would_start, str(diagnosis))
        for name in ("data.zip", "LICENSE", "libEGL.dll"):
            self.assertReleaseFile(name)
        # The old entries are in the bin with everything they held, and nothing else is.
        items = self.trash.items()
        self.assertEqual(sorted(items), sorted(os.path.realpath(i.entry(n)) for n in ("data.zip", "libEGL.dll")))
        self.assertEqual(relative_state(items[os.path.realpath(i.entry("data.zip"))]),
                         {".": before[i.entry("data.zip")]})
        self.assertEqual(relative_state(items[os.path.realpath(i.entry("libEGL.dll"))]),
                         {os.path.relpath(p, i.entry("libEGL.dll")): what for p, what in before.items()
                          if p == i.entry("libEGL.dll") or p.startswith(i.entry("libEGL.dll") + os.sep)})
        self.assertEqual(sorted(os.listdir(i.path)), sorted((*PROTECTED_FILES, "Vornaxel RPG.exe",
                                                             "Vornaxel RPG - Diagnostico.com")))
        self.assertEqual(len(self.server.requests), 3)
        self.assertStarts(i.run(), i, "dx")

    def test_a_connection_that_breaks_off_goes_on_from_where_it_stopped(self):
        i = self.installation
        half = len(self.release["data.zip"]) // 2
        # A 200 to the Range is the whole file again: it is asked for anew.
        for honour_range, asked in ((True, ["bytes=%d-" % half]), (False, ["bytes=%d-" % half, None])):
            with self.subTest("206" if honour_range else "200 to the Range"):
                rewrite(i.entry("data.zip"), lambda data: b"x" + data)
                self.trash = self.own_trash()
                self.server.requests.clear()
                self.behave("data.zip", drop_after=half, honour_range=honour_range)
                diagnosis, output = self.restore()
                self.assertEqual(diagnosis.exit_code, 0, str(diagnosis))
                self.assertReleaseFile("data.zip")
                digest = sha256(self.release["data.zip"])
                self.assertEqual(self.server.requests, [(f"/{digest}", None)] + [(f"/{digest}", a) for a in asked])
                self.assertEqual(self.leftovers(), [])

    def test_a_run_killed_during_a_download_leaves_nothing_that_a_second_run_does_not_mend(self):
        i = self.installation
        rewrite(i.entry("data.zip"), lambda data: data + b"alterado")
        self.behave("data.zip", stall_after=len(self.release["data.zip"]) // 3)
        altered = state(i.entry("data.zip"))
        run = i.start_diagnosis("--reparar")
        self.assertTrue(self.server.behaviour[sha256(self.release["data.zip"])].stalled.wait(60))
        time.sleep(0.5)  # the bytes sent reach the file
        run.process.send_signal(signal.SIGKILL)
        run.wait()
        self.assertEqual(state(i.entry("data.zip")), altered)
        self.assertEqual(self.trash.items(), {})
        self.server.behaviour.clear()
        diagnosis, output = self.restore()
        self.assertEqual(diagnosis.exit_code, 0, str(diagnosis))
        self.assertReleaseFile("data.zip")
        self.assertEqual(self.leftovers(), [])

    def test_without_consent_no_request_reaches_the_server(self):
        i = self.installation
        os.unlink(i.entry("LICENSE"))
        before = self.watched()
        with self.subTest("redirected, without --reparar"):
            diagnosis = i.diagnose()
            self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        with self.subTest("alone on the console, Enter"):
            console = Console(i.diagnostic, i.root, with_input=True)
            self.addCleanup(console.close)
            shown = console.read_until(DOWNLOAD_QUESTION)
            self.assertIn("O diagnóstico pode baixar de novo, do servidor do jogo, 1 arquivo do cliente", shown)
            console.answer(b"\r")
            console.read_until(PROMPT)
            console.answer(b"\r")
            self.assertEqual(console.wait(), 1)
            self.assertIn("Nada foi mudado.", console.text())
        self.assertEqual(self.server.requests, [])
        self.assertEqual(self.watched(), before)

    def test_a_file_held_open_by_another_program_stays_as_it_was(self):
        i = self.installation
        rewrite(i.entry("data.zip"), lambda data: data + b"alterado")
        before = self.watched()
        holder = subprocess.Popen(["wine", environment("VORNAXEL_E2E_HOLD_OPEN"), wine_path(i.entry("data.zip"))],
                                  env=wine_environment(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline().strip(), b"held")
        diagnosis, output = self.restore()
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        self.assertIn("está em uso. Feche o jogo", output.moves[wine_path(i.entry("data.zip"))], str(diagnosis))
        self.assertEqual(self.watched(), before)
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(self.trash.items(), {})


class NothingChanges(RestoreTestCase):
    """Each way a download can fail: nothing in the installation changes,
    nothing goes to the bin, no temporary file stays, and the run ends with
    exit code 1 and the reason in words."""

    def check_left_as_it_was(self, reason, prepare):
        i = self.installation
        rewrite(i.entry("data.zip"), lambda data: data + b"alterado")
        prepare()
        before = self.watched()
        diagnosis, output = self.restore()
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        said = output.moves[wine_path(i.entry("data.zip"))]
        self.assertTrue(said.startswith(LEFT), said)
        self.assertIn(reason, said, str(diagnosis))
        self.assertEqual(self.watched(), before)
        self.assertEqual(self.trash.items(), {})
        self.assertEqual(self.leftovers(), [])
        return output

    def test_each_failure_leaves_the_installation_as_it_was(self):
        data = release_bytes()["data.zip"]
        flipped = bytes([data[0] ^ 1]) + data[1:]
        closed = socket.socket()
        closed.bind(("localhost", 0))
        closed_port = closed.getsockname()[1]
        closed.close()
        rows = [
            ("wrong bytes of the right size", "o SHA-256 não confere",
             lambda: self.behave("data.zip", body=flipped)),
            ("one byte more", "o tamanho não confere", lambda: self.behave("data.zip", body=data + b"x")),
            ("one byte short", "o tamanho não confere", lambda: self.behave("data.zip", body=data[:-1])),
            ("404", "o servidor do jogo não tem este arquivo (HTTP 404)",
             lambda: self.behave("data.zip", status=404)),
            ("a redirect to http://", "o servidor mandou buscar o arquivo num endereço sem HTTPS",
             lambda: self.behave("data.zip", location=f"http://localhost:{closed_port}/data.zip")),
            ("no server listening", "não foi possível conectar ao servidor do jogo",
             lambda: self.serve_from(f"https://localhost:{closed_port}/{{sha256}}")),
            ("a server that stops mid-body", "a conexão com o servidor do jogo caiu durante o download",
             lambda: self.behave("data.zip", drop_after=len(data) // 2, drops=5, stop_after_drop=True)),
        ]
        for case, reason, prepare in rows:
            with self.subTest(case), Installation() as self.installation:
                self.trash = self.own_trash()
                self.server.behaviour.clear()
                with mock.patch.dict(os.environ):
                    self.check_left_as_it_was(reason, prepare)
            if case == "a server that stops mid-body":
                break  # the server is gone now


class Certificates(RestoreTestCase):
    """A server whose certificate Windows refuses: the player is told which way."""

    def check(self, reason):
        i = self.installation
        rewrite(i.entry("data.zip"), lambda data: data + b"alterado")
        before = self.watched()
        diagnosis, output = self.restore()
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        self.assertIn(reason, output.moves[wine_path(i.entry("data.zip"))], str(diagnosis))
        self.assertEqual(self.watched(), before)
        self.assertEqual(self.trash.items(), {})
        self.assertEqual(self.leftovers(), [])


class AnotherRoot(Certificates):
    certificate = "other-localhost"

    def test_a_certificate_from_another_root(self):
        self.check("vem de uma autoridade em que este Windows não confia")


class Expired(Certificates):
    certificate = "expired"

    def test_an_expired_certificate(self):
        self.check("Confira a data e a hora do Windows")


class AnotherName(Certificates):
    certificate = "elsewhere"

    def test_a_certificate_for_another_name(self):
        self.check("o certificado do servidor não é o do servidor do jogo")


if __name__ == "__main__":
    unittest.main()
