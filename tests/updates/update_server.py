#!/usr/bin/env python3
"""A local HTTPS update server for the update tests.

    update_server.py WORK_DIR RUNNING_VERSION READY_FILE

Makes, in WORK_DIR, a throwaway certificate authority and a server
certificate for localhost and 127.0.0.1 (openssl), two minisign key pairs
and a package signed with them (the real minisign tool), then serves on
127.0.0.1 at a free port:

    /<case>/latest.json     the manifest of one case (see MANIFESTS)
    /pkg/<name>             packages, good and bad (see PACKAGES)

and a plain-HTTP listener that redirects targets to. With
UPDATE_SERVER_BOOTSTRAPPER naming a Windows program, its Authenticode-signed
forms (osslsigncode) are served under /bootstrapper/ (good, other, tampered,
unsigned, and the forwarding links forward and forward-plain). With UPDATE_SERVER_RELEASE
naming a folder made by scripts/release.sh, its files are served under
/download/ as well (the product site's manifest path); UPDATE_SERVER_PORT
fixes the HTTPS port (a build names it in its update endpoints). READY_FILE
receives one
JSON object when the server listens: origin, plain_origin, ca_file, ca_pem,
public_key (base64 of key A's .pub file, as the build setting holds it),
package_file and offered (the version the newer manifests offer). The server
runs until it is terminated.
"""

import base64
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading

work, running, ready_file = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(work, exist_ok=True)
OFFERED = "9.0.0"
BIG_LIMIT = 1 << 20  # the tests' package limit; the big package is twice that


def run(*args, **kwargs):
    subprocess.run(args, check=True, cwd=work, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, **kwargs)


def path(name):
    return os.path.join(work, name)


def read(name, mode="rb"):
    with open(path(name), mode) as f:
        return f.read()


# ---- certificates: a CA that only this run trusts, and the server's.
with open(path("server.ext"), "w") as f:
    f.write("basicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n"
            "subjectAltName=DNS:localhost,IP:127.0.0.1\n")
run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
    "-out", "ca.pem", "-days", "2", "-subj", "/CN=Ambrelle test CA",
    "-addext", "basicConstraints=critical,CA:TRUE",
    "-addext", "keyUsage=critical,keyCertSign,cRLSign")
run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key",
    "-out", "server.csr", "-subj", "/CN=localhost")
run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
    "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")

# ---- with UPDATE_SERVER_BOOTSTRAPPER naming a Windows program: Authenticode
# signed forms of it, as Microsoft's WebView2 bootstrapper is signed, by code
# signing certificates under the same CA.
bootstrapper = os.environ.get("UPDATE_SERVER_BOOTSTRAPPER")
BOOTSTRAPPERS = {}
if bootstrapper:
    with open(path("signer.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n")
    for signer, organisation in (("publisher", "Ambrelle Test Publisher"), ("other", "Someone Else")):
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", signer + ".key",
            "-out", signer + ".csr", "-subj", "/CN=%s/O=%s" % (organisation, organisation))
        run("openssl", "x509", "-req", "-in", signer + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", signer + ".pem", "-days", "2", "-extfile", "signer.ext")
        run("osslsigncode", "sign", "-certs", signer + ".pem", "-key", signer + ".key",
            "-n", "Test setup", "-in", bootstrapper, "-out", "setup-" + signer + ".exe")
    good_setup = bytearray(read("setup-publisher.exe"))
    good_setup[0x400 + 64] ^= 0x01  # in the code, which the signature covers
    with open(path("setup-tampered.exe"), "wb") as f:
        f.write(good_setup)
    BOOTSTRAPPERS = {
        "good": "setup-publisher.exe",
        "other": "setup-other.exe",
        "tampered": "setup-tampered.exe",
        "unsigned": bootstrapper,
    }

# ---- packages and their signatures, made by the minisign tool.
for key in ("a", "b"):
    if not os.path.exists(path(key + ".key")):
        run("minisign", "-G", "-W", "-p", key + ".pub", "-s", key + ".key")
with open(path("package.bin"), "wb") as f:
    f.write(os.urandom(300_000))
with open(path("big.bin"), "wb") as f:
    f.write(os.urandom(2 * BIG_LIMIT))
tampered = bytearray(read("package.bin"))
tampered[150_000] ^= 0x01
with open(path("tampered.bin"), "wb") as f:
    f.write(tampered)


def sign(package, key, out, legacy=False, served_as="good"):
    # As a release is signed: the version, then the file name it is served as.
    args = ["minisign", "-S", "-s", key + ".key", "-m", package, "-x", out,
            "-t", "Ambrelle " + OFFERED + ": " + served_as]
    if legacy:
        args.insert(2, "-l")
    run(*args)
    return read(out, "r")


good = sign("package.bin", "a", "good.minisig")
signatures = {
    "good": good,
    "legacy": sign("package.bin", "a", "legacy.minisig", legacy=True),
    "other_key": sign("package.bin", "b", "other.minisig"),
    "big": sign("big.bin", "a", "big.minisig", served_as="big"),
    # Half of the signature line is gone.
    "truncated": "\n".join(line[:40] if i == 1 else line
                           for i, line in enumerate(good.split("\n"))),
    "garbage": "untrusted comment: x\nnot a signature at all\n",
    # The trusted comment says something else than what was signed.
    "edited_comment": good.replace("trusted comment: Ambrelle",
                                   "trusted comment: Ambrelle (approved)"),
}

PACKAGES = {
    "good": "package.bin",
    "tampered": "tampered.bin",
    "big": "big.bin",
}


def manifest(version, package="good", signature="good", url=True, sig=True, notes="Warmer evenings"):
    entry = {}
    if url:
        entry["url"] = "{origin}/pkg/" + package
    if sig:
        entry["signature"] = signatures[signature]
    return {"version": version, "notes": notes, "pub_date": "2026-12-01T12:00:00Z",
            "platforms": {"windows-x86_64": entry, "linux-x86_64": entry}}


MANIFESTS = {
    "newer": manifest(OFFERED),
    "legacy": manifest(OFFERED, signature="legacy"),
    "no_length": manifest(OFFERED, package="good?chunked"),
    "same": manifest(running),
    "older": manifest("0.9.0"),
    "tampered": manifest(OFFERED, package="tampered"),
    "other_key": manifest(OFFERED, signature="other_key"),
    "truncated": manifest(OFFERED, signature="truncated"),
    "garbage": manifest(OFFERED, signature="garbage"),
    "edited_comment": manifest(OFFERED, signature="edited_comment"),
    "no_url": manifest(OFFERED, url=False),
    "no_signature": manifest(OFFERED, sig=False),
    "big_manifest": manifest(OFFERED, notes="x" * 70_000),
    "big_package": manifest(OFFERED, package="big", signature="big"),
    "big_package_no_length": manifest(OFFERED, package="big?chunked", signature="big"),
    "redirected_package": manifest(OFFERED, package="redirect"),
    "missing_package": manifest(OFFERED, package="missing"),
}

# Manifests asked for once already: "withdrawn-<token>" offers the newer
# version the first time and only the running one after that.
seen_lock = threading.Lock()
seen = set()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, content_type, chunked=False):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, len(body), 16384):
                piece = body[at:at + 16384]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        name, _, query = self.path.lstrip("/").partition("?")
        parts = name.split("/")
        if self.server.plain:
            # The plain listener serves anything a redirect points at.
            if parts[0] == "pkg":
                return self.send_body(read("package.bin"), "application/octet-stream")
            if parts[0] == "bootstrapper" and "good" in BOOTSTRAPPERS:
                return self.send_body(read(BOOTSTRAPPERS["good"]), "application/octet-stream")
            return self.send_body(self.manifest_text("newer"), "application/json")
        if len(parts) == 2 and parts[1] == "latest.json":
            case = parts[0]
            if case == "redirected_manifest":
                return self.redirect(plain_origin + "/newer/latest.json")
            if case.startswith("withdrawn-"):
                with seen_lock:
                    first = case not in seen
                    seen.add(case)
                case = "newer" if first else "same"
            if case in MANIFESTS:
                return self.send_body(self.manifest_text(case), "application/json")
        if len(parts) == 2 and parts[0] == "download" and release:
            if parts[1] in os.listdir(release):
                return self.send_body(open(os.path.join(release, parts[1]), "rb").read(),
                                      "application/octet-stream")
        if len(parts) == 2 and parts[0] == "bootstrapper":
            # A forwarding link, as Microsoft's is; and one that leaves HTTPS.
            if parts[1] == "forward":
                return self.redirect(origin + "/bootstrapper/good")
            if parts[1] == "forward-plain":
                return self.redirect(plain_origin + "/bootstrapper/good")
            if parts[1] in BOOTSTRAPPERS:
                # (read() takes the unsigned one's absolute path as it is)
                return self.send_body(read(BOOTSTRAPPERS[parts[1]]), "application/octet-stream")
        if len(parts) == 2 and parts[0] == "pkg":
            if parts[1] == "redirect":
                return self.redirect(plain_origin + "/pkg/good")
            if parts[1] in PACKAGES:
                return self.send_body(read(PACKAGES[parts[1]]), "application/octet-stream",
                                      chunked=query == "chunked")
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def manifest_text(self, case):
        text = json.dumps(MANIFESTS[case]).replace("{origin}", origin)
        return text.encode()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that stop a download on purpose are no news; set
        # UPDATE_SERVER_DEBUG to see every failed connection.
        if os.environ.get("UPDATE_SERVER_DEBUG"):
            super().handle_error(request, client_address)


release = os.environ.get("UPDATE_SERVER_RELEASE")
secure = Server(("127.0.0.1", int(os.environ.get("UPDATE_SERVER_PORT", "0"))), Handler)
secure.plain = False
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(path("server.pem"), path("server.key"))
secure.socket = context.wrap_socket(secure.socket, server_side=True)
plain = Server(("127.0.0.1", 0), Handler)
plain.plain = True

origin = "https://localhost:%d" % secure.server_address[1]
plain_origin = "http://127.0.0.1:%d" % plain.server_address[1]
threading.Thread(target=plain.serve_forever, daemon=True).start()

ready = {
    "origin": origin,
    "plain_origin": plain_origin,
    "ca_file": path("ca.pem"),
    "ca_pem": read("ca.pem", "r"),
    "public_key": base64.b64encode(read("a.pub")).decode(),
    "package_file": path("package.bin"),
    "offered": OFFERED,
    "big_limit": BIG_LIMIT,
}
with open(ready_file + ".tmp", "w") as f:
    json.dump(ready, f)
os.replace(ready_file + ".tmp", ready_file)
secure.serve_forever()
