"""The diagnostic's restore, end to end under Wine, against an HTTPS server
of the test's own on localhost.

The diagnostic under test is the shipped one but for where it finds the
release's files: VORNAXEL_E2E_RELEASE_URL, a template with {sha256} that
points at the server's port of this run; and for how long it waits, which
VORNAXEL_E2E_RESTORE_WAITS shortens (its pauses between tries, its patience
and its deadline for an answer's head, in milliseconds). The server's
certificate comes from a throwaway root trusted in this test's own Wine
prefix alone, made anew for every run (a root once trusted in a prefix stays
trusted there). Every case gives Wine a Recycle Bin of its own and reads
from it where each old entry went.
"""

import hashlib
import http.server
import os
import re
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass, field
from unittest import mock

from entries import make_file, make_folder, rewrite
from installation import (PROTECTED_FILES, Installation, environment, make_fresh_prefix, remove_prefix,
                          wine_environment, wine_path)
from launcher_case import LauncherTestCase
from report import parse_report
from console_screen import Screen
from test_diagnostic import PROMPT, Console
from test_repair import Output, RepairTestCase, Trash, relative_state, state

sys.path.insert(0, os.path.join(environment("VORNAXEL_SOURCE_DIR"), "tests", "signing"))
from throwaway_pki import ThrowawayPki  # noqa: E402

SERVER_CERTIFICATE = "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
LOCALHOST = SERVER_CERTIFICATE + "subjectAltName=DNS:localhost\n"
RESTORED = "baixado de novo e conferido: é o arquivo do cliente oficial."
LEFT = "ficou como estava: "
TEMPORARY_PREFIX = "vornaxel-restore-"
# Pauses of 0.1, 0.2 then 0.4 s between tries, given up after 1.5 s of them
# without progress; 10 s for an answer's head.
SHORT_WAITS = "100,400,1500,10000"
# The first file larger than one read of the download (256 KiB), so that a
# part of it reaches the temporary file before the body stalls.
LARGE = "Vornaxel RPG_dx.exe"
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
    outage_after_drop: float = 0  # ... or resets every connection for this many seconds
    head: bytes = None           # sent instead of an answer: raw bytes, then the connection closes
    drip: bool = False           # a status line, then one header line a second, for ever
    flood: bool = False          # a status line, then header lines as fast as they go
    silent: bool = False         # the request is read, and nothing ever answers it
    stalled: threading.Event = field(default_factory=threading.Event)


class ReleaseServer:
    """An HTTPS server on localhost serving the release's files at /<sha256>."""

    def __init__(self, certificate, key, tls13_only=False):
        self.files = {sha256(data): data for data in release_bytes().values()}
        self.behaviour = {}  # digest -> Behaviour
        self.requests = []   # (path, Range header) of each GET
        self.methods = []    # the method of every request, HEAD too
        self.connections = 0
        self.reset_reused = False
        self.resets = 0
        self.release_stalls = threading.Event()
        self.outage_until = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *arguments):
                pass

            def setup(self):
                super().setup()
                server.connections += 1
                self.served = 0

            def handle_one_request(self):
                self.served += 1
                if self.served > 1 and server.reset_reused:
                    # Reset as the next request comes, if it comes at all.
                    if self.rfile.readline(65537):
                        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    self.close_connection = True
                    return
                super().handle_one_request()

            def do_HEAD(self):
                server.methods.append("HEAD")
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_GET(self):
                path = self.path
                if "://" in path:  # Wine sends the absolute form through a proxy
                    path = "/" + path.split("/", 3)[3]
                server.methods.append("GET")
                server.requests.append((path, self.headers.get("Range")))
                digest = path.lstrip("/")
                if digest not in server.files:
                    return self.send_error(404)
                how = server.behaviour.get(digest, Behaviour())
                if how.head is not None:
                    self.wfile.write(how.head)
                    self.close_connection = True
                    return
                if how.drip or how.flood:
                    self.wfile.write(b"HTTP/1.1 200 OK\r\n")
                    line = 0
                    while not server.stopped:
                        line += 1
                        try:
                            self.wfile.write(b"X-Linha-%d: %s\r\n" % (line, b"a" * (100 if how.flood else 1)))
                            self.wfile.flush()
                        except OSError:
                            break
                        if how.drip:
                            time.sleep(1)
                    self.close_connection = True
                    return
                if how.silent:
                    server.release_stalls.wait(120)
                    self.close_connection = True
                    return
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
                    if how.outage_after_drop:
                        server.outage_until = time.monotonic() + how.outage_after_drop
                    return
                if how.stall_after is not None:
                    self.wfile.write(rest[:how.stall_after])
                    self.wfile.flush()
                    how.stalled.set()
                    server.release_stalls.wait(120)
                    self.close_connection = True
                    return
                self.wfile.write(rest)

        class Server(http.server.ThreadingHTTPServer):
            def verify_request(self, request, client_address):
                # While it restarts, every connection is reset.
                if time.monotonic() < server.outage_until:
                    server.resets += 1
                    request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    return False
                return True

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        if tls13_only:
            context.minimum_version = ssl.TLSVersion.TLSv1_3
        self.httpd = Server(("localhost", 0), Handler)
        self.httpd.daemon_threads = True
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.stopped = False
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        if not self.stopped:
            self.stopped = True
            self.release_stalls.set()
            self.httpd.shutdown()
            self.httpd.server_close()

    def url(self):
        return f"https://localhost:{self.port}/{{sha256}}"


def make_intermediate(pki, name, common_name):
    """NAME.pem and NAME.key: a CA that the PKI's root issued, which issue() can issue from."""
    pki.root(name, common_name)  # its key and its records; its certificate is made again below
    with open(pki.path(f"{name}-ca.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
    subprocess.run(["openssl", "req", "-new", "-key", pki.path(f"{name}.key"), "-subj", f"/CN={common_name}",
                    "-out", pki.path(f"{name}.csr")], check=True, capture_output=True)
    subprocess.run(["openssl", "ca", "-batch", "-notext", "-config", pki.path("root-ca.cnf"), "-in",
                    pki.path(f"{name}.csr"), "-extfile", pki.path(f"{name}-ca.ext"), "-days", "2",
                    "-out", pki.path(f"{name}.pem")], check=True, capture_output=True)


def trust_root(pki, env):
    """Makes the prefix's Windows trust the throwaway root, as a player's
    trusts the authority of the game's server."""
    subprocess.run(["openssl", "x509", "-in", pki.path("root.pem"), "-outform", "DER",
                    "-out", pki.path("root.der")], check=True)
    subprocess.run(["wine", environment("VORNAXEL_E2E_TRUST_ROOT"), wine_path(pki.path("root.der"))],
                   env=env, check=True, capture_output=True, timeout=120)


def setUpModule():
    """A fresh Wine prefix of this test's own, which trusts the throwaway root."""
    make_fresh_prefix(wine_environment())
    global PKI, PKI_FOLDER
    PKI_FOLDER = tempfile.mkdtemp(prefix="vornaxel-restore-pki-")
    PKI = ThrowawayPki(PKI_FOLDER)
    PKI.issue("localhost", LOCALHOST, subject="/CN=localhost")
    PKI.issue("other-localhost", LOCALHOST, subject="/CN=localhost", issuer="other-root")
    # What an antivirus or a network that intercepts HTTPS sends: its own
    # certificate, with the root it made, which this Windows does not trust.
    PKI.chain("other-localhost-with-root.pem", "other-localhost.pem", "other-root.pem")
    # A certificate from an intermediate of the trusted root, sent without
    # that intermediate (and naming no address to fetch it from).
    make_intermediate(PKI, "intermediate", "Throwaway Intermediate")
    PKI.issue("without-intermediate", LOCALHOST, subject="/CN=localhost", issuer="intermediate")
    PKI.issue("elsewhere", SERVER_CERTIFICATE + "subjectAltName=DNS:downloads.vornaxel.example\n",
              subject="/CN=downloads.vornaxel.example")
    import datetime
    past = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=3)
    PKI.issue("expired", LOCALHOST, subject="/CN=localhost", not_before=past,
              not_after=past + datetime.timedelta(days=1))
    trust_root(PKI, wine_environment())


def tearDownModule():
    remove_prefix()
    shutil.rmtree(PKI_FOLDER, ignore_errors=True)


class RestoreTestCase(RepairTestCase):
    certificate = "localhost"
    certificate_file = None  # what the server sends, when more than its certificate
    tls13_only = False

    def setUp(self):
        super().setUp()
        self.server = ReleaseServer(PKI.path(self.certificate_file or f"{self.certificate}.pem"),
                                    PKI.path(f"{self.certificate}.key"), self.tls13_only)
        self.addCleanup(self.server.stop)
        self.serve_from(self.server.url())
        self.wait_for_restores(SHORT_WAITS)
        self.trash = self.own_trash()
        self.release = release_bytes()

    def wait_for_restores(self, waits):
        self.enterContext(mock.patch.dict(os.environ, VORNAXEL_E2E_RESTORE_WAITS=waits))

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

    def test_a_run_killed_during_a_download_is_gone_on_from_by_the_next(self):
        i = self.installation
        rewrite(i.entry(LARGE), lambda data: data + b"alterado")
        size = len(self.release[LARGE])
        self.behave(LARGE, stall_after=size - 1000)
        altered = state(i.entry(LARGE))
        run = i.start_diagnosis("--reparar")
        self.assertTrue(self.server.behaviour[sha256(self.release[LARGE])].stalled.wait(60))
        left = self.wait_for_leftover()
        run.process.send_signal(signal.SIGKILL)
        run.wait()
        self.assertEqual(state(i.entry(LARGE)), altered)
        self.assertEqual(self.trash.items(), {})
        with open(i.entry(left), "rb") as file:
            kept = file.read()
        self.assertTrue(0 < len(kept) < size and self.release[LARGE].startswith(kept), len(kept))
        self.server.behaviour.clear()
        self.server.requests.clear()
        diagnosis, output = self.restore()
        self.assertEqual(diagnosis.exit_code, 0, str(diagnosis))
        self.assertReleaseFile(LARGE)
        self.assertEqual(self.server.requests, [(f"/{sha256(self.release[LARGE])}", f"bytes={len(kept)}-")])
        self.assertEqual(self.leftovers(), [])

    def wait_for_leftover(self, timeout=30):
        """The temporary file's name, once bytes have reached it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for name in self.leftovers():
                if os.path.getsize(self.installation.entry(name)) > 0:
                    return name
            time.sleep(0.05)
        raise AssertionError(f"no bytes reached a temporary file: {self.leftovers()}")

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
            ("a redirect to itself, every time", "mais de 10 vezes seguidas",
             lambda: self.behave("data.zip", location=f"https://localhost:{self.server.port}/{sha256(data)}")),
            ("a 100 Continue before the answer", "não é uma resposta que o Windows consiga ler",
             lambda: self.behave("data.zip", head=b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"
                                 b"Content-Length: %d\r\n\r\n%s" % (len(data), data))),
            ("a line that is no status line", "não é uma resposta que o Windows consiga ler",
             lambda: self.behave("data.zip", head=b"ola\r\n\r\n")),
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
    """A server whose certificate Windows refuses: the player is told which
    way. The certificate is looked at again with its errors ignored, by a
    request that has no body: no GET ever reaches the server."""

    def check(self, reason, looked_at=True):
        i = self.installation
        rewrite(i.entry("data.zip"), lambda data: data + b"alterado")
        before = self.watched()
        diagnosis, output = self.restore()
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        said = output.moves[wine_path(i.entry("data.zip"))]
        self.assertIn(reason, said, str(diagnosis))
        if "vem de uma autoridade" not in reason:
            self.assertNotIn("antivírus", said)
        self.assertEqual(self.server.methods, ["HEAD"] if looked_at else [])
        self.assertEqual(self.watched(), before)
        self.assertEqual(self.trash.items(), {})
        self.assertEqual(self.leftovers(), [])


class AnotherRoot(Certificates):
    certificate = "other-localhost"
    certificate_file = "other-localhost-with-root.pem"

    def test_a_certificate_from_another_root(self):
        self.check("vem de uma autoridade em que este Windows não confia")


class AnotherRootNotSent(Certificates):
    """A certificate that leads to no root this Windows has: Windows, and
    Wine, tell only that its chain stops short, as for a missing
    intermediate."""
    certificate = "other-localhost"

    def test_a_certificate_whose_root_is_not_sent(self):
        self.check("o servidor não envia a cadeia inteira do certificado")


class NoIntermediate(Certificates):
    certificate = "without-intermediate"

    def test_a_certificate_sent_without_its_intermediate(self):
        self.check("falta o certificado intermediário). Isso só se resolve no servidor: avise o suporte.")


class Expired(Certificates):
    certificate = "expired"

    def test_an_expired_certificate(self):
        self.check("Confira a data e a hora do Windows")


class AnotherName(Certificates):
    certificate = "elsewhere"

    def test_a_certificate_for_another_name(self):
        self.check("o certificado do servidor não é o do servidor do jogo")


class OnlyTls13(Certificates):
    """Wine offers TLS 1.2 at most, as Windows before 11 does."""
    tls13_only = True

    def test_a_server_that_speaks_only_tls_1_3(self):
        self.check("a conexão segura com o servidor do jogo falhou (erro", looked_at=False)


class Waits(RestoreTestCase):
    """A server that fails for a while is waited for, a bounded while; one
    that never finishes its answer is given up at the deadline."""

    def test_a_break_then_an_outage_is_waited_out(self):
        i = self.installation
        rewrite(i.entry("data.zip"), lambda data: data + b"alterado")
        half = len(self.release["data.zip"]) // 2
        # Every connection reset for 2 s: pauses of 0.2, 0.4, 0.8 and 1 s.
        self.wait_for_restores("200,1000,10000,10000")
        self.behave("data.zip", drop_after=half, outage_after_drop=2)
        diagnosis, output = self.restore()
        self.assertEqual(diagnosis.exit_code, 0, str(diagnosis))
        self.assertReleaseFile("data.zip")
        digest = sha256(self.release["data.zip"])
        self.assertEqual(self.server.requests, [(f"/{digest}", None), (f"/{digest}", f"bytes={half}-")])
        self.assertGreaterEqual(self.server.resets, 2, "the outage was never met")

    def test_a_server_that_ignores_range_and_breaks_off_every_time_is_given_up(self):
        i = self.installation
        rewrite(i.entry("data.zip"), lambda data: data + b"alterado")
        before = self.watched()
        half = len(self.release["data.zip"]) // 2
        self.behave("data.zip", drop_after=half, drops=1000, honour_range=False)
        diagnosis, output = self.restore()
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        self.assertIn("caiu durante o download e não voltou", output.moves[wine_path(i.entry("data.zip"))])
        # Pauses of 0.1, 0.2, 0.4, 0.4 and 0.4 s: six tries, and after each
        # but the last one that asks for the rest and starts the file again.
        self.assertEqual(len(self.server.requests), 11, self.server.requests)
        self.assertEqual(self.watched(), before)
        self.assertEqual(self.leftovers(), [])

    def test_a_server_that_never_finishes_its_answer_is_given_up_at_the_deadline(self):
        # One try, its answer's head within 2 s.
        self.wait_for_restores("100,100,0,2000")
        silent = socket.socket()
        silent.bind(("localhost", 0))
        silent.listen(5)
        self.addCleanup(silent.close)
        rows = [
            ("a header line a second", lambda: self.behave("data.zip", drip=True)),
            ("header lines as fast as they go", lambda: self.behave("data.zip", flood=True)),
            ("the request read, and never answered", lambda: self.behave("data.zip", silent=True)),
            ("the connection taken, and never a byte",
             lambda: self.serve_from(f"https://localhost:{silent.getsockname()[1]}/{{sha256}}")),
        ]
        for case, prepare in rows:
            with self.subTest(case), Installation() as self.installation, mock.patch.dict(os.environ):
                self.trash = self.own_trash()
                self.server.behaviour.clear()
                i = self.installation
                rewrite(i.entry("data.zip"), lambda data: data + b"alterado")
                prepare()
                before = self.watched()
                diagnosis, output = self.restore()
                self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
                said = output.moves[wine_path(i.entry("data.zip"))]
                self.assertTrue(said.startswith(LEFT), said)
                self.assertTrue("não respondeu a tempo" in said or "não é uma resposta" in said, said)
                self.assertLess(diagnosis.took_s, 15, "far beyond the deadline")
                self.assertEqual(self.watched(), before)
                self.assertEqual(self.leftovers(), [])

    def test_a_connection_closed_while_idle_is_not_used_again(self):
        i = self.installation
        for name in ("data.zip", "LICENSE", "libEGL.dll"):
            rewrite(i.entry(name), lambda data: data + b"alterado")
        # The second request on any connection is reset, as a server that
        # closed it while it idled is found to have done.
        self.server.reset_reused = True
        diagnosis, output = self.restore()
        self.assertEqual(diagnosis.exit_code, 0, str(diagnosis))
        for name in ("data.zip", "LICENSE", "libEGL.dll"):
            self.assertReleaseFile(name)
        self.assertEqual(len(self.server.requests), 3, "a try failed and was made again")

    def test_on_a_console_the_line_tells_the_wait_and_the_resume_and_leaves_no_trace(self):
        i = self.installation
        rewrite(i.entry(LARGE), lambda data: data + b"alterado")
        self.wait_for_restores("1000,1000,10000,10000")
        self.behave(LARGE, drop_after=300000, outage_after_drop=1.5)
        console = Console(i.diagnostic, i.root, with_input=False, args=("--reparar",))
        self.addCleanup(console.close)
        self.assertEqual(console.wait(), 0, console.text())
        screen = Screen(console.output.decode("utf-8"))
        frames = [frame.strip() for frame in screen.frames if frame.strip().startswith("Baixando: ")]
        self.assertTrue(any("esperando o servidor do jogo: nova tentativa em 1 s" in f for f in frames), frames)
        self.assertTrue(any(re.search(r"continuando de \d+,\d (KiB|MiB)", f) for f in frames), frames)
        result = f"  - {wine_path(i.entry(LARGE))}: {RESTORED} O que estava no lugar foi para a Lixeira."
        self.assertIn(result, screen.text().split("\r\n"), screen.text())
        self.assertNotIn("Baixando: ", screen.text())


    def test_ctrl_c_during_a_wait_ends_the_run_at_once_and_leaves_no_temporary_file(self):
        i = self.installation
        rewrite(i.entry(LARGE), lambda data: data + b"alterado")
        before = self.watched()
        # A first pause of half a minute, after a part of the file arrived.
        self.wait_for_restores("30000,30000,60000,10000")
        self.behave(LARGE, drop_after=300000)
        console = Console(i.diagnostic, i.root, with_input=False, args=("--reparar",))
        self.addCleanup(console.close)
        console.read_until("esperando o servidor do jogo")
        self.assertIn("esperando o servidor do jogo", console.text())
        self.assertTrue(self.leftovers(), "the part that arrived is in no temporary file")
        # As a terminal sends Ctrl+C to the program it runs; Wine gives it
        # to the console's handlers as Ctrl+C.
        console.process.send_signal(signal.SIGINT)
        began = time.monotonic()
        console.wait(timeout=10)
        self.assertLess(time.monotonic() - began, 3, "the wait went on")
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(self.watched(), before)
        self.assertEqual(self.trash.items(), {})


class Names(RestoreTestCase):
    """Whatever stands at a temporary file's name, or hides at a release
    file's place, is never followed, emptied or deleted."""

    def test_a_link_or_a_folder_at_the_temporary_name_is_left_alone(self):
        i = self.installation
        rewrite(i.entry("data.zip"), lambda data: data + b"alterado")
        rewrite(i.entry("LICENSE"), lambda data: data + b"alterado")
        players = os.path.join(i.root, "do jogador.txt")
        make_file(players, b"do jogador")
        link = i.entry(TEMPORARY_PREFIX + sha256(self.release["data.zip"]) + ".tmp")
        os.symlink(players, link)
        folder = i.entry(TEMPORARY_PREFIX + sha256(self.release["LICENSE"]) + ".tmp")
        make_folder(folder, "dentro.txt")
        diagnosis, output = self.restore()
        self.assertEqual(diagnosis.exit_code, 0, str(diagnosis))
        self.assertReleaseFile("data.zip")
        self.assertReleaseFile("LICENSE")
        with open(players, "rb") as file:
            self.assertEqual(file.read(), b"do jogador")
        self.assertEqual(os.readlink(link), players)
        self.assertEqual(os.listdir(folder), ["dentro.txt"])
        self.assertEqual(sorted(self.leftovers()), sorted([os.path.basename(link), os.path.basename(folder)]))

    def test_a_link_to_nothing_at_a_release_files_place_is_a_link(self):
        i = self.installation
        os.unlink(i.entry("LICENSE"))
        os.symlink(os.path.join(i.root, "nada"), i.entry("LICENSE"))
        diagnosis, output = self.restore()
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        self.assertIn("um link que o Windows não mostra", output.moves[wine_path(i.entry("LICENSE"))])
        self.assertTrue(os.path.islink(i.entry("LICENSE")))
        self.assertEqual(self.server.requests, [])
        self.assertEqual(self.leftovers(), [])

    def test_a_second_diagnostic_leaves_the_file_the_first_one_downloads(self):
        i = self.installation
        rewrite(i.entry(LARGE), lambda data: data + b"alterado")
        self.behave(LARGE, stall_after=300000)
        first = i.start_diagnosis("--reparar")
        self.assertTrue(self.server.behaviour[sha256(self.release[LARGE])].stalled.wait(60))
        diagnosis, output = self.restore()
        self.assertEqual(diagnosis.exit_code, 1, str(diagnosis))
        self.assertIn("outro programa está baixando este arquivo agora", output.moves[wine_path(i.entry(LARGE))])
        self.server.behaviour.clear()
        self.server.release_stalls.set()
        # The first one's body broke off: it goes on, and places the file.
        self.assertEqual(first.wait().exit_code, 0)
        self.assertReleaseFile(LARGE)
        self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main()
