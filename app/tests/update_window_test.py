#!/usr/bin/env python3
"""Self-update in the real window: the test program copied into a temporary application folder,
a release published on a loopback HTTPS server with a throwaway authority and signed by minisign.

    update_window_test.py <build dir> <artifacts dir> <case>
"""
import base64
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import update_fixture  # noqa: E402
import window_test as w  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PLATFORM = "linux-" + os.uname().machine
# The program that the update brings: it records how it was started, then ends.
STAND_IN = """#!/usr/bin/python3 -I
import json, os, sys
fds = []
for fd in range(3, 1024):
    try:
        os.fstat(fd)
        fds.append(fd)
    except OSError:
        pass
with open(os.environ["PEXA_TEST_STANDIN_LOG"], "w") as f:
    json.dump({"args": sys.argv[1:], "fds": fds}, f)
"""


class Release:
    """The maker's side: keys, the server, the published manifest; and the installed folder."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="pexa-release-")
        update_fixture.make_ca(self.dir)
        os.makedirs(os.path.join(self.dir, "www"))
        for name in ("release", "other"):
            subprocess.run(["minisign", "-G", "-W", "-p", f"{self.dir}/{name}.pub", "-s", f"{self.dir}/{name}.key"],
                           check=True, stdin=subprocess.DEVNULL, capture_output=True)
        self.server = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "update_fixture.py"),
                                        "serve", self.dir], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.server.stdout.readline())
        self.opt = os.path.join(self.dir, "opt")
        self.folder = os.path.join(self.opt, "pexa")
        os.makedirs(self.folder)
        self.program = shutil.copy(w.PROGRAM, os.path.join(self.folder, "pexa"))
        with open(os.path.join(self.folder, "pexa-platform"), "w") as f:
            f.write(PLATFORM + "\n")
        self.log = os.path.join(self.dir, "standin.json")
        with open(f"{self.dir}/release.pub", "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        self.env = {"PEXA_TEST_UPDATE_ENDPOINT": f"https://127.0.0.1:{self.port}/latest.json",
                    "PEXA_TEST_UPDATE_PUBKEY": pubkey, "PEXA_TEST_CA_FILE": f"{self.dir}/ca.pem",
                    "PEXA_TEST_STANDIN_LOG": self.log}

    def publish(self, key="release", version="0.3.0"):
        src = os.path.join(self.dir, "src")
        os.makedirs(src, exist_ok=True)
        with open(os.path.join(src, "pexa"), "w") as f:
            f.write(STAND_IN)
        os.chmod(os.path.join(src, "pexa"), 0o755)
        out = os.path.join(self.dir, "out")
        package = subprocess.run([os.path.join(SOURCE, "scripts", "package"), "--folder", src, "--version", version,
                                  "--out", out, "--key", f"{self.dir}/{key}.key"],
                                 check=True, capture_output=True, text=True).stdout.strip()
        shutil.copy(package, os.path.join(self.dir, "www", "pkg.tar.gz"))
        with open(package + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        manifest = {"version": version, "notes": "Fixes", "pub_date": "2026-12-01T10:00:00Z",
                    "platforms": {PLATFORM: {"url": f"https://127.0.0.1:{self.port}/pkg.tar.gz",
                                             "signature": signature}}}
        with open(os.path.join(self.dir, "www", "latest.json"), "w") as f:
            json.dump(manifest, f)

    def digest(self):
        out = []
        for base, dirs, files in os.walk(self.opt):
            for name in sorted(dirs + files):
                p = os.path.join(base, name)
                st = os.lstat(p)
                h = ""
                if stat.S_ISREG(st.st_mode):
                    with open(p, "rb") as f:
                        h = hashlib.sha256(f.read()).hexdigest()
                out.append((os.path.relpath(p, self.opt), st.st_mode, h))
        return sorted(out)

    def close(self):
        self.server.stdin.close()
        self.server.wait(10)


def banner_text(s):
    return s.script("const e = document.querySelector('.update-banner .update-msg'); return e ? e.textContent : null")


def wait_for_offer(s, rel):
    """Until the banner offers the release; if it never does, says whether the program asked for
    the manifest at all, which tells a check that never ran from an answer that went astray."""
    try:
        w.wait_until(lambda: banner_text(s) == "pexa 0.3.0 is available", "the banner")
    except AssertionError as e:
        try:
            with open(os.path.join(rel.dir, "requests.log")) as f:
                asked = f.read().strip() or "nothing"
        except OSError:
            asked = "nothing"
        raise AssertionError(f"{e}; the banner shows {banner_text(s)!r}; the release server was asked for: {asked}")


def click(s, selector):
    r = s.call("POST", s.s("/element"), {"using": "css selector", "value": selector})
    s.call("POST", s.s(f"/element/{next(iter(r.values()))}/click"), {})


def screenshot(s, name):
    # After the banner's fade-in.
    w.wait_until(lambda: s.script("""const b = document.querySelector('.update-banner');
        return !!b && getComputedStyle(b).opacity === '1' && !b.className.includes('fade')"""), "the fade-in")
    os.makedirs(w.ARTIFACTS, exist_ok=True)
    png = s.screenshot_png()
    with open(os.path.join(w.ARTIFACTS, name), "wb") as f:
        f.write(png)


def case_update_offered():
    rel = Release()
    try:
        rel.publish()
        s = w.Session(w.home_dir(), program=rel.program, extra_env=rel.env)
        try:
            wait_for_offer(s, rel)
            assert s.script("return document.querySelector('.app').firstElementChild.classList.contains('update-banner')")
            screenshot(s, "update-available.png")
            click(s, ".update-later")
            w.wait_until(lambda: banner_text(s) is None, "the banner to go")
            time.sleep(1.0)  # proves that the banner does not come back a while later
            assert banner_text(s) is None
        finally:
            s.close()
    finally:
        rel.close()


def case_update_restarts():
    rel = Release()
    home = w.home_dir()
    try:
        rel.publish()
        s = w.Session(home, program=rel.program, extra_env=rel.env)
        try:
            window = w.x_window_of_program()
            subprocess.run(["xdotool", "windowsize", str(window), "1000", "700"], check=True)
            w.wait_until(lambda: s.script("return [window.innerWidth, window.innerHeight]") == [1000, 700], "the resize")
            wait_for_offer(s, rel)
            click(s, ".update-install")
            w.wait_until(lambda: os.path.exists(rel.log), "the new program to start", timeout=120)
            time.sleep(0.2)  # the new program's log exists before it is written whole
            with open(rel.log) as f:
                started = json.load(f)
            assert started == {"args": ["--automation"], "fds": []}, started
            with open(w.config_path(home)) as f:
                assert json.load(f)["window_size"] == [1000.0, 700.0]
            with open(os.path.join(rel.folder, "pexa")) as f:
                assert f.read() == STAND_IN
            assert sorted(os.listdir(rel.opt)) == ["pexa"], os.listdir(rel.opt)
        finally:
            # The window's process became the stand-in, which has ended: only the driver is left.
            s.driver.terminate()
            s.driver.wait(10)
    finally:
        rel.close()


def case_update_wrong_key():
    rel = Release()
    try:
        rel.publish(key="other")
        before = rel.digest()
        s = w.Session(w.home_dir(), program=rel.program, extra_env=rel.env)
        try:
            wait_for_offer(s, rel)
            click(s, ".update-install")
            w.wait_until(lambda: banner_text(s) == "Update failed — you can try again later.", "the failure")
            assert s.script("return document.querySelectorAll('.update-banner button').length") == 0
            screenshot(s, "update-failed.png")
            assert rel.digest() == before
            assert not os.path.exists(rel.log)
        finally:
            s.close()
    finally:
        rel.close()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    if w.CASE == "--list":
        print("\n".join(CASES))
        sys.exit(0)
    CASES[w.CASE]()
    print(f"{w.CASE}: passed")
