#!/usr/bin/env python3
"""Tests of the real window: the program built for tests, driven by WebKitWebDriver under Xvfb.

    window_test.py <build dir> <artifacts dir> <case>

Each case starts the program with an empty temporary home. The WebDriver client is a few lines of
HTTP on top of the standard library.
"""
import base64
import hashlib
import ctypes
import shlex
import zipfile
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import zlib

BUILD, ARTIFACTS, CASE = sys.argv[1], sys.argv[2], sys.argv[3]
PROGRAM = os.path.join(BUILD, "pexa")
APP = "pexa://localhost/"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_until(fn, what, timeout=90.0):
    # A guard against a hang, not a speed check: it names what never came, where the suite's own
    # time limit would only say that the test ran too long.
    end = time.time() + timeout
    while time.time() < end:
        v = fn()
        if v:
            return v
        time.sleep(0.1)  # polled: the window tells nobody when it is done
    raise AssertionError("timed out waiting for " + what)


class Session:
    """One WebKitWebDriver with one session of the program."""

    def __init__(self, home, program=PROGRAM, extra_env=None):
        self.port = free_port()
        env = dict(os.environ, HOME=home)
        for k in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            env.pop(k, None)
        env.update(extra_env or {})
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(self._up, "the driver")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}}
        r = self.call("POST", "/session", caps)
        self.id = r["sessionId"]
        self.page_error = None
        try:
            wait_until(self._page_complete, "the page")
        except AssertionError as e:
            raise AssertionError(f"{e} (the driver's last answer: {self.page_error})") from None

    def _page_complete(self):
        # While the first page is still coming in, the driver can answer a script with an error of
        # its own ("unknown error", with no message) instead of running it: not loaded yet.
        try:
            return self.script("return document.readyState") == "complete"
        except AssertionError as e:
            self.page_error = str(e)
            return False

    def _up(self):
        try:
            urllib.request.urlopen(self.base + "/status", timeout=1).read()
            return True
        except OSError:
            return False

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=180) as f:
                value = json.loads(f.read())["value"]
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: {e.read().decode()}")
        return value

    def s(self, path):
        return f"/session/{self.id}{path}"

    def script(self, source, *args):
        return self.call("POST", self.s("/execute/sync"), {"script": source, "args": list(args)})

    def invoke(self, name, args=None):
        """The reply the page's bridge receives, as a JSON value."""
        return self.call("POST", self.s("/execute/async"), {"script": """
            const done = arguments[arguments.length - 1];
            window.webkit.messageHandlers.pexa.postMessage({name: arguments[0], args: arguments[1]})
              .then(r => done({reply: typeof r === 'string' ? JSON.parse(r) : r}), e => done({thrown: String(e)}));""",
            "args": [name, args or {}]})

    def url(self):
        return self.call("GET", self.s("/url"))

    def screenshot_png(self):
        """The window's picture as PNG bytes. Painted without compositing (as on Xvfb), the engine
        takes it with the next update it paints, which a page at rest never sends: an element that
        changes without showing anything gives it some."""
        self.script("""
            const d = document.createElement('div');
            d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
            document.body.append(d);
            let n = 0;
            const step = () => {
              d.style.background = n % 2 ? 'rgba(0,0,0,0)' : 'rgba(255,255,255,0)';
              if (++n < 40) setTimeout(step, 25); else d.remove();
            };
            setTimeout(step, 25);""")
        png = base64.b64decode(self.call("GET", self.s("/screenshot")))
        assert png.startswith(b"\x89PNG")
        return png

    def close(self):
        try:
            self.call("DELETE", self.s(""))
        except Exception:
            pass
        self.driver.terminate()
        self.driver.wait(10)


def home_dir():
    return tempfile.mkdtemp(prefix="pexa-home-")


def config_path(home):
    return os.path.join(home, ".config", "com.brenvik.pexa", "config.json")


class FileServer:
    """Another origin on loopback: serves a few fixed files."""

    def __init__(self, files):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = files.get(self.path.split("?")[0])
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/javascript" if self.path.endswith(".js") else "text/html")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(body.encode())

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def x_window_of_program():
    out = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^pexa$"],
                                            capture_output=True, text=True).stdout.split(), "the window")
    return int(out[0])


def send_close_request(window):
    """What a window manager sends when the person closes the window (WM_DELETE_WINDOW)."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(None)
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = window
    ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def processes_of(is_program, home=None):
    """(pid, environment) of the running processes whose program path passes `is_program`; with
    `home`, only of those started with that home (other window tests run at the same time)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if not is_program(os.readlink(f"/proc/{pid}/exe")):
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        except OSError:
            continue  # not ours, or gone
        if home is None or env.get(b"HOME") == home.encode():
            found.append((pid, env))
    return found


def maps_of_program(program=PROGRAM, home=None):
    """The memory maps of the running processes of `program`; with `home`, only of those started
    with that home."""
    maps = []
    for pid, _ in processes_of(lambda exe: exe == os.path.realpath(program), home):
        try:
            maps.append(open(f"/proc/{pid}/maps").read())
        except OSError:
            pass  # gone
    return maps


# ---- cases ----

def case_interface_loads():
    # The program is run from a copy elsewhere: everything it shows comes from inside it.
    with open(PROGRAM, "rb") as f:
        assert os.path.abspath(os.path.join(BUILD, "..", "ui", "dist")).encode() not in f.read()
    workdir = tempfile.mkdtemp(prefix="pexa-bin-")
    program = shutil.copy(PROGRAM, os.path.join(workdir, "pexa"))
    home = home_dir()
    s = Session(home, program=program)
    try:
        assert s.url() == APP, s.url()
        wait_until(lambda: s.script("return document.getElementById('app').children.length") > 0,
                   "the root component to mount")
        size = s.script("return [window.innerWidth, window.innerHeight]")
        assert size == [1280, 800], size
        os.makedirs(ARTIFACTS, exist_ok=True)
        png = s.screenshot_png()
        with open(os.path.join(ARTIFACTS, "window.png"), "wb") as f:
            f.write(png)
        # Nothing was written to the settings file while the window merely ran.
        assert not os.path.exists(config_path(home))
        # The first screen needs no image library: it is loaded when an image is first decoded. Nor
        # the HTTP and PDF libraries, loaded on the first request and the first export.
        maps = maps_of_program(program)
        assert maps and not any("libvips" in m or "pexa-raster" in m for m in maps)
        for name in ("libcurl", "pexa-http", "libqpdf", "pexa-pdf"):
            assert not any(name in m for m in maps), name
    finally:
        s.close()


def case_content_security():
    server = FileServer({"/foreign.js": "window.__foreign = 1;"})
    s = Session(home_dir())
    try:
        result = s.call("POST", s.s("/execute/async"), {"script": """
            const done = arguments[arguments.length - 1];
            const violations = [];
            document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
            const inline = document.createElement('script');
            inline.textContent = 'window.__inline = 1;';
            document.head.appendChild(inline);
            const foreign = document.createElement('script');
            foreign.src = arguments[0] + '/foreign.js';
            let foreignFailed = false;
            foreign.onerror = () => { foreignFailed = true; };
            document.head.appendChild(foreign);
            const styled = document.createElement('div');
            styled.setAttribute('style', 'width: 123px; height: 7px');
            document.body.appendChild(styled);
            setTimeout(() => done({inline: window.__inline === undefined, foreign: window.__foreign === undefined,
                                   foreignFailed, width: getComputedStyle(styled).width, violations}), 1500);
        """, "args": [server.origin]})
        assert result["inline"], result
        assert result["foreign"] and result["foreignFailed"], result
        assert result["width"] == "123px", result
        assert all(v.startswith("script-src") for v in result["violations"]) and len(result["violations"]) >= 2, result
    finally:
        s.close()


def case_bridge_answers():
    s = Session(home_dir())
    try:
        # The build tree is no application folder and the test build has no key: nothing offered.
        assert s.invoke("framework:updater.check") == {"reply": {"ok": None}}
        for name in ("framework:updater.download", "framework:updater.install"):
            assert s.invoke(name) == {"reply": {"err": {"code": "not_available", "detail": None}}}, name
        assert s.invoke("framework:updater.download_and_install", {"handle": 1}) == \
            {"reply": {"err": {"code": "not_available", "detail": None}}} \
            or s.invoke("framework:updater.download_and_install", {"handle": 1})["reply"]["err"]["code"] == "update_failed"
        listened = s.invoke("framework:events.listen", {"event": "drag-drop"})["reply"]
        assert isinstance(listened.get("ok"), int) and listened["ok"] > 0, listened
        assert s.invoke("framework:events.unlisten", {"eventId": listened["ok"]}) == {"reply": {"ok": None}}
        assert s.invoke("framework:process.exit") == {"reply": {"err": {"code": "command_failed", "detail": "command framework:process.exit not allowed"}}}
        assert s.invoke("framework:window.toggle_maximize") == {"reply": {"ok": None}}
        assert s.invoke("framework:opener.open_url", {"url": "ftp://example.com"})["reply"].get("err")
        unknown = s.invoke("no_such_command")["reply"]
        assert unknown.get("err", {}).get("code") == "command_not_found" and "no_such_command" in unknown["err"]["detail"], \
            unknown
        # The dispatcher behind the bridge: a JSON answer and a raw-byte answer.
        assert s.invoke("core_version") == {"reply": {"ok": "0.2.0"}}
        payload = bytes(range(256)) * 3 + b"\x00end"
        path = os.path.join(home_dir(), "import.bin")
        with open(path, "wb") as f:
            f.write(payload)
        # The page's bridge module turns the reply back into an ArrayBuffer with the file's bytes.
        got = s.call("POST", s.s("/execute/async"), {"script": """
            const done = arguments[arguments.length - 1];
            window.webkit.messageHandlers.pexa.postMessage({name: 'read_import_file', args: {path: arguments[0]}})
              .then(r => {
                const raw = atob((typeof r === 'string' ? JSON.parse(r) : r).okBytes);
                done({bytes: Array.from(raw, c => c.charCodeAt(0))});
              }, e => done({thrown: String(e)}));""", "args": [path]})
        assert got.get("bytes") == list(payload), {k: v for k, v in got.items() if k != "bytes"}
    finally:
        s.close()


def case_large_answer_in_pieces():
    """An answer too large for one hand-over reaches the page whole, in pieces that are never cut
    inside a character, each handed out once."""
    work = tempfile.mkdtemp(prefix="pexa-window-pieces-")
    repo = os.path.join(work, "acme-qms")
    os.makedirs(repo)
    titles = {}
    for i in range(1500):
        doc = f"PRO-{i:04d}"
        # Characters kept as one byte in the page's string and wider ones, at every offset.
        titles[doc] = f"Qualit\u00e4tspr\u00fcfung \u2013 Lieferant \u2713 {i} " + "\u00e4" * (i % 7)
        with open(os.path.join(repo, doc + ".md"), "w", encoding="utf-8") as f:
            f.write(f'---\ndoc_id: {doc}\ntitle: "{titles[doc]}"\nstatus: draft\n---\n\nText {i}.\n')
    env = dict(os.environ, GIT_AUTHOR_NAME="Setup", GIT_AUTHOR_EMAIL="setup@example.org",
               GIT_COMMITTER_NAME="Setup", GIT_COMMITTER_EMAIL="setup@example.org")
    for args in (["init", "-q", "-b", "main"], ["add", "."], ["commit", "-q", "-m", "Documents"]):
        subprocess.run(["git", *args], cwd=repo, env=env, check=True, capture_output=True)
    s = Session(home_dir())
    try:
        got = s.call("POST", s.s("/execute/async"), {"script": """
            const done = arguments[arguments.length - 1];
            const h = window.webkit.messageHandlers.pexa;
            (async () => {
              const note = await h.postMessage({name: 'open_repository', args: {path: arguments[0]}});
              const m = /^\\{"pieces":(\\d+),"answer":(\\d+)\\}$/.exec(note);
              if (!m) return {note: String(note).slice(0, 200)};
              const answer = Number(m[2]);
              const pieces = [];
              for (let piece = 0; piece < Number(m[1]); piece++)
                pieces.push(await h.postMessage({name: 'framework:answer_piece', args: {answer, piece}}));
              let again = null;
              try { await h.postMessage({name: 'framework:answer_piece', args: {answer, piece: 0}}); }
              catch (e) { again = String(e); }
              return {pieces: pieces.length, reply: JSON.parse(pieces.join('')), again};
            })().then(done, e => done({thrown: String(e)}));""", "args": [repo]})
        assert "reply" in got, got
        assert got["pieces"] > 1, got["pieces"]
        assert "answer piece no longer held" in got["again"], got["again"]
        shown = {d["doc_id"]: d["title"] for d in got["reply"]["ok"]["documents"]}
        assert shown == titles, sorted(set(shown.items()) ^ set(titles.items()))[:4]
    finally:
        s.close()
        shutil.rmtree(work, ignore_errors=True)


def case_many_async_calls():
    """Thousands of asynchronous calls in flight at once: each reply and its page context are let
    go on the main loop (the test build stops the program otherwise), and the window stays."""
    s = Session(home_dir())
    try:
        for round_ in range(3):
            got = s.call("POST", s.s("/execute/async"), {"script": """
                const done = arguments[arguments.length - 1];
                const h = window.webkit.messageHandlers.pexa;
                Promise.all(Array.from({length: 2000}, (_, i) =>
                    h.postMessage({name: 'render_markdown', args: {markdown: '*' + i + '*'}})
                      .then(r => String(JSON.parse(r).ok).includes('<em>' + i + '</em>') ? 1 : 0, () => 0)))
                  .then(all => done({ok: all.reduce((a, b) => a + b, 0)}), e => done({thrown: String(e)}));""",
                "args": []})
            assert got == {"ok": 2000}, (round_, got)
        # Releases posted after the last answer have run by now; the program is still there. The wait
        # proves that nothing ended it in the meantime.
        time.sleep(1)
        assert s.invoke("core_version") == {"reply": {"ok": "0.2.0"}}
    finally:
        s.close()


def case_foreign_page_refused():
    server = FileServer({"/page.html": "<!doctype html><title>other</title><p>other page</p>"})
    s = Session(home_dir(), extra_env={"PEXA_TEST_ALLOW_FOREIGN_PAGES": "1"})
    try:
        s.call("POST", s.s("/url"), {"url": server.origin + "/page.html"})
        assert s.url().startswith(server.origin), s.url()
        for name in ("core_version", "open_repository", "framework:updater.check", "framework:dialog.open"):
            got = s.invoke(name, {"directory": True})
            assert got == {"reply": {"err": {"code": "command_failed", "detail": f"command {name} not allowed"}}}, (name, got)
    finally:
        s.close()


def case_painting_on_a_virtual_display():
    # Xvfb has no direct rendering: the page paints without compositing, unless the person chose.
    for chosen, expected in ((None, b"1"), ("0", b"0")):
        home = home_dir()
        s = Session(home, extra_env={"WEBKIT_DISABLE_COMPOSITING_MODE": chosen} if chosen else None)
        try:
            pages = processes_of(lambda exe: exe.endswith("/WebKitWebProcess"), home)
            assert pages, "no page process"
            env = pages[0][1]
            assert env.get(b"WEBKIT_DISABLE_COMPOSITING_MODE") == expected, (chosen, env.get(b"WEBKIT_DISABLE_COMPOSITING_MODE"))
        finally:
            s.close()


def case_link_clicks():
    home = home_dir()
    log = os.path.join(home, "opened.log")
    s = Session(home, extra_env={"PEXA_TEST_OPEN_LOG": log})
    try:
        s.script("""
            const links = [
              ['blank', 'https://example.com/blank?q=1#f', '_blank'],
              ['file', 'file:///etc/hostname', '_blank'],
              ['plain', 'https://example.com/plain', ''],
              ['cancelled', 'https://example.com/cancelled', '_blank'],
              ['ctrl', 'https://example.com/ctrl', ''],
              ['super', 'https://example.com/super', '_blank'],
              ['mail', 'mailto:someone@example.com', '_blank'],
            ];
            links.forEach(([id, href, target], i) => {
              const a = document.createElement('a');
              a.id = id; a.href = href; a.textContent = id;
              if (target) a.target = target;
              a.style.cssText = `position:fixed;left:10px;top:${10 + i * 40}px;font-size:24px;z-index:99999;background:#fff`;
              document.body.appendChild(a);
            });
            document.getElementById('cancelled').addEventListener('click', e => e.preventDefault());
        """)

        def element(id_):
            r = s.call("POST", s.s("/element"), {"using": "css selector", "value": "#" + id_})
            return next(iter(r.values()))

        for id_ in ("blank", "file", "plain", "cancelled", "mail"):
            s.call("POST", s.s(f"/element/{element(id_)}/click"), {})
        for id_, key in (("ctrl", "\ue009"), ("super", "\ue03d")):
            el = element(id_)
            s.call("POST", s.s("/actions"), {"actions": [
                {"type": "key", "id": "kb", "actions": [{"type": "keyDown", "value": key}, {"type": "pause", "duration": 0},
                                                        {"type": "pause", "duration": 0}, {"type": "keyUp", "value": key}]},
                {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                    {"type": "pointerMove", "origin": {"element-6066-11e4-a52e-4f735466cecf": el}, "x": 0, "y": 0},
                    {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                    {"type": "pause", "duration": 0}]}]})
            s.call("DELETE", s.s("/actions"))
        # Proves that no other click opened anything in the meantime: there is nothing to wait for.
        time.sleep(1.0)
        opened = open(log).read().split("\n") if os.path.exists(log) else []
        opened = [line for line in opened if line]
        assert opened == ["open https://example.com/blank?q=1#f", "open mailto:someone@example.com",
                          "open https://example.com/ctrl"], opened
        assert s.url() == APP, s.url()
    finally:
        s.close()


def case_window_size_remembered():
    home = home_dir()
    s = Session(home)
    try:
        window = x_window_of_program()
        subprocess.run(["xdotool", "windowsize", str(window), "1000", "700"], check=True)
        wait_until(lambda: s.script("return [window.innerWidth, window.innerHeight]") == [1000, 700], "the resize")
        send_close_request(window)
        wait_until(lambda: os.path.exists(config_path(home)), "the settings file")
        with open(config_path(home)) as f:
            stored = json.load(f)
        assert stored["window_size"] == [1000.0, 700.0], stored
    finally:
        s.close()
    s = Session(home)
    try:
        size = s.script("return [window.innerWidth, window.innerHeight]")
        assert size == [1000, 700], size
    finally:
        s.close()


def case_local_storage_persists():
    home = home_dir()
    s = Session(home)
    try:
        s.script("localStorage.setItem('pexa.test', 'kept')")
    finally:
        s.close()
    # The next run, not a second launch beside the first one still ending.
    wait_until(lambda: not maps_of_program(home=home), "the first run to end")
    s = Session(home)
    try:
        assert s.script("return localStorage.getItem('pexa.test')") == "kept"
    finally:
        s.close()


def drag_file(window, path):
    """Drags `path` from a GTK drag source of our own onto the middle of the program's window with
    xdotool, as a person would from a file manager."""
    source = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "drag_source.py"),
                               "file://" + urllib.request.pathname2url(path), "1500", "100"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert source.stdout.readline().strip() == "ready"
        time.sleep(0.5)  # the source's window maps after it prints, and X tells nobody
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                                  capture_output=True, text=True, check=True).stdout
        g = dict(line.split("=") for line in geometry.split())
        tx, ty = int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2
        xdo = lambda *a: subprocess.run(["xdotool", *map(str, a)], check=True)
        xdo("mousemove", 1580, 180)
        time.sleep(0.2)  # paced as a hand moves: GTK takes a drag only from motion it saw
        xdo("mousedown", 1)
        for i in range(1, 21):
            xdo("mousemove", 1580 + (tx - 1580) * i // 20, 180 + (ty - 180) * i // 20)
            time.sleep(0.05)  # paced as a hand moves: GTK takes a drag only from motion it saw
        time.sleep(0.5)  # the drop target learns of the drag over it before the button goes up
        xdo("mouseup", 1)
        time.sleep(1.0)  # the drop's data is sent between the two programs after the button is up
    finally:
        source.terminate()
        source.wait(10)


def case_file_drop():
    inbox = tempfile.mkdtemp(prefix="pexa-inbox-")
    path = os.path.join(inbox, 'Quality "manual" B.docx')
    with open(path, "wb") as f:
        f.write(b"PK")
    s = Session(home_dir())
    try:
        window = x_window_of_program()
        # The page collects every event with its own waiting call (it listens for the close
        # request from the start); its listeners go first, so the events below reach this test.
        wait_until(lambda: s.script("return document.getElementById('app').children.length") > 0, "the page")
        for id_ in range(1, 33):
            s.invoke("framework:events.unlisten", {"eventId": id_})
        listened = s.invoke("framework:events.listen", {"event": "drag-drop"})["reply"]["ok"]
        entered = s.invoke("framework:events.listen", {"event": "drag-enter"})["reply"]["ok"]
        drag_file(window, path)
        events = s.invoke("framework:events.fetch")["reply"]["ok"]
        kinds = [e["event"] for e in events]
        assert kinds[0] == "drag-enter" and kinds[-1] == "drag-drop", kinds
        assert events[-1]["payload"]["paths"] == [path], events[-1]
        assert s.url() == APP, s.url()
        # With nobody listening the same drop is WebKit's again: nothing arrives, the page stays.
        for id_ in (listened, entered):
            s.invoke("framework:events.unlisten", {"eventId": id_})
        drag_file(window, path)
        assert s.invoke("framework:events.fetch") == {"reply": {"ok": []}}
        assert s.url() == APP, s.url()
        assert s.script("return document.getElementById('app').children.length") > 0
    finally:
        s.close()


def in_private_keyring():
    """Runs the calling case again inside a private D-Bus session whose fresh keyring is unlocked
    with an empty password, so the window can keep a signing key without touching the user's own
    keyring. Answers True in the outer run (the inner run did the work), False inside."""
    if os.environ.get("PEXA_WINDOW_KEYRING") == "1":
        return False
    home = tempfile.mkdtemp(prefix="pexa-keyring-")
    run = os.path.join(home, "run")
    os.makedirs(run, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=run,
               XDG_CONFIG_HOME=os.path.join(home, "config"), PEXA_WINDOW_KEYRING="1")
    inner = ("printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "
             + shlex.join([sys.executable, os.path.abspath(__file__), *sys.argv[1:]]))
    try:
        r = subprocess.run(["dbus-run-session", "--", "sh", "-c", inner], env=env, timeout=280)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    assert r.returncode == 0, f"the case failed inside the private session ({r.returncode})"
    return True


def write_docx(path):
    """A small Word file: a heading and one paragraph."""
    w = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml",
                   f'<?xml version="1.0" encoding="UTF-8"?><w:document {w}><w:body>'
                   '<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Purchasing</w:t></w:r></w:p>'
                   '<w:p><w:r><w:t>Suppliers are rated every year.</w:t></w:r></w:p></w:body></w:document>')


class IdentifiedWindow:
    """The window on a fresh company repository in a temporary folder, with a signing identity
    set up and the page reloaded so it knows it. Call only inside in_private_keyring()."""

    def __init__(self, prefix):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.repo = os.path.join(self.work, "acme-qms")
        os.makedirs(self.repo)
        self.git("init", "-q", "-b", "main")
        self.git("commit", "-q", "--allow-empty", "-m", "Start the QMS")
        home = self.home = home_dir()
        os.makedirs(os.path.dirname(config_path(home)))
        with open(config_path(home), "w") as f:
            json.dump({"repo_path": self.repo}, f)
        self.s = Session(home)
        try:
            self.window = x_window_of_program()
            reply = self.s.invoke("setup_identity", {"repoPath": self.repo, "name": "Ada Lovelace"})["reply"]
            assert "ok" in reply, reply
            # The page learns the new identity as it starts. The mark tells the reloaded page from
            # the old one, which may still answer for a moment after the reload was asked for.
            self.s.script("window.__beforeReload = true; location.reload()")

            def reloaded_button():
                try:
                    return self.s.script("return !window.__beforeReload && !!document.querySelector('.topbar .new-btn')")
                except AssertionError:
                    return False  # the page is between documents

            wait_until(reloaded_button, "the new-document button of the reloaded page")
        except BaseException:
            self.close()
            raise

    def git(self, *args):
        env = dict(os.environ, GIT_AUTHOR_NAME="Setup", GIT_AUTHOR_EMAIL="setup@example.org",
                   GIT_COMMITTER_NAME="Setup", GIT_COMMITTER_EMAIL="setup@example.org")
        return subprocess.run(["git", *args], cwd=self.repo, env=env, check=True, capture_output=True).stdout

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        with open(os.path.join(ARTIFACTS, name), "wb") as f:
            f.write(self.s.screenshot_png())

    def close(self):
        self.s.close()
        shutil.rmtree(self.work, ignore_errors=True)


def case_file_drop_import():
    """A Word file dragged onto the open import wizard becomes a row and, imported, a draft."""
    if in_private_keyring():
        return
    w = IdentifiedWindow("pexa-drop-")
    s = w.s
    try:
        docx = os.path.join(w.work, "Supplier rating.docx")
        write_docx(docx)
        s.script("document.querySelector('.topbar .new-btn').click()")
        wait_until(lambda: s.script("return !!document.querySelector('.import-entry button')"), "the import entry")
        s.script("document.querySelector('.import-entry button').click()")
        wizard = "document.querySelector('.dialog[aria-label=\"Import existing documents\"]')"
        wait_until(lambda: s.script(f"return !!{wizard}"), "the import wizard")
        drag_file(w.window, docx)
        names = wait_until(lambda: s.script("return [...document.querySelectorAll('tr.row .file-name')].map(e => e.textContent)"),
                           "the dropped file's row")
        assert names == ["Supplier rating.docx"], names
        assert s.url() == APP, s.url()
        s.script("document.querySelector('button.run').click()")
        done = wait_until(lambda: s.script("return document.querySelector('.status-done')?.textContent.trim()"),
                          "the imported draft", timeout=120)
        doc_id = done.split()[-1]
        body = w.git("show", f"wip/{doc_id}:{doc_id}.md").decode()
        assert "Suppliers are rated every year." in body, body
        w.screenshot("window-import-drop.png")
    finally:
        w.close()


def write_png(path, width, height):
    """A small RGB PNG with a different colour in every pixel, written by hand."""
    rows = b"".join(b"\0" + bytes(v for x in range(width) for v in (4 * x, 6 * y, 160)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def file_dialog(main_window):
    """The GTK file chooser the program has open, if any: it shares the program's window name."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^pexa$"],
                           capture_output=True, text=True).stdout.split()
    for window in map(int, found):
        role = subprocess.run(["xprop", "-id", str(window), "WM_WINDOW_ROLE"], capture_output=True, text=True).stdout
        if window != main_window and "GtkFileChooserDialog" in role:
            return window
    return None


def case_image_added_in_editor():
    """A PNG chosen in the file dialog of the editor's image button is stored and shown."""
    if in_private_keyring():
        return
    w = IdentifiedWindow("pexa-image-")
    s = w.s
    try:
        png = os.path.join(w.work, "Site plan.png")
        write_png(png, 60, 40)
        s.script("document.querySelector('.topbar .new-btn').click()")
        wait_until(lambda: s.script("return !!document.getElementById('newdoc-title')"), "the new-document dialog")
        title = next(iter(s.call("POST", s.s("/element"), {"using": "css selector", "value": "#newdoc-title"}).values()))
        s.call("POST", s.s(f"/element/{title}/value"), {"text": "Site layout\ue007"})
        button = "document.querySelector('.editor-toolbar [data-tool=\"asset\"]')"
        wait_until(lambda: s.script(f"return !!{button} && !!document.querySelector('.editor-host .ProseMirror')"),
                   "the editor of the new draft")
        assert not any("pexa-raster" in m for m in maps_of_program())
        # The picture goes on a line of its own under the heading.
        body = next(iter(s.call("POST", s.s("/element"), {"using": "css selector", "value": ".editor-host .ProseMirror"}).values()))
        s.call("POST", s.s(f"/element/{body}/value"), {"text": "\ue010\ue007"})
        s.script(f"{button}.click()")
        # As a person would: the location field of the dialog, the file's full path, Return.
        dialog = wait_until(lambda: file_dialog(w.window), "the file dialog")
        xdo = lambda *a: subprocess.run(["xdotool", *map(str, a)], check=True)
        xdo("windowfocus", "--sync", dialog)
        xdo("key", "--clearmodifiers", "ctrl+l")
        xdo("type", "--delay", 40, png)

        # A Return that comes while the field still completes the name only ends the completion. On
        # a loaded machine a key can land while the dialog is not focused, or the completion can
        # take over what was typed: every few tries the path is typed again, into the focused dialog.
        tries = [0]

        def accepted():
            tries[0] += 1
            if file_dialog(w.window):
                xdo("windowfocus", "--sync", dialog)
                if tries[0] % 4 == 0:
                    xdo("key", "--clearmodifiers", "ctrl+l")
                    xdo("key", "--clearmodifiers", "ctrl+a")
                    xdo("type", "--delay", 40, png)
            xdo("key", "Return")
            try:
                return wait_until(lambda: not file_dialog(w.window), "the dialog to close", timeout=10)
            except AssertionError:
                return False

        wait_until(accepted, "the dialog to take the path", timeout=120)
        shown = wait_until(lambda: s.script("""
            const img = document.querySelector('.editor-host img[src^="asset:"]');
            return img && img.complete && img.naturalWidth === 60 && img.naturalHeight === 40 && img.getAttribute('src')"""),
                           "the image in the editor", timeout=120)
        prefix = "asset://localhost/"
        assert shown.startswith(prefix), shown
        stored_path = urllib.parse.unquote(shown[len(prefix):])
        assert os.path.dirname(stored_path) == os.path.join(w.repo, "assets"), stored_path
        with open(stored_path, "rb") as f:
            stored = f.read()
        name = os.path.basename(stored_path)
        assert name == hashlib.sha256(stored).hexdigest() + ".png", name
        # A PNG of the same size written anew by the image library, and committed on the draft.
        with open(png, "rb") as f:
            assert stored != f.read()
        assert stored.startswith(b"\x89PNG\r\n\x1a\n") and stored[16:24] == struct.pack(">II", 60, 40), stored[:24]
        assert w.git("rev-parse", "--abbrev-ref", "HEAD").decode().startswith("wip/")
        assert w.git("show", f"HEAD:assets/{name}") == stored
        assert any("pexa-raster.so" in m for m in maps_of_program())
        w.screenshot("window-image-added.png")
    finally:
        w.close()


def visible_program_windows():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^pexa$"],
                         capture_output=True, text=True).stdout.split()
    return sorted(int(w) for w in out)


def case_second_launch():
    home = home_dir()
    s = Session(home)
    try:
        first = x_window_of_program()
        env = dict(os.environ, HOME=home)
        for k in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            env.pop(k, None)
        # A second launch with the same settings folder hands over to the running window and ends.
        r = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, (r.returncode, r.stderr)
        time.sleep(1)  # proves that no second window appears a while after the hand-over
        assert visible_program_windows() == [first], visible_program_windows()
        assert s.script("return 1 + 1") == 2
        # A program with a settings folder of its own is a program of its own, window included.
        other = subprocess.Popen([PROGRAM], env=dict(env, HOME=home_dir()),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: len(visible_program_windows()) == 2, "the other program's window")
        finally:
            other.terminate()
            other.wait(30)
    finally:
        s.close()


def case_close_asks_first():
    """Ctrl+S saves the draft; closing the window with unsaved edits asks as leaving the draft does,
    and Save and continue stores the text before the program ends."""
    if in_private_keyring():
        return
    w = IdentifiedWindow("pexa-close-")
    s = w.s
    try:
        s.script("document.querySelector('.topbar .new-btn').click()")
        wait_until(lambda: s.script("return !!document.getElementById('newdoc-title')"), "the new-document dialog")
        title = next(iter(s.call("POST", s.s("/element"), {"using": "css selector", "value": "#newdoc-title"}).values()))
        s.call("POST", s.s(f"/element/{title}/value"), {"text": "Shift handover\ue007"})
        wait_until(lambda: s.script("return !!document.querySelector('.editor-host .ProseMirror')"), "the editor")
        body = next(iter(s.call("POST", s.s("/element"), {"using": "css selector", "value": ".editor-host .ProseMirror"}).values()))

        def stored(branch_text):
            out = subprocess.run(["git", "grep", "-l", "-F", branch_text, *w.git("for-each-ref", "--format=%(refname)", "refs/heads/wip").decode().split()],
                                 cwd=w.repo, capture_output=True, text=True).stdout
            return out.strip()

        s.call("POST", s.s(f"/element/{body}/value"), {"text": "\ue010\ue007Saved by the keyboard."})
        s.call("POST", s.s(f"/element/{body}/value"), {"text": "\ue009s\ue000"})
        wait_until(lambda: stored("Saved by the keyboard."), "the draft saved by Ctrl+S")

        s.call("POST", s.s(f"/element/{body}/value"), {"text": "\ue010\ue007Kept through the close."})
        unsaved = "return !document.querySelector('[data-action=\"save\"]').disabled"
        wait_until(lambda: s.script(unsaved), "the edit to count as unsaved")
        send_close_request(w.window)
        # The driver answers a script sent while the window handles the request with an error, and
        # nothing says when it has: the wait lets the request be handled first.
        time.sleep(1)
        wait_until(lambda: s.script("return !!document.querySelector('.dialog .primary')"), "the unsaved-changes dialog")
        assert maps_of_program(home=w.home), "the program ended without asking"
        w.screenshot("window-close-asks.png")
        # Keep editing leaves the window open; a second close asks again.
        s.script("document.querySelector('.dialog .ghost').click()")
        wait_until(lambda: not s.script("return !!document.querySelector('.dialog .primary')"), "the dialog to close")
        assert maps_of_program(home=w.home) and not stored("Kept through the close.")
        send_close_request(w.window)
        time.sleep(1)  # as above: a script sent while the window handles the request fails
        wait_until(lambda: s.script("return !!document.querySelector('.dialog .primary')"), "the dialog again")
        try:
            s.script("document.querySelector('.dialog .primary').click()")
        except AssertionError:
            pass  # the window may already be gone
        wait_until(lambda: not maps_of_program(home=w.home), "the program to end")
        found = stored("Kept through the close.")
        assert found, "the text was not saved"
        ref, path = found.split(":", 1)
        assert ref.startswith("refs/heads/wip/"), found
        assert "Kept through the close." in w.git("show", f"{ref}:{path}").decode()
    finally:
        w.close()


def case_context_failure():
    env = dict(os.environ, PEXA_TEST_FAIL_CONTEXT="1", HOME=home_dir())
    r = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=180)
    assert r.returncode == 101, r.returncode
    lines = r.stderr.splitlines()
    assert len(lines) == 1 and "application context failed" in lines[0], r.stderr


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    if CASE == "--list":
        print("\n".join(CASES))
        sys.exit(0)
    CASES[CASE]()
    print(f"{CASE}: passed")
