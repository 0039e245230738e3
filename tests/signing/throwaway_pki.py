"""Throwaway keys and certificates for the signing tests, made with openssl
in a temporary folder, and a timestamp server on the loopback interface.

Nothing here is ever committed: every key lives only as long as its folder.
"""
import http.server
import os
import subprocess
import tempfile
import threading

PASSWORD = "throwaway pass phrase; $HOME `id` 'quoted'"
TOKEN_PIN = "482913"
SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"

LEAF_EXTENSIONS = {
    "code-signing": "keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n",
    "web-server": "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth,clientAuth\n",
    "no-usage": "keyUsage=critical,digitalSignature\n",
    "timestamping": "keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n",
}


def openssl(*arguments, **kwargs):
    return subprocess.run(["openssl", *arguments], check=True, capture_output=True, **kwargs)


class ThrowawayPki:
    """A root, and leaf certificates it issued, in FOLDER:
    root.pem; NAME.key and NAME.pem for each of LEAF_EXTENSIONS; NAME.p12
    (password PASSWORD) for the leaves; key-only.p12, the code-signing key
    without its certificate; other-root.pem, a second root that
    issued nothing of these."""

    def __init__(self, folder):
        self.folder = folder
        env = dict(os.environ, PKI_PASSWORD=PASSWORD)
        self.env = env
        for root, name in [("root", "Throwaway Signing Root"), ("other-root", "Throwaway Other Root")]:
            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-keyout", self.path(f"{root}.key"), "-out", self.path(f"{root}.pem"),
                    "-subj", f"/CN={name}",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        for leaf, extensions in LEAF_EXTENSIONS.items():
            with open(self.path(f"{leaf}.ext"), "w") as f:
                f.write("basicConstraints=CA:FALSE\n" + extensions)
            openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", self.path(f"{leaf}.key"),
                    "-out", self.path(f"{leaf}.csr"), "-subj", f"/O=Throwaway Operator/CN={leaf}")
            openssl("x509", "-req", "-in", self.path(f"{leaf}.csr"), "-days", "2",
                    "-CA", self.path("root.pem"), "-CAkey", self.path("root.key"), "-CAcreateserial",
                    "-extfile", self.path(f"{leaf}.ext"), "-out", self.path(f"{leaf}.pem"))
            openssl("pkcs12", "-export", "-inkey", self.path(f"{leaf}.key"), "-in", self.path(f"{leaf}.pem"),
                    "-certfile", self.path("root.pem"), "-out", self.path(f"{leaf}.p12"),
                    "-passout", "env:PKI_PASSWORD", env=env)
        openssl("pkcs12", "-export", "-nocerts", "-inkey", self.path("code-signing.key"),
                "-out", self.path("key-only.p12"), "-passout", "env:PKI_PASSWORD", env=env)

    def path(self, name):
        return os.path.join(self.folder, name)

    def token(self):
        """A SoftHSM token labelled "vornaxel" holding the code-signing key
        (object "signer", PIN TOKEN_PIN); returns the environment that
        points SoftHSM at it."""
        tokens = self.path("tokens")
        os.makedirs(tokens, exist_ok=True)
        config = self.path("softhsm2.conf")
        with open(config, "w") as f:
            f.write(f"directories.tokendir = {tokens}\nobjectstore.backend = file\nlog.level = ERROR\n")
        env = dict(os.environ, SOFTHSM2_CONF=config)
        openssl("pkcs8", "-topk8", "-nocrypt", "-in", self.path("code-signing.key"),
                "-out", self.path("code-signing.p8"))
        for step in (
            ["--init-token", "--free", "--label", "vornaxel", "--pin", TOKEN_PIN, "--so-pin", "12345678"],
            ["--import", self.path("code-signing.p8"), "--token", "vornaxel", "--label", "signer",
             "--id", "01", "--pin", TOKEN_PIN],
        ):
            subprocess.run(["softhsm2-util", *step], env=env, check=True, capture_output=True)
        return env


class TimestampServer:
    """An RFC 3161 timestamp server on 127.0.0.1 that answers with
    `openssl ts -reply`, signed by the "timestamping" leaf of PKI. Use as a
    context manager; `url` is its address."""

    def __init__(self, pki):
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
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                server.requests += 1
                reply = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", server.config, "-queryfile", "/dev/stdin",
                     "-out", "/dev/stdout"], input=query, capture_output=True, check=True).stdout
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *arguments):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"

    def __enter__(self):
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
