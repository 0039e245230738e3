"""Throwaway keys and certificates for the signing tests, made with openssl
in a temporary folder, and servers on the loopback interface: an RFC 3161
timestamp server and a CRL distribution point.

Nothing here is ever committed: every key lives only as long as its folder.
"""
import datetime
import http.server
import os
import secrets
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

    def issue(self, name, extensions, subject=None, issuer="root", not_before=None, not_after=None):
        """NAME.key, NAME.pem and NAME.p12 (password PASSWORD, with the
        issuer's certificate): a leaf certificate ISSUER issued with the
        extensions EXTENSIONS (openssl configuration lines), subject SUBJECT
        (default "/O=Throwaway Operator/CN=NAME"), valid from NOT_BEFORE to
        NOT_AFTER (UTC datetimes; default from now for two days)."""
        with open(self.path(f"{name}.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\n" + extensions)
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", self.path(f"{name}.key"),
                "-out", self.path(f"{name}.csr"), "-subj", subject or f"/O=Throwaway Operator/CN={name}")
        now = datetime.datetime.now(datetime.timezone.utc)
        dates = []
        for option, date in [("-startdate", not_before or now), ("-enddate", not_after or now + datetime.timedelta(days=2))]:
            dates += [option, date.strftime("%y%m%d%H%M%SZ")]
        openssl("ca", "-batch", "-notext", "-preserveDN", "-config", self.path(f"{issuer}-ca.cnf"),
                "-in", self.path(f"{name}.csr"), "-extfile", self.path(f"{name}.ext"), *dates,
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
