#!/usr/bin/env python3
"""Release-side helpers for the self-update tests: a throwaway certificate authority, a loopback
HTTPS server for manifests and packages, and crafted packages that a sound installer refuses.

    update_fixture.py ca DIR            DIR/ca.pem, DIR/server.pem, DIR/server.key (127.0.0.1)
    update_fixture.py serve DIR         serves DIR/www as DIR/routes.json says; prints the port,
                                        logs each request path to DIR/requests.log; ends when
                                        its standard input closes
    update_fixture.py craft OUT KIND    a package of version 0.3.0 that is broken in one way

routes.json maps a path to {"status", "file" (under www), "body", "location", "length" (a
Content-Length header with no such body), "stream" (that many bytes without a length),
"delay" (seconds before answering)}. Paths without a route are served from www, else 404.
"""
import http.server
import io
import json
import os
import ssl
import subprocess
import sys
import tarfile
import threading
import time


def make_ca(d):
    os.makedirs(d, exist_ok=True)
    run = lambda *a: subprocess.run(a, check=True, capture_output=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-days", "2",
        "-subj", "/CN=pexa test authority")
    run("openssl", "req", *ec, "-keyout", f"{d}/server.key", "-out", f"{d}/server.csr", "-subj", "/CN=127.0.0.1")
    with open(f"{d}/san.ext", "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("openssl", "x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
        "-CAcreateserial", "-out", f"{d}/server.pem", "-days", "2", "-extfile", f"{d}/san.ext")


def serve(d):
    www = os.path.join(d, "www")
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            path = self.path.split("?")[0]
            with log_lock, open(os.path.join(d, "requests.log"), "a") as f:
                f.write(f"{path} {self.headers.get('User-Agent', '')} {self.headers.get('Accept', '')}\n")
            try:
                with open(os.path.join(d, "routes.json")) as f:
                    routes = json.load(f)
            except OSError:
                routes = {}
            route = routes.get(path, {})
            time.sleep(route.get("delay", 0))  # a route may ask for a server that answers late
            status = route.get("status", 200)
            body = None
            if "body" in route:
                body = route["body"].encode()
            elif "file" in route or not route:
                name = route.get("file", path.lstrip("/"))
                try:
                    with open(os.path.join(www, name), "rb") as f:
                        body = f.read()
                except OSError:
                    status, body = 404, b"not found"
            self.send_response(status)
            if "location" in route:
                self.send_header("Location", route["location"])
            if "length" in route:
                self.send_header("Content-Length", str(route["length"]))
                self.end_headers()
                self.wfile.flush()
                return
            if "stream" in route:
                self.send_header("Connection", "close")
                self.end_headers()
                chunk = b"\0" * 65536
                left = route["stream"]
                try:
                    while left > 0:
                        self.wfile.write(chunk[:left])
                        left -= len(chunk)
                except OSError:
                    pass
                self.close_connection = True
                return
            body = body or b""
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status != 204:
                self.wfile.write(body)

        def log_message(self, *a):
            pass

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(d, "server.pem"), os.path.join(d, "server.key"))

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass  # clients that hang up early are part of the tests

        def finish_request(self, request, client_address):
            # The handshake runs in the request's own thread: on the listening socket it ran in
            # the accepting loop, where one client that connects and says nothing (another test's,
            # on a port it believes free) held up every later one.
            try:
                request = ctx.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            super().finish_request(request, client_address)

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()


def craft(out, kind):
    """A package of version 0.3.0 whose one fault is `kind`; every other part is sound."""
    top = "pexa-0.3.0"
    buf = io.BytesIO()

    def add(tar, name, data=b"", mode=0o644, type_=tarfile.REGTYPE, link=""):
        info = tarfile.TarInfo(name)
        info.type, info.mode, info.linkname = type_, mode, link
        info.size = len(data) if type_ == tarfile.REGTYPE else 0
        tar.addfile(info, io.BytesIO(data) if type_ == tarfile.REGTYPE else None)

    machine = os.uname().machine
    with tarfile.open(fileobj=buf, mode="w:gz", format=tarfile.GNU_FORMAT) as tar:
        add(tar, top + "/", type_=tarfile.DIRTYPE, mode=0o755)
        add(tar, top + "/pexa", b"#!/bin/sh\nexit 0\n", mode=0o755)
        if kind != "no-marker":
            add(tar, top + "/pexa-platform", f"linux-{machine}\n".encode())
        if kind == "dotdot":
            add(tar, top + "/../x", b"escaped")
        elif kind == "absolute":
            add(tar, "/x", b"escaped")
        elif kind == "link-outside":
            add(tar, top + "/lib", type_=tarfile.SYMTYPE, link="../../outside")
        elif kind in ("link-chain", "link-chain-forward"):
            # Each link alone stays inside; followed through "a/up", "esc" leads out.
            add(tar, top + "/a/", type_=tarfile.DIRTYPE, mode=0o755)
            if kind == "link-chain-forward":
                add(tar, top + "/esc", type_=tarfile.SYMTYPE, link="a/up/../outside")
            add(tar, top + "/a/up", type_=tarfile.SYMTYPE, link="..")
            if kind == "link-chain":
                add(tar, top + "/esc", type_=tarfile.SYMTYPE, link="a/up/../outside")
        elif kind == "repeated":
            add(tar, top + "/pexa", b"#!/bin/sh\necho second\n", mode=0o755)
        elif kind == "hardlink":
            add(tar, top + "/again", type_=tarfile.LNKTYPE, link=top + "/pexa")
        elif kind == "fifo":
            add(tar, top + "/pipe", type_=tarfile.FIFOTYPE)
        elif kind == "device":
            add(tar, top + "/null", type_=tarfile.CHRTYPE)
        elif kind == "two-tops":
            add(tar, "other/file", b"x")
        elif kind == "setuid":
            add(tar, top + "/helper", b"#!/bin/sh\n", mode=0o4755)
            add(tar, top + "/share", type_=tarfile.DIRTYPE, mode=0o2755)
            add(tar, top + "/share/link", type_=tarfile.SYMTYPE, link="../pexa")
        elif kind != "no-marker":
            raise SystemExit("unknown kind " + kind)
    with open(out, "wb") as f:
        f.write(buf.getvalue())


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "ca":
        make_ca(sys.argv[2])
    elif cmd == "serve":
        serve(sys.argv[2])
    elif cmd == "craft":
        craft(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit("unknown command " + cmd)
