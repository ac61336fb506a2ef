#!/usr/bin/env python3
"""Checks of the release program (the one scripts/run starts), under Xvfb.

    release_test.py <release build dir> <artifacts dir> <case>

The release program cannot be driven by WebKitWebDriver, so the window is checked from the X
server: it appears, it shows the interface, and closing it stores the window size.
"""
import base64
import ctypes
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zlib

import window_test as w

BUILD, ARTIFACTS, CASE = sys.argv[1], sys.argv[2], sys.argv[3]
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAM = os.path.join(BUILD, "pexa")
CHECK = os.path.join(BUILD, "pexa-release-check")
# The public half of the attestation key that test builds trust.
TEST_KEY = "0459x9HI-tg6sCoBwrTx33NAT8h_2V3AuqDIe91TW6k"


def env_with_home(home, **extra):
    env = dict(os.environ, HOME=home)
    for k in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env.pop(k, None)
    env.update(extra)
    return env


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)


def program_window():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^pexa$"], capture_output=True,
                         text=True).stdout.split()
    return int(out[0]) if out else None


def window_pixels(window):
    """The window's pixels as (width, height, 4-byte pixels), read from the X server."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                    ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                    ("bits_per_pixel", ctypes.c_int)]

    class Attributes(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                    ("pad", ctypes.c_long * 32)]

    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(None)
    try:
        attrs = Attributes()
        x11.XGetWindowAttributes(dpy, window, ctypes.byref(attrs))
        image = x11.XGetImage(dpy, window, 0, 0, attrs.width, attrs.height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return 0, 0, []
        img = image.contents
        assert img.bits_per_pixel == 32, img.bits_per_pixel
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        rows = [raw[y * img.bytes_per_line:y * img.bytes_per_line + img.width * 4] for y in range(img.height)]
        return img.width, img.height, rows
    finally:
        x11.XCloseDisplay(dpy)


def save_png(path, width, rows):
    """Writes BGRX rows as an RGB PNG."""
    def chunk(kind, data):
        return len(data).to_bytes(4, "big") + kind + data + zlib.crc32(kind + data).to_bytes(4, "big")
    body = b"".join(b"\0" + bytes(b for i in range(0, len(r), 4) for b in (r[i + 2], r[i + 1], r[i])) for r in rows)
    header = width.to_bytes(4, "big") + len(rows).to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(body)) + chunk(b"IEND", b""))


def distinct_colours(rows):
    return len({r[i:i + 3] for r in rows for i in range(0, len(r), 4 * 7)})


# ---- cases ----

def case_run_opens_window():
    # scripts/run as a person starts it, building into this release folder.
    home = w.home_dir()
    proc = subprocess.Popen([os.path.join(ROOT, "scripts", "run")], cwd=ROOT,
                            env=env_with_home(home, PEXA_RELEASE_BUILD_DIR=BUILD), start_new_session=True)
    try:
        def started():
            assert proc.poll() is None, f"scripts/run ended with {proc.returncode}"
            return program_window()
        window = w.wait_until(started, "the window", timeout=900)
        # A web view that failed to load stays one flat colour; the interface has text and controls.
        rows = w.wait_until(lambda: (lambda r: r if distinct_colours(r[2]) >= 8 else None)(window_pixels(window)),
                            "the interface to be drawn")
        os.makedirs(ARTIFACTS, exist_ok=True)
        save_png(os.path.join(ARTIFACTS, "release-window.png"), rows[0], rows[2])

        subprocess.run(["xdotool", "windowsize", str(window), "1000", "700"], check=True)
        w.wait_until(lambda: "1000x700" in subprocess.run(["xdotool", "getwindowgeometry", str(window)],
                                                         capture_output=True, text=True).stdout, "the resize")
        time.sleep(0.5)  # proves that a resize alone writes no settings a while later
        assert not os.path.exists(w.config_path(home))
        w.send_close_request(window)
        assert proc.wait(60) == 0
        with open(w.config_path(home)) as f:
            stored = json.load(f)
        assert stored["window_size"] == [1000.0, 700.0], stored
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, 15)
            proc.wait(10)


def case_automation_refused():
    # The driver starts the program and waits for it to offer automation. A release program never
    # does: its window comes up as usual and the driver either gives up or keeps waiting.
    home = w.home_dir()
    port = w.free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env_with_home(home),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    base = f"http://127.0.0.1:{port}"
    answer = {}

    def ask():
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": PROGRAM, "args": ["--automation"]}}}}
        req = urllib.request.Request(base + "/session", data=json.dumps(caps).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=600) as f:
                answer.update(json.loads(f.read())["value"])
        except urllib.error.HTTPError as e:
            answer.update(json.loads(e.read())["value"])
        except OSError as e:
            answer["error"] = str(e)

    try:
        w.wait_until(lambda: _status(base), "the driver")
        asking = threading.Thread(target=ask, daemon=True)
        asking.start()
        window = w.wait_until(program_window, "the program's window")
        w.wait_until(lambda: distinct_colours(window_pixels(window)[2]) >= 8, "the interface to be drawn")
        # A test build's session is ready well before its interface is drawn.
        asking.join(30)
        assert "sessionId" not in answer, answer
        assert not answer or answer.get("error"), answer
    finally:
        # The driver started the program in its own process group.
        try:
            os.killpg(driver.pid, 15)
        except ProcessLookupError:
            pass
        driver.wait(10)


def _status(base):
    try:
        urllib.request.urlopen(base + "/status", timeout=1).read()
        return True
    except OSError:
        return False


def case_foreign_page_refused():
    hits = []
    server = w.FileServer({"/page.html": "<!doctype html><title>other</title><p>other page</p>"})
    handler = server.server.RequestHandlerClass
    original = handler.do_GET
    handler.do_GET = lambda self: (hits.append(self.path), original(self))
    r = subprocess.run([CHECK, "foreign-page", server.origin + "/page.html"], env=env_with_home(w.home_dir()),
                       capture_output=True, text=True, timeout=240)
    assert r.returncode == 0, r.stdout + r.stderr
    assert hits == [], hits


def case_no_test_seams_in_binary():
    with open(os.path.join(ROOT, "core", "src", "signing", "registry.cpp")) as f:
        assert TEST_KEY in f.read(), "the test key changed; update TEST_KEY"
    raw = base64.urlsafe_b64decode(TEST_KEY + "=")
    assert len(raw) == 32
    standard = base64.b64encode(raw).decode()
    for text in (TEST_KEY, standard, standard.rstrip("=")):
        r = subprocess.run(["grep", "-c", "-a", "-F", "--", text, PROGRAM], capture_output=True, text=True)
        assert r.stdout.strip() == "0", (text, r.stdout)
    with open(PROGRAM, "rb") as f:
        binary = f.read()
    # The test builds' loopback service bases are https; the export engine's dead proxy
    # ("http://127.0.0.1:9") is meant to be there.
    for needle in (raw, raw.hex().encode(), b"--automation", b"PEXA_TEST_", b"automation-started",
                   b"is-controlled-by-automation", b"https://127.0.0.1"):
        assert needle not in binary, needle
    # The test builds' GitLab host and application id.
    with open(os.path.join(ROOT, "core", "src", "provider", "endpoints.cpp")) as f:
        source = f.read()
    test_client_id = re.search(r'kBuiltInClientId = "([0-9a-f]{64})"', source).group(1)
    for text in ("127.0.0.1:47444", test_client_id):
        assert text in source, "the test build's GitLab settings moved; update this check"
        r = subprocess.run(["grep", "-c", "-a", "-F", "--", text, PROGRAM], capture_output=True, text=True)
        assert r.stdout.strip() == "0", (text, r.stdout)


def case_test_attestation_not_trusted():
    r = subprocess.run([CHECK, "attestation"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    shown = re.search(r"assurance shown: (\S+)", r.stdout).group(1)
    assert shown != "attested", r.stdout


def case_image_library_on_first_use():
    # The program starts without the image library and the libraries behind it; the module beside
    # it brings them when an image is first decoded.
    linked = subprocess.run(["ldd", PROGRAM], capture_output=True, text=True, check=True).stdout
    for name in ("libvips", "libhdf5", "libOpenEXR", "libcfitsio", "libmatio", "libfftw3", "libImath", "libexif"):
        assert name not in linked, (name, linked)
    module = os.path.join(BUILD, "pexa-raster.so")
    assert "libvips" in subprocess.run(["ldd", module], capture_output=True, text=True, check=True).stdout
    with tempfile.TemporaryDirectory() as tmp:
        picture = os.path.join(tmp, "chart.png")
        save_png(picture, 3, [bytes([0, 0, 255, 0]) * 3, bytes([255, 0, 0, 0]) * 3])
        r = subprocess.run([CHECK, "raster", picture], capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stdout + r.stderr


def case_http_and_pdf_libraries_on_first_use():
    # Neither libcurl nor libqpdf is linked: the modules beside the program bring them on the first
    # request (or address check) and the first export.
    needed = subprocess.run(["readelf", "-d", PROGRAM], capture_output=True, text=True, check=True).stdout
    linked = subprocess.run(["ldd", PROGRAM], capture_output=True, text=True, check=True).stdout
    # (libssh2 and the TLS libraries stay: libgit2 and WebKit need them too.)
    for name in ("libcurl", "libqpdf", "libldap", "liblber", "librtmp"):
        assert name not in needed and name not in linked, name
    for module, library in (("pexa-http.so", "libcurl"), ("pexa-pdf.so", "libqpdf")):
        path = os.path.join(BUILD, module)
        assert library in subprocess.run(["ldd", path], capture_output=True, text=True, check=True).stdout, module
    r = subprocess.run([CHECK, "endpoint", "https://updates.example.org/latest.json"], capture_output=True,
                       text=True, timeout=60)
    assert r.returncode == 0, r.stdout + r.stderr
    r = subprocess.run([CHECK, "endpoint", "http://updates.example.org/latest.json"], capture_output=True,
                       text=True, timeout=60)
    assert r.returncode == 1 and "usable endpoint: 0" in r.stdout, r.stdout + r.stderr
    with tempfile.TemporaryDirectory() as tmp:
        pdf = os.path.join(tmp, "export.pdf")
        with open(pdf, "wb") as f:
            f.write(b"%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                    b"2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                    b"3 0 obj\n<< /Creator (engine) >>\nendobj\n"
                    b"trailer\n<< /Root 1 0 R /Info 3 0 R >>\n%%EOF\n")
        r = subprocess.run([CHECK, "stamp", pdf], capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stdout + r.stderr


def readme_runtime_packages(text):
    """The Debian packages the README names as what the installed form needs."""
    found = re.search(r"are Debian packages: `([^`]+)`", " ".join(text.split()))
    assert found, "the README's list of runtime packages moved; update this check"
    return found.group(1).split()


def installed_dependencies(names):
    """Every installed package the named ones need, themselves included (alternatives and virtual
    packages resolved to what is installed)."""
    listing = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${db:Status-Abbrev}\t${Provides}\t"
                              "${Depends}, ${Pre-Depends}\n"], capture_output=True, text=True, check=True).stdout
    depends, providers = {}, {}
    for line in listing.splitlines():
        package, status, provides, needs = line.split("\t")
        if not status.startswith("ii"):
            continue
        depends[package] = [[re.sub(r"[:\s(].*", "", alt.strip()) for alt in group.split("|")]
                            for group in needs.split(",") if group.strip()]
        for virtual in provides.split(","):
            if virtual.strip():
                providers.setdefault(re.sub(r"[\s(].*", "", virtual.strip()), []).append(package)
    seen, todo = set(), list(names)
    while todo:
        name = todo.pop()
        for package in [name] if name in depends else providers.get(name, []):
            if package not in seen:
                seen.add(package)
                todo.extend(alt for group in depends[package] for alt in group)
    return seen


def library_packages(files):
    """The package of every shared library the files load, by library path."""
    libraries = set()
    for path in files:
        out = subprocess.run(["ldd", path], capture_output=True, text=True, check=True).stdout
        assert "not found" not in out, (path, out)
        libraries.update(re.findall(r"=> (/\S+)", out))
    # dpkg knows a file under the path its package ships it at, with or without /usr in front.
    def candidates(library):
        paths = [library, os.path.realpath(library)]
        return paths + [p[4:] if p.startswith("/usr/") else "/usr" + p for p in paths]
    asked = sorted({c for library in libraries for c in candidates(library)})
    out = subprocess.run(["dpkg", "-S"] + asked, capture_output=True, text=True).stdout
    package_of = {}
    for line in out.splitlines():
        packages, _, path = line.partition(": ")
        package_of[path.strip()] = packages.split(",")[0].split(":")[0].strip()
    owners = {}
    for library in libraries:
        found = [package_of[c] for c in candidates(library) if c in package_of]
        assert found, f"{library} belongs to no Debian package"
        owners[library] = found[0]
    return owners


def case_runtime_packages_listed():
    # What the README tells a person to install carries every library the program, its modules and
    # the export engine's native part load.
    addon = os.path.join(ROOT, "export-engine", "node_modules", "@myriaddreamin",
                         "typst-ts-node-compiler-linux-x64-gnu", "typst-ts-node-compiler.linux-x64-gnu.node")
    files = [PROGRAM] + [os.path.join(BUILD, m) for m in ("pexa-raster.so", "pexa-http.so", "pexa-pdf.so")] + [addon]
    owners = library_packages(files)
    with open(os.path.join(ROOT, "README.md")) as f:
        listed = readme_runtime_packages(f.read())

    def unlisted(names):
        covered = installed_dependencies(names)
        return sorted({f"{package} ({library})" for library, package in owners.items() if package not in covered})

    assert unlisted(listed) == [], unlisted(listed)
    # A library the program needs directly that no other listed package brings: leaving it out
    # must show, or the check above proves nothing.
    assert "libqpdf29" in listed and any(p.startswith("libqpdf29 ") for p in unlisted(
        [p for p in listed if p != "libqpdf29"])), "the check no longer sees a missing package"


def case_export_engine_on_system_node():
    # The release program runs the export engine under the system's Node (Debian's nodejs), not the
    # newer one that builds the interface.
    with open(PROGRAM, "rb") as f:
        assert b"/usr/bin/node\0" in f.read(), "the program does not run the engine with /usr/bin/node"
    r = subprocess.run([CHECK, "typeset"], capture_output=True, text=True, timeout=240)
    assert r.returncode == 0, r.stdout + r.stderr
    version = subprocess.run(["/usr/bin/node", "--version"], capture_output=True, text=True).stdout.strip()
    print(f"export engine ran under /usr/bin/node {version}")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    CASES[CASE]()
    print(f"{CASE}: passed")
