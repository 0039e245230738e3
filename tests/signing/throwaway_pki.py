"""Throwaway keys and certificates for the signing tests, made with openssl
in a temporary folder, and servers on the loopback interface: an RFC 3161
timestamp server and a CRL distribution point.

Nothing here is ever committed: every key lives only as long as its folder.
"""
import contextlib
import datetime
import http.server
import os
import secrets
import signal
import socket
import subprocess
import tempfile
import threading

PASSWORD = "throwaway pass phrase; $HOME `id` 'quoted'"
TOKEN_PIN = "482913"
SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"

CODE_SIGNING = "keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
LEAF_EXTENSIONS = {
    "code-signing": CODE_SIGNING,
    "web-server": "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth,clientAuth\n",
    "no-usage": "keyUsage=critical,digitalSignature\n",
    "timestamping": "keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n",
}


def openssl(*arguments, **kwargs):
    return subprocess.run(["openssl", *arguments], check=True, capture_output=True, **kwargs)


class ThrowawayPki:
    """A root, and leaf certificates it issued, in FOLDER: root.pem;
    NAME.key, NAME.pem and NAME.p12 (password PASSWORD, with the root) for
    each of LEAF_EXTENSIONS, subject "/O=Throwaway Operator/CN=NAME";
    key-only.p12, the code-signing key without its certificate; other-root.pem,
    a second root that issued nothing of these. root() and issue() make
    more."""

    def __init__(self, folder):
        self.folder = folder
        self.env = dict(os.environ, PKI_PASSWORD=PASSWORD)
        self.root("root", "Throwaway Signing Root")
        self.root("other-root", "Throwaway Other Root")
        for leaf, extensions in LEAF_EXTENSIONS.items():
            self.issue(leaf, extensions)
        openssl("pkcs12", "-export", "-nocerts", "-inkey", self.path("code-signing.key"),
                "-out", self.path("key-only.p12"), "-passout", "env:PKI_PASSWORD", env=self.env)

    def path(self, name):
        return os.path.join(self.folder, name)

    def root(self, name, common_name):
        """NAME.pem and NAME.key: a self-signed root named COMMON_NAME, which
        issue() can issue from."""
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                "-keyout", self.path(f"{name}.key"), "-out", self.path(f"{name}.pem"),
                "-subj", f"/CN={common_name}",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        records = self.path(f"{name}-issued")
        os.mkdir(records)
        open(os.path.join(records, "index.txt"), "w").close()
        with open(os.path.join(records, "serial"), "w") as f:
            f.write(secrets.token_hex(8).upper() + "\n")
        with open(self.path(f"{name}-ca.cnf"), "w") as f:
            f.write(f"""[ ca ]
default_ca = issuer
[ issuer ]
database = {records}/index.txt
new_certs_dir = {records}
serial = {records}/serial
certificate = {self.path(f"{name}.pem")}
private_key = {self.path(f"{name}.key")}
default_md = sha256
default_crl_days = 2
unique_subject = no
policy = any_name
[ any_name ]
organizationName = optional
commonName = supplied
""")

    def issue(self, name, extensions, subject=None, issuer="root", not_before=None, not_after=None,
              key="rsa:2048", digest="sha256"):
        """NAME.key, NAME.pem and NAME.p12 (password PASSWORD, with the
        issuer's certificate): a leaf certificate ISSUER issued with the
        extensions EXTENSIONS (openssl configuration lines), subject SUBJECT
        (default "/O=Throwaway Operator/CN=NAME"), valid from NOT_BEFORE to
        NOT_AFTER (UTC datetimes; default from now for two days), for a key
        KEY ("rsa:BITS" or "ec:CURVE"), signed with the digest DIGEST."""
        with open(self.path(f"{name}.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\n" + extensions)
        kind, size = key.split(":")
        new_key = ["-newkey", key] if kind == "rsa" else ["-newkey", "ec", "-pkeyopt", f"ec_paramgen_curve:{size}"]
        openssl("req", *new_key, "-nodes", "-keyout", self.path(f"{name}.key"),
                "-out", self.path(f"{name}.csr"), "-subj", subject or f"/O=Throwaway Operator/CN={name}")
        now = datetime.datetime.now(datetime.timezone.utc)
        dates = []
        for option, date in [("-startdate", not_before or now), ("-enddate", not_after or now + datetime.timedelta(days=2))]:
            dates += [option, date.strftime("%y%m%d%H%M%SZ")]
        openssl("ca", "-batch", "-notext", "-preserveDN", "-config", self.path(f"{issuer}-ca.cnf"),
                "-in", self.path(f"{name}.csr"), "-extfile", self.path(f"{name}.ext"), *dates, "-md", digest,
                "-out", self.path(f"{name}.pem"))
        openssl("pkcs12", "-export", "-inkey", self.path(f"{name}.key"), "-in", self.path(f"{name}.pem"),
                "-certfile", self.path(f"{issuer}.pem"), "-out", self.path(f"{name}.p12"),
                "-passout", "env:PKI_PASSWORD", env=self.env)
        return self.path(f"{name}.pem")

    def revoke(self, name, issuer="root"):
        openssl("ca", "-config", self.path(f"{issuer}-ca.cnf"), "-revoke", self.path(f"{name}.pem"))

    def crl(self, issuer="root"):
        """The current CRL of ISSUER, DER."""
        pem = openssl("ca", "-config", self.path(f"{issuer}-ca.cnf"), "-gencrl").stdout
        return openssl("crl", "-outform", "DER", input=pem).stdout

    def chain(self, name, *certificates):
        """NAME: the PEM files CERTIFICATES of the folder, one after the other."""
        with open(self.path(name), "wb") as f:
            for certificate in certificates:
                with open(self.path(certificate), "rb") as part:
                    f.write(part.read())
        return self.path(name)

    def token(self):
        """A SoftHSM token labelled "vornaxel" (PIN TOKEN_PIN) holding the
        code-signing key as object "signer" and the web-server key as object
        "server"; returns the environment that points SoftHSM at it."""
        tokens = self.path("tokens")
        os.makedirs(tokens, exist_ok=True)
        config = self.path("softhsm2.conf")
        with open(config, "w") as f:
            f.write(f"directories.tokendir = {tokens}\nobjectstore.backend = file\nlog.level = ERROR\n")
        env = dict(os.environ, SOFTHSM2_CONF=config)
        subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", "vornaxel", "--pin", TOKEN_PIN,
                        "--so-pin", "12345678"], env=env, check=True, capture_output=True)
        for leaf, label, identifier in [("code-signing", "signer", "01"), ("web-server", "server", "02")]:
            openssl("pkcs8", "-topk8", "-nocrypt", "-in", self.path(f"{leaf}.key"), "-out", self.path(f"{leaf}.p8"))
            subprocess.run(["softhsm2-util", "--import", self.path(f"{leaf}.p8"), "--token", "vornaxel",
                            "--label", label, "--id", identifier, "--pin", TOKEN_PIN],
                           env=env, check=True, capture_output=True)
        return env


def run_in_session(arguments, timeout=120, **kwargs):
    """Runs ARGUMENTS in a session of its own, as subprocess.run does with
    text output; on a timeout every process of the session is killed, so
    that none is left behind waiting or writing."""
    process = subprocess.Popen(arguments, start_new_session=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, **kwargs)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise
    return subprocess.CompletedProcess(arguments, process.returncode, stdout, stderr)


def closed_port():
    """A port on 127.0.0.1 that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LoopbackServer:
    """An HTTP server on 127.0.0.1 for the duration of a `with` block; `url`
    is its address. Subclasses answer POST or GET requests."""

    def __init__(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                server.answer(self, self.rfile.read(int(self.headers["Content-Length"])))

            def do_GET(self):
                server.answer(self, None)

            def log_message(self, *arguments):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"

    @staticmethod
    def reply(handler, content_type, body):
        handler.send_response(200)
        handler.send_header("Content-Type", content_type)
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    def __enter__(self):
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


class TimestampServer(LoopbackServer):
    """An RFC 3161 timestamp server that answers with `openssl ts -reply`,
    signed by the "timestamping" leaf of PKI."""

    def __init__(self, pki):
        super().__init__()
        self.folder = tempfile.mkdtemp(dir=pki.folder, prefix="tsa-")
        self.config = os.path.join(self.folder, "tsa.cnf")
        with open(os.path.join(self.folder, "serial"), "w") as f:
            f.write("01\n")
        with open(self.config, "w") as f:
            f.write(f"""[ tsa ]
default_tsa = throwaway
[ throwaway ]
serial = {self.folder}/serial
signer_cert = {pki.path("timestamping.pem")}
signer_key = {pki.path("timestamping.key")}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""")
        self.requests = 0

    def answer(self, handler, query):
        self.requests += 1
        reply = subprocess.run(
            ["openssl", "ts", "-reply", "-config", self.config, "-queryfile", "/dev/stdin", "-out", "/dev/stdout"],
            input=query, capture_output=True, check=True).stdout
        self.reply(handler, "application/timestamp-reply", reply)


class CrlServer(LoopbackServer):
    """A CRL distribution point that answers every request with the current
    CRL of ISSUER in PKI; `url` names it in a certificate."""

    def __init__(self, pki, issuer="root"):
        super().__init__()
        self.pki, self.issuer = pki, issuer
        self.url += f"{issuer}.crl"

    def answer(self, handler, query):
        self.reply(handler, "application/pkix-crl", self.pki.crl(self.issuer))


def der(tag, content):
    """The DER element of tag TAG holding CONTENT."""
    if len(content) < 0x80:
        length = bytes([len(content)])
    else:
        size = len(content).to_bytes((len(content).bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(size)]) + size
    return bytes([tag]) + length + content


def der_integer(value):
    """The DER INTEGER of VALUE (0 or more): its big-endian bytes, the fewest
    that leave the top bit clear, since a set one makes the INTEGER negative."""
    return der(0x02, value.to_bytes(value.bit_length() // 8 + 1, "big"))


def der_children(element):
    """The elements inside the constructed DER element ELEMENT, whole."""
    def header(at):
        if element[at + 1] < 0x80:
            return 2, element[at + 1]
        size = element[at + 1] & 0x7F
        return 2 + size, int.from_bytes(element[at + 2:at + 2 + size], "big")
    head, length = header(0)
    at, found = head, []
    while at < head + length:
        size = sum(header(at))
        found.append(element[at:at + size])
        at += size
    return found


class ForgedTimestampServer(LoopbackServer):
    """An RFC 3161 timestamp server that signs its own TSTInfo with `openssl
    cms`, so that nothing checks what it signs with: the certificate and key
    SIGNER of PKI, the digest DIGEST, the time WHEN (default now) and, with
    WRONG_IMPRINT, the digest asked for with one bit changed."""

    def __init__(self, pki, signer="timestamping", digest="sha256", when=None, wrong_imprint=False):
        super().__init__()
        self.pki, self.signer, self.digest, self.when, self.wrong_imprint = pki, signer, digest, when, wrong_imprint
        self.requests = 0

    def answer(self, handler, query):
        self.requests += 1
        # TimeStampReq { version, messageImprint, reqPolicy?, nonce?, ... }
        fields = der_children(query)
        imprint = fields[1]
        if self.wrong_imprint:
            imprint = imprint[:-1] + bytes([imprint[-1] ^ 0x01])
        when = self.when or datetime.datetime.now(datetime.timezone.utc)
        nonce = b"".join(field for field in fields[2:] if field[0] == 0x02)
        policy = der(0x06, bytes([0x2B, 6, 1, 4, 1, 0x86, 0x8D, 0x1F, 1]))  # 1.3.6.1.4.1.99999.1
        # The serial must be DER too: OpenSSL refuses the whole reply over an
        # INTEGER with a byte too many, such as one that starts FF 80.
        tst_info = der(0x30, der_integer(1) + policy + imprint + der_integer(secrets.randbits(64))
                       + der(0x18, when.strftime("%Y%m%d%H%M%SZ").encode()) + nonce)
        token = openssl("cms", "-sign", "-binary", "-nodetach", "-econtent_type", "1.2.840.113549.1.9.16.1.4",
                        "-signer", self.pki.path(f"{self.signer}.pem"), "-inkey", self.pki.path(f"{self.signer}.key"),
                        "-md", self.digest, "-nosmimecap", "-outform", "DER", input=tst_info).stdout
        # TimeStampResp { status { granted }, timeStampToken }
        self.reply(handler, "application/timestamp-reply", der(0x30, der(0x30, der_integer(0)) + token))


class SilentServer:
    """A server on 127.0.0.1 for the duration of a `with` block that takes
    every connection and never answers; `url` is its address, `connected`
    an event set at the first connection."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(8)
        self.url = f"http://127.0.0.1:{self.socket.getsockname()[1]}/"
        self.connected = threading.Event()
        self.connections = []

    def _take(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:  # closed
                return
            self.connections.append(connection)
            self.connected.set()

    def __enter__(self):
        threading.Thread(target=self._take, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()
        for connection in self.connections:
            connection.close()


def turkish_locale(folder):
    """(the environment of a Turkish UTF-8 locale that localedef makes in
    FOLDER, None) or (None, why it cannot be made). Under it, "I" is the
    capital of the dotless "ı", and sed's [a-z] leaves out "i"."""
    made = subprocess.run(["localedef", "-i", "tr_TR", "-f", "UTF-8", os.path.join(folder, "tr_TR.UTF-8")],
                          capture_output=True, text=True)
    if made.returncode not in (0, 1):  # 1: made, with warnings
        return None, f"localedef cannot make tr_TR.UTF-8 (tools/install-deps.sh installs locales): {made.stderr.strip()}"
    env = dict(os.environ, LOCPATH=folder, LC_ALL="tr_TR.UTF-8")
    shown = subprocess.run(["bash", "-c", 'x=PIN; echo "${x,,}"'], env=env, capture_output=True, text=True).stdout
    if shown.strip() != "pın":
        return None, f"the locale made by localedef is not in effect (bash shows {shown.strip()!r})"
    return env, None


@contextlib.contextmanager
def tmpfs(folder, size, read_only=False):
    """A tmpfs of SIZE bytes mounted on FOLDER (read-only with READ_ONLY)
    for the duration of a `with` block, or None as the value when this
    process cannot mount one (mounting needs root)."""
    os.makedirs(folder, exist_ok=True)
    options = f"size={size},mode=0700" + (",ro" if read_only else "")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder], capture_output=True, text=True)
    if mounted.returncode != 0:
        yield None
        return
    try:
        yield folder
    finally:
        subprocess.run(["umount", folder], check=True)
