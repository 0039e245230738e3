"""An HTTPS server on localhost for the restore's rows: a throwaway root
and a certificate for "localhost" it issued, made with openssl at run time,
and a server in a process of its own that serves the files of one folder by
their names.

    python3 loopback_https.py FOLDER CERTIFICATE KEY

prints the port it listens on, then serves until it is stopped.

Wine matches no IP-address SAN, so the certificate names "localhost" and the
addresses use it. The root is trusted in the bench's private prefix only,
which each run makes anew (a root once trusted in a prefix stays there)."""

import functools
import http.server
import os
import ssl
import subprocess
import sys


def openssl(*arguments):
    subprocess.run(["openssl", *arguments], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder):
    """root.der, the root to trust; localhost.pem and localhost.key, the
    server's certificate and key. Returns their paths."""
    path = functools.partial(os.path.join, folder)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-keyout", path("root.key"), "-out", path("root.pem"), "-subj", "/CN=Bench Loopback Root",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("x509", "-in", path("root.pem"), "-outform", "DER", "-out", path("root.der"))
    with open(path("localhost.ext"), "w") as extensions:
        extensions.write("basicConstraints=critical,CA:FALSE\n"
                         "keyUsage=critical,digitalSignature,keyEncipherment\n"
                         "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("localhost.key"),
            "-out", path("localhost.csr"), "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", path("localhost.csr"), "-CA", path("root.pem"),
            "-CAkey", path("root.key"), "-set_serial", "1", "-days", "2", "-sha256",
            "-extfile", path("localhost.ext"), "-out", path("localhost.pem"))
    return path("root.der"), path("localhost.pem"), path("localhost.key")


class LoopbackServer:
    """The server process, as a context manager; `port` once it listens."""

    def __init__(self, folder, certificate, key):
        self.command = [sys.executable, "-B", os.path.abspath(__file__), folder, certificate, key]

    def __enter__(self):
        self.process = subprocess.Popen(self.command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.strip().isdigit():
            self.__exit__()
            raise SystemExit("the loopback HTTPS server did not start")
        self.port = int(line)
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait()
        self.process.stdout.close()

    def url(self, name):
        return f"https://localhost:{self.port}/{name}"


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *arguments):
        pass


def serve(folder, certificate, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    handler = functools.partial(Quiet, directory=folder)
    httpd = http.server.ThreadingHTTPServer(("localhost", 0), handler)
    httpd.daemon_threads = True
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    print(httpd.server_address[1], flush=True)
    httpd.serve_forever()


if __name__ == "__main__":
    serve(*sys.argv[1:])
