#!/usr/bin/python3
"""tools/check-shipped.sh tells a launcher built from this source for this
release and signed by the operator, or not signed at all, from one that was
not, was altered since, or carries more than the operator's signature.

The shipped files are signed copies of the suite's own build, and forgeries
made from them with the throwaway PKI; the rebuilds are fresh builds of the
launcher alone in other folders: one for the same release, one for a release
with one file changed. Nothing goes to the network: the CRL distribution
points the certificates name are on the loopback interface.

Environment: VORNAXEL_SOURCE_DIR, VORNAXEL_LAUNCHER (the built launcher),
VORNAXEL_RELEASE_DIR (the release it was built for), VORNAXEL_WORK_DIR (a
folder for the test's files, removed after a pass).
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from contextlib import nullcontext

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from throwaway_pki import (CODE_SIGNING, LEAF_EXTENSIONS, PASSWORD, CrlServer, ForgedTimestampServer,  # noqa: E402
                           ThrowawayPki, TimestampServer, closed_port, der, der_children, der_integer, openssl,
                           run_in_session, tmpfs, turkish_locale)

SOURCE_DIR = os.environ["VORNAXEL_SOURCE_DIR"]
LAUNCHER = os.environ["VORNAXEL_LAUNCHER"]
RELEASE_DIR = os.environ["VORNAXEL_RELEASE_DIR"]
WORK_DIR = os.environ["VORNAXEL_WORK_DIR"]
SIGN = os.path.join(SOURCE_DIR, "tools", "sign-release.sh")
CHECK = os.path.join(SOURCE_DIR, "tools", "check-shipped.sh")
NAME = "Vornaxel RPG.exe"
SIGNER = "/O=Throwaway Operator/CN=code-signing"


def start_build(folder, release):
    """Configures and builds the launcher alone in FOLDER for RELEASE."""
    script = ('cmake --preset default -B "$1" -DBUILD_TESTING=OFF -DVORNAXEL_RELEASE_DIR="$2" >/dev/null'
              ' && cmake --build "$1" --target launcher >/dev/null')
    return subprocess.Popen(["sh", "-c", script, "build", folder, release], cwd=SOURCE_DIR,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def osslsigncode(*arguments):
    """Runs osslsigncode; attach-signature fails when what it attached does
    not verify against the system's roots, but writes the file all the same."""
    return subprocess.run(["osslsigncode", *arguments], stdin=subprocess.DEVNULL, capture_output=True)


def certificate_table(path):
    """(file offset of the certificate table, its size, file offset of its
    directory entry, file offset of the header checksum) of the PE file PATH."""
    pe = pefile.PE(path, fast_load=True)
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    found = (entry.VirtualAddress, entry.Size, entry.get_file_offset(),
             pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum"))
    pe.close()
    return found


def padding(path):
    """The zero bytes after the DER signature in the one table entry of PATH."""
    table, size, _, _ = certificate_table(path)
    with open(path, "rb") as f:
        f.seek(table + 8)
        der = f.read(size - 8)
    length_bytes = der[1] & 0x7F if der[1] & 0x80 else 0
    length = int.from_bytes(der[2:2 + length_bytes], "big") if length_bytes else der[1]
    return len(der) - (2 + length_bytes + length)


def forge(source, target, change):
    """TARGET: SOURCE with CHANGE(data, table, size, directory, checksum)
    applied to its bytes."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    change(data, *certificate_table(source))
    with open(target, "wb") as f:
        f.write(data)
    return target


def flip_byte(source, target, offset):
    def change(data, *_):
        data[offset] ^= 0xFF
    return forge(source, target, change)


def grow_entry(data, table, size, directory, _):
    # Bytes inside the entry, which its length and the directory cover.
    data += b"A" * 48
    struct.pack_into("<I", data, table, size + 48)
    struct.pack_into("<I", data, directory + 4, size + 48)


def rewrite_padding(data, table, size, *_):
    data[table + size - 1] = 0x5A


def change_checksum(data, table, size, directory, checksum):
    data[checksum] ^= 0x01


def change_checksum_highest_byte(data, table, size, directory, checksum):
    data[checksum + 3] ^= 0x80


def with_two_timestamps(first, second, target):
    """TARGET: the signature of FIRST, with the timestamp of SECOND's
    signature as a second unsigned attribute, attached to FIRST unsigned."""
    def signature(path, name):
        # osslsigncode overwrites no file: each signature has a name of its own.
        osslsigncode("extract-signature", "-pem", "-in", path, "-out", f"{target}.{name}.pem")
        return openssl("pkcs7", "-in", f"{target}.{name}.pem", "-outform", "DER").stdout

    def timestamp_attributes(content_info):
        # ContentInfo { type, [0] { SignedData { ..., signerInfos } } }; the
        # unsigned attributes are the last field of the one signer info.
        signed_data = der_children(der_children(content_info)[1])[0]
        signer_info = der_children(der_children(signed_data)[-1])[0]
        return signed_data, signer_info, der_children(signer_info)[-1]

    content_info = signature(first, "first")
    signed_data, signer_info, unsigned = timestamp_attributes(content_info)
    extra = der_children(timestamp_attributes(signature(second, "second"))[2])
    unsigned_now = der(unsigned[0], b"".join(der_children(unsigned) + extra))
    signer_info_now = der(0x30, b"".join(der_children(signer_info)[:-1]) + unsigned_now)
    fields = der_children(signed_data)
    signed_data_now = der(0x30, b"".join(fields[:-1]) + der(0x31, signer_info_now))
    kind = der_children(content_info)[0]
    # In PEM: osslsigncode 2.5 reads a -sigin file that is not PEM as a
    # certificate-table entry, 2.9 as bare DER.
    with open(target + ".pem", "wb") as f:
        f.write(openssl("pkcs7", "-inform", "DER", "-outform", "PEM",
                        input=der(0x30, kind + der(0xA0, signed_data_now))).stdout)
    unsigned_file = target + ".unsigned"
    osslsigncode("remove-signature", "-in", first, "-out", unsigned_file)
    osslsigncode("attach-signature", "-sigin", target + ".pem", "-in", unsigned_file, "-out", target)


def with_file_digest(launcher, digest, pki, target):
    """TARGET: LAUNCHER signed by the code-signing leaf of PKI with a file
    digest of DIGEST under a signature whose own digest is SHA-256, which
    osslsigncode's "-h" never makes: the SpcIndirectDataContent of a
    signature made with "-h DIGEST", signed anew by `openssl cms` as
    Authenticode wants it (the content's digest taken over its value alone,
    the content itself in place of CMS's OCTET STRING)."""
    weak = target + ".weak"
    osslsigncode("sign", "-h", digest, "-certs", pki.path("code-signing.pem"), "-key", pki.path("code-signing.key"),
                 "-in", launcher, "-out", weak)
    osslsigncode("extract-signature", "-pem", "-in", weak, "-out", weak + ".pem")
    content_info = openssl("pkcs7", "-in", weak + ".pem", "-outform", "DER").stdout
    # ContentInfo { type, [0] { SignedData { version, digestAlgorithms,
    # contentInfo { type, [0] { SpcIndirectDataContent } }, ... } } }
    kind, content = der_children(der_children(der_children(der_children(content_info)[1])[0])[2])
    indirect = der_children(content)[0]
    with open(weak + ".content", "wb") as f:
        f.write(indirect[2 + (indirect[1] & 0x7F if indirect[1] & 0x80 else 0):])
    token = openssl("cms", "-sign", "-binary", "-nodetach", "-econtent_type", "1.3.6.1.4.1.311.2.1.4",
                    "-md", "sha256", "-nosmimecap", "-signer", pki.path("code-signing.pem"),
                    "-inkey", pki.path("code-signing.key"), "-certfile", pki.path("root.pem"),
                    "-in", weak + ".content", "-outform", "DER").stdout
    token_type, token_content = der_children(token)
    fields = der_children(der_children(token_content)[0])
    signed_data = der(0x30, der_integer(1) + fields[1] + der(0x30, kind + der(0xA0, indirect)) + b"".join(fields[3:]))
    with open(target + ".pem", "wb") as f:
        f.write(openssl("pkcs7", "-inform", "DER", "-outform", "PEM",
                        input=der(0x30, token_type + der(0xA0, signed_data))).stdout)
    osslsigncode("attach-signature", "-sigin", target + ".pem", "-in", launcher, "-out", target)


def osslsigncode_fetches_crls():
    """osslsigncode 2.9 can fetch CRLs (and has -ignore-crl); 2.5 cannot."""
    shown = subprocess.run(["osslsigncode", "verify", "--help"], capture_output=True, text=True)
    return "-ignore-crl" in shown.stdout + shown.stderr


def fingerprint(pem):
    return openssl("x509", "-in", pem, "-noout", "-fingerprint", "-sha256", text=True).stdout.strip().split("=", 1)[1]


class CheckShippedTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK_DIR, exist_ok=True)
        cls.work = tempfile.mkdtemp(dir=WORK_DIR, prefix="check-shipped-")
        other_release = os.path.join(cls.work, "other-release")
        shutil.copytree(RELEASE_DIR, other_release)
        with open(os.path.join(other_release, "LICENSE"), "ab") as f:
            f.write(b"One more line in the next release.\n")
        builds = {
            "rebuilt": (os.path.join(cls.work, "rebuild-in-another-folder"), RELEASE_DIR),
            "other release": (os.path.join(cls.work, "other-release-build"), other_release),
        }
        builds = {name: (folder, start_build(folder, release)) for name, (folder, release) in builds.items()}
        os.mkdir(os.path.join(cls.work, "pki"))
        cls.pki = pki = ThrowawayPki(os.path.join(cls.work, "pki"))
        # A CRL distribution point that answers, and one that takes the
        # connection and never answers.
        cls.crl_server = CrlServer(pki).__enter__()
        cls.silent = socket.socket()
        cls.silent.bind(("127.0.0.1", 0))
        cls.silent.listen(8)
        pki.issue("stranger", CODE_SIGNING, issuer="other-root")
        pki.issue("colleague", CODE_SIGNING)
        pki.root("look-alike-root", "Throwaway Signing Root")
        pki.issue("look-alike", CODE_SIGNING, subject=SIGNER, issuer="look-alike-root")
        pki.issue("rsa-1024", CODE_SIGNING, key="rsa:1024")
        pki.issue("sha1-certificate", CODE_SIGNING, digest="sha1")
        pki.issue("ec-p256", CODE_SIGNING, key="ec:P-256")
        pki.issue("ec-secp256k1", CODE_SIGNING, key="ec:secp256k1")
        pki.issue("rsa-1024-tsa", LEAF_EXTENSIONS["timestamping"], key="rsa:1024")
        pki.chain("both-roots.pem", "root.pem", "look-alike-root.pem")
        for leaf, url in [("unreachable-crl", f"http://127.0.0.1:{closed_port()}/root.crl"),
                          ("silent-crl", f"http://127.0.0.1:{cls.silent.getsockname()[1]}/root.crl"),
                          ("listed", cls.crl_server.url), ("revoked", cls.crl_server.url)]:
            pki.issue(leaf, CODE_SIGNING + f"crlDistributionPoints=URI:{url}\n")
        cls.files = {}
        for name, (folder, build) in builds.items():
            output = build.communicate()[0]
            if build.returncode != 0:
                raise AssertionError(f"the build for {name} failed:\n{output}")
            cls.files[name] = os.path.join(folder, NAME)

        def shipped(name, *options, leaf="code-signing"):
            path = os.path.join(cls.work, name, NAME)
            os.mkdir(os.path.dirname(path))
            shutil.copyfile(LAUNCHER, path)
            subprocess.run([SIGN, "--pkcs12", pki.path(f"{leaf}.p12"), *options, path],
                           env=dict(os.environ, VORNAXEL_SIGN_PASSWORD=PASSWORD, no_proxy="127.0.0.1"),
                           check=True, stdin=subprocess.DEVNULL, capture_output=True)
            cls.files[name] = path
            return path

        def made(name):
            cls.files[name] = os.path.join(cls.work, name.replace(" ", "-").replace(",", "") + ".exe")
            return cls.files[name]

        def timestamped(name, source, server):
            subprocess.run(["osslsigncode", "add", "-ts", server.url, "-in", source, "-out", made(name)],
                           env=dict(os.environ, no_proxy="127.0.0.1"), stdin=subprocess.DEVNULL,
                           capture_output=True, check=True)

        cls.files["unsigned"] = LAUNCHER
        signed = shipped("signed")
        # A folder named with letters outside ASCII, which are printable.
        os.mkdir(os.path.join(cls.work, "versão"))
        cls.files["in a folder with accents"] = os.path.join(cls.work, "versão", NAME)
        shutil.copyfile(signed, cls.files["in a folder with accents"])
        # A program name that carries the line osslsigncode prints for a
        # timestamp that verifies.
        osslsigncode("sign", "-h", "sha256", "-n", "Vornaxel RPG\nTimestamp Server Signature verification: ok",
                     "-certs", pki.path("code-signing.pem"), "-key", pki.path("code-signing.key"),
                     "-in", LAUNCHER, "-out", made("name with the timestamp's line, untimestamped"))
        with TimestampServer(pki) as server:
            timestamped("timestamped", signed, server)
            timestamped("timestamped again", signed, server)
            timestamped("name with the timestamp's line", cls.files["name with the timestamp's line, untimestamped"],
                        server)
        with ForgedTimestampServer(pki, digest="sha1") as server:
            timestamped("timestamp digest sha1", signed, server)
        with ForgedTimestampServer(pki, signer="rsa-1024-tsa") as server:
            timestamped("timestamp key rsa-1024", signed, server)
        with_two_timestamps(cls.files["timestamped"], cls.files["timestamped again"], made("two timestamps"))
        for leaf in ["look-alike", "colleague", "unreachable-crl", "silent-crl", "listed", "revoked", "ec-p256"]:
            shipped(leaf, leaf=leaf)
        for name, digest, leaf in [("digest md5", "md5", "code-signing"), ("digest sha1", "sha1", "code-signing"),
                                   ("key rsa-1024", "sha256", "rsa-1024"),
                                   ("key ec-secp256k1", "sha256", "ec-secp256k1"),
                                   ("certificate signed with sha1", "sha256", "sha1-certificate")]:
            osslsigncode("sign", "-h", digest, "-certs", pki.path(f"{leaf}.pem"), "-key", pki.path(f"{leaf}.key"),
                         "-in", LAUNCHER, "-out", made(name))
        for digest in ("md5", "sha1"):
            with_file_digest(LAUNCHER, digest, pki, made(f"file digest {digest} under a signature digest sha256"))
        pki.revoke("revoked")
        # The signature's length follows the program name; one of four
        # lengths leaves padding after it.
        for name in ["Vornaxel RPG", "Vornaxel RPG 1", "Vornaxel RPG 12", "Vornaxel RPG 123"]:
            padded = shipped(f"signed, padded, {len(name)}", "--name", name)
            if padding(padded):
                cls.files["signed, padded"] = padded
                break

        table, size, _, _ = certificate_table(signed)
        pe = pefile.PE(signed, fast_load=True)
        text = next(s for s in pe.sections if s.Name.rstrip(b"\0") == b".text")
        cls.code_offset = text.PointerToRawData + text.SizeOfRawData // 2
        pe.close()
        flip_byte(signed, made("code changed"), cls.code_offset)
        flip_byte(signed, made("signature changed"), table + size - 100)
        flip_byte(LAUNCHER, made("unsigned, code changed"), cls.code_offset)
        forge(signed, made("certificate entry grown"), grow_entry)
        forge(cls.files["signed, padded"], made("padding rewritten"), rewrite_padding)
        forge(signed, made("checksum changed"), change_checksum)
        forge(signed, made("checksum changed, highest byte"), change_checksum_highest_byte)
        cls.checksum_bytes = "bytes {0} to {1}".format(certificate_table(signed)[3] + 1, certificate_table(signed)[3] + 4)
        osslsigncode("add", "-addUnauthenticatedBlob", "-in", signed, "-out", made("unauthenticated blob"))
        stranger = ["-certs", pki.path("stranger.pem"), "-key", pki.path("stranger.key")]
        osslsigncode("sign", "-nest", "-h", "sha256", *stranger, "-in", signed, "-out", made("stranger nested"))
        osslsigncode("sign", "-h", "sha256", *stranger, "-in", LAUNCHER, "-out", made("stranger"))
        osslsigncode("extract-signature", "-pem", "-in", signed, "-out", os.path.join(cls.work, "operator.pem"))
        osslsigncode("attach-signature", "-nest", "-sigin", os.path.join(cls.work, "operator.pem"),
                     "-in", cls.files["stranger"], "-out", made("operator nested"))
        with open(made("short"), "wb") as f:
            f.write(b"MZ" + bytes(8))
        open(made("empty"), "wb").close()
        for name, path in cls.files.items():
            assert os.path.exists(path), f"the file for {name} was not made"

    @classmethod
    def tearDownClass(cls):
        cls.crl_server.__exit__(None, None, None)
        cls.silent.close()
        shutil.rmtree(cls.work)

    def check(self, shipped, rebuilt, *options, env=None, timeout=120):
        return run_in_session([CHECK, "--ca", self.pki.path("root.pem"), "--tsa-ca", self.pki.path("root.pem"),
                               *options, self.files.get(shipped, shipped), self.files[rebuilt]],
                              stdin=subprocess.DEVNULL, env=env, timeout=timeout)

    def test_verdicts(self):
        pin = fingerprint(self.pki.path("code-signing.pem"))
        both_roots = ["--ca", self.pki.path("both-roots.pem")]
        code_byte = f"at byte {self.code_offset + 1}"
        two_signatures = "carries 2 signatures, not one"
        not_the_two = "holds the code of \"{rebuilt}\" and its signature, but is not the two put together"
        not_pinned = "not by the signer of --signer-sha256"
        # (shipped, options, exit code, texts the output holds); the rebuilt
        # file is the build for the same release unless the case says otherwise.
        cases = [
            ("signed", [], 0, [f"signer: {SIGNER}", f"signer SHA-256: {pin}", "signature: verified",
                               "timestamp: none", "revocation: not checked (offline", f"signed by {SIGNER}"]),
            ("signed", ["--signer-sha256", pin], 0, [f"signed by {SIGNER}"]),
            ("signed", ["--signer-sha256", pin.replace(":", "").lower()], 0, [f"signed by {SIGNER}"]),
            ("signed, padded", [], 0, [f"signed by {SIGNER}"]),
            ("timestamped", [], 0, ["timestamp: verified", f"signed by {SIGNER}"]),
            ("in a folder with accents", [], 0, [f"signed by {SIGNER}"]),
            ("unsigned", [], 0, ["(unsigned) is byte-identical"]),
            (("signed", "other release"), [], 1, ["with its signature removed differs"]),
            ("code changed", [], 1, [code_byte, "signature: does not verify"]),
            ("unsigned, code changed", [], 1, [code_byte]),
            ("short", [], 1, ["(unsigned) differs"]),
            ("empty", [], 1, ["(unsigned) differs", "in size"]),
            ("signature changed", [], 1, ["signature: does not verify", "holds the code of"]),
            ("signed", ["--ca", self.pki.path("other-root.pem")], 1,
             [f"signer: {SIGNER}", "holds the code of", "its signature does not verify"]),
            # With osslsigncode's reason, which 2.5 and 2.9 place apart in their reports.
            ("timestamped", ["--tsa-ca", self.pki.path("other-root.pem")], 1,
             ["timestamp: does not verify", "unable to get local issuer certificate",
              "its timestamp does not verify"]),
            # The name's line beside osslsigncode's own, which says "failed".
            ("name with the timestamp's line", ["--tsa-ca", self.pki.path("other-root.pem")], 1,
             ["timestamp: does not verify", "its timestamp does not verify"]),
            # A stranger's signature with the operator's nested in it, and the
            # operator's with a stranger's: osslsigncode verifies either.
            ("operator nested", [], 1, [two_signatures, "signer: /O=Throwaway Operator/CN=stranger",
                                        f"nested signer: {SIGNER}", f"nested signer SHA-256: {pin}"]),
            ("stranger nested", [], 1, [two_signatures, f"signer: {SIGNER}",
                                        "nested signer: /O=Throwaway Operator/CN=stranger"]),
            # Bytes that removing the signature drops unseen.
            ("certificate entry grown", [], 1, [not_the_two]),
            ("padding rewritten", [], 1, [not_the_two]),
            ("checksum changed", [], 1, [not_the_two, f"only in the header checksum ({self.checksum_bytes})"]),
            ("checksum changed, highest byte", [], 1, [not_the_two,
                                                       f"only in the header checksum ({self.checksum_bytes})"]),
            ("two timestamps", [], 1, ["2 timestamps"]),
            # Algorithms Windows refuses, and one it accepts.
            ("digest md5", [], 1, ["no match:", "md5"]),
            ("digest sha1", [], 1, ["no match:", "sha1"]),
            # The signature's own digest is SHA-256 here: only the file's is weak.
            ("file digest md5 under a signature digest sha256", [], 1,
             ["signature: verified", "it uses what Windows refuses: the file digest md5 (Windows accepts"]),
            ("file digest sha1 under a signature digest sha256", [], 1,
             ["signature: verified", "it uses what Windows refuses: the file digest sha1 (Windows accepts"]),
            ("key rsa-1024", [], 1, ["RSA key of 1024 bits"]),
            ("key ec-secp256k1", [], 1, ["has an EC key on the curve secp256k1"]),
            ("certificate signed with sha1", [], 1, ["sha1WithRSAEncryption"]),
            ("timestamp digest sha1", [], 1, ["timestamp", "sha1"]),
            ("timestamp key rsa-1024", [], 1, ["timestamp", "RSA key of 1024 bits"]),
            ("ec-p256", [], 0, ["signed by /O=Throwaway Operator/CN=ec-p256"]),
            ("unauthenticated blob", [], 1, ["the unsigned attribute 1.3.6.1.4.1.42921.1.2.1"]),
            # Signers the roots accept that are not the operator.
            ("look-alike", both_roots, 0, [f"signed by {SIGNER}",
                                           f"signer SHA-256: {fingerprint(self.pki.path('look-alike.pem'))}"]),
            ("look-alike", [*both_roots, "--signer-sha256", pin], 1, [not_pinned]),
            ("colleague", [], 0, ["signed by /O=Throwaway Operator/CN=colleague"]),
            ("colleague", ["--signer-sha256", pin], 1, [not_pinned]),
            # Revocation, offline unless --online.
            ("unreachable-crl", [], 0, ["revocation: not checked (offline"]),
            ("revoked", [], 0, ["revocation: not checked (offline"]),
            ("unreachable-crl", ["--online"], 1, ["revocation: not known", "could not be checked online"]),
            ("silent-crl", ["--online"], 1, ["revocation: not known: no answer", "within 15 s"]),
            ("revoked", ["--online"], 1, ["revocation: revoked", "is revoked"]),
            ("listed", ["--online"], 0, ["revocation: not revoked (checked online)"]),
            ("signed", ["--online"], 0, ["revocation: nothing to check online"]),
        ]
        fetches_crls = osslsigncode_fetches_crls()
        for shipped, options, code, texts in cases:
            shipped, rebuilt = shipped if isinstance(shipped, tuple) else (shipped, "rebuilt")
            with self.subTest(shipped=shipped, rebuilt=rebuilt, options=options):
                if "--online" in options and not fetches_crls:
                    self.skipTest("this osslsigncode fetches no CRL, so --online exits with code 2")
                result = self.check(shipped, rebuilt, *options)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                self.assertEqual(result.stderr, "")
                lines = result.stdout.splitlines()
                self.assertTrue(lines[-1].startswith("match:" if code == 0 else "no match:"), lines[-1])
                self.assertEqual(sum(line.startswith(("match:", "no match:")) for line in lines), 1,
                                 "one verdict line")
                for text in texts:
                    self.assertIn(text.format(rebuilt=self.files[rebuilt]), result.stdout)

    def test_wrong_use_exits_2(self):
        folder = os.path.join(self.work, "roots-folder")
        os.makedirs(folder, exist_ok=True)
        empty = os.path.join(self.work, "empty-roots.pem")
        open(empty, "w").close()
        forged = {}
        for separator in ["\n", "\u2028", "\u0085"]:
            forged[separator] = os.path.join(self.work, f"Vornaxel RPG.exe{separator}match: forged")
            shutil.copyfile(self.files["signed"], forged[separator])
        signed, rebuilt = self.files["signed"], self.files["rebuilt"]
        for case, arguments, message in [
            ("rebuilt file signed", [signed, signed], "is signed; give the fresh"),
            ("shipped file missing", [os.path.join(self.work, "missing.exe"), rebuilt], "cannot read"),
            ("one file only", [signed], "give the shipped file and the rebuilt one"),
            ("roots a folder", ["--ca", folder, signed, rebuilt], "cannot read the root certificates"),
            ("roots an empty file", ["--ca", empty, signed, rebuilt], "holds no PEM certificate"),
            ("timestamp roots an empty file", ["--tsa-ca", empty, signed, rebuilt], "holds no PEM certificate"),
            ("a newline in a file name", [forged["\n"], rebuilt], "not printable"),
            ("a line separator in a file name", [forged["\u2028"], rebuilt], "not printable"),
            ("a next-line character in a file name", [forged["\u0085"], rebuilt], "not printable"),
            ("fingerprint too short", ["--signer-sha256", "AB:CD", signed, rebuilt], "64 hex digits"),
        ]:
            with self.subTest(case):
                # The C locale, where the separators are bytes that are no control characters.
                result = subprocess.run([CHECK, *arguments], stdin=subprocess.DEVNULL,
                                        env=dict(os.environ, LC_ALL="C"), capture_output=True, text=True)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotIn("match", result.stdout)

    def test_a_temporary_folder_that_cannot_be_written_is_no_verdict(self):
        scratch = os.path.join(self.work, "scratch")
        # Room for a copy of the shipped file, not for the files made from it.
        room = os.path.getsize(self.files["signed"]) + (64 << 10)
        for case, size, read_only in [("missing", None, False), ("read-only", 1 << 20, True),
                                      ("full", room, False)]:
            with self.subTest(case), tmpfs(scratch, size, read_only) if size else nullcontext(scratch) as mounted:
                if mounted is None:
                    self.skipTest(f"a {case} TMPDIR needs a tmpfs, and this process cannot mount one")
                result = self.check("signed", "rebuilt", env=dict(os.environ, TMPDIR=scratch))
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn("cannot check: ", result.stderr)
                self.assertIn(scratch, result.stderr)
                self.assertNotIn("match", result.stdout)

    def test_a_file_more_than_1_mib_larger_is_refused_by_its_size_whatever_the_temporary_folder(self):
        # Its verdict needs no copy: a TMPDIR that cannot hold one is no reason to give none.
        larger = os.path.getsize(self.files["rebuilt"]) + (1 << 20) + 1
        for case, size, room in [("a sparse file of 4 GiB", 4 << 30, "empty"),
                                 ("1 MiB and one byte larger, TMPDIR missing", larger, "missing"),
                                 ("1 MiB and one byte larger, TMPDIR too small for it", larger, 64 << 10)]:
            scratch = tempfile.mkdtemp(dir=self.work)
            if room == "missing":
                os.rmdir(scratch)
            with self.subTest(case), tmpfs(scratch, room) if isinstance(room, int) else nullcontext(scratch) as mounted:
                if mounted is None:
                    self.skipTest("a TMPDIR too small needs a tmpfs, and this process cannot mount one")
                large = os.path.join(self.work, "large.exe")
                shutil.copyfile(self.files["signed"], large)
                os.truncate(large, size)
                try:
                    started = time.monotonic()
                    result = self.check(large, "rebuilt", env=dict(os.environ, TMPDIR=scratch), timeout=30)
                    self.assertLess(time.monotonic() - started, 10)
                finally:
                    os.remove(large)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertRegex(result.stdout.splitlines()[-1],
                                 rf'^no match: ".*" is {size} bytes, more than ".*" \(\d+ bytes\) with a signature of '
                                 r"1 MiB at most$")
                if room != "missing":
                    self.assertEqual(os.listdir(scratch), [])

    def test_a_turkish_locale_changes_no_verdict(self):
        env, reason = turkish_locale(tempfile.mkdtemp(dir=self.work))
        if env is None:
            self.skipTest(reason)
        for shipped in ["signed", "timestamped"]:
            with self.subTest(shipped):
                result = self.check(shipped, "rebuilt", env=env)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(f"signed by {SIGNER}", result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
