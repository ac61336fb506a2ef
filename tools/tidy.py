#!/usr/bin/env python3
"""Runs clang-tidy (the checks of .clang-tidy) over the given C++ files with the test build's
compile commands, in parallel; prints every finding and exits non-zero on any.

A file found clean is remembered in PEXA_TIDY_CACHE (the user's cache folder by default, kept
like the compiler cache across build folders) by the hash of its compile command, of every file it
includes (the build's own record of them) and of the checks and the tool, so that a later run
checks again only what a change can reach. The hash reads the clone's and the build's folders as
names, so that a fresh clone finds what another clone of the same sources found clean.

    tools/tidy.py BUILD_DIR FILE...
"""
import concurrent.futures
import hashlib
import json
import os
import subprocess
import sys

build, files = os.path.realpath(sys.argv[1]), sys.argv[2:]
root = os.getcwd()
database = os.path.join(build, "compile_commands.json")
if not os.path.exists(database):
    sys.exit(f"lint: clang-tidy needs the compile commands of a test build ({database}): run scripts/build test first")
commands = {}
for entry in json.load(open(database)):
    commands.setdefault(os.path.realpath(entry["file"]), entry)

# What each object was built from, as the build recorded it (absent before the first build).
deps = {}
listing = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True).stdout
current = None
for line in listing.splitlines():
    if line and not line[0].isspace():
        current = line.split(":", 1)[0]
        deps[current] = []
    elif line.strip() and current is not None:
        deps[current].append(os.path.normpath(os.path.join(build, line.strip())))

hashes = {}
def content_hash(path):
    if path not in hashes:
        try:
            with open(path, "rb") as f:
                hashes[path] = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            hashes[path] = "missing"
    return hashes[path]

version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True).stdout
checks = open(".clang-tidy", "rb").read()
cache = os.environ.get("PEXA_TIDY_CACHE") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "pexa-clang-tidy")
os.makedirs(cache, exist_ok=True)

def placed(text):
    return text.replace(build, "<build>").replace(root, "<root>")

# qpdf 11.3's JSON.hh (Debian 12's) defines a nested class holding a std::vector<JSON> with an inline
# defaulted destructor while JSON is still incomplete. GCC defers that destructor; clang defines it
# at once in C++20, where vector's destructor is constexpr, and stops (later qpdf defines the class
# after JSON). Files that include qpdf are read with a copy of the header that only declares that
# destructor (qpdf's library defines it), found before the system's.
def qpdf_json_fix():
    try:
        text = open("/usr/include/qpdf/JSON.hh").read()
    except OSError:
        return None
    inline = "virtual ~JSON_array() = default;"
    if inline not in text:
        return None
    folder = os.path.join(build, "tidy-include")
    os.makedirs(os.path.join(folder, "qpdf"), exist_ok=True)
    fixed = text.replace(inline, "virtual ~JSON_array();")
    copy = os.path.join(folder, "qpdf", "JSON.hh")
    if not os.path.exists(copy) or open(copy).read() != fixed:
        with open(copy, "w") as f:
            f.write(fixed)
    return [f"--extra-arg-before=-isystem{folder}"]
qpdf_args = qpdf_json_fix()

def extra_args(entry):
    with open(os.path.join(entry["directory"], entry["file"]), "rb") as f:
        includes_qpdf = b"#include <qpdf/" in f.read()
    return qpdf_args if includes_qpdf and qpdf_args else []

def key(entry, extra):
    parts = entry["command"].split()
    obj = parts[parts.index("-o") + 1] if "-o" in parts else None
    included = deps.get(obj)
    if not included:
        return None
    h = hashlib.sha256(version.encode() + checks + placed(entry["command"] + " ".join(extra)).encode())
    for path in sorted(set(included) | {os.path.realpath(entry["file"])}):
        h.update(placed(path).encode() + content_hash(path).encode())
    return h.hexdigest()

def check(path):
    entry = commands.get(os.path.realpath(path))
    if entry is None:
        return path, 0, ""  # not compiled by this build (a benchmark without PEXA_BUILD_BENCH)
    extra = extra_args(entry)
    k = key(entry, extra)
    if k and os.path.exists(os.path.join(cache, k)):
        return path, 0, ""
    run = subprocess.run(["clang-tidy", "-p", build, "--quiet", *extra, path], capture_output=True, text=True)
    out = "\n".join(l for l in (run.stdout + run.stderr).splitlines()
                    if l.strip() and not l.endswith("warnings generated.") and not l.endswith("warning generated."))
    if run.returncode == 0 and k:
        open(os.path.join(cache, k), "w").close()
    return path, run.returncode, out

failed = 0
# As many at once as this process may use cores (taskset and containers give fewer than the machine has).
with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 2) as pool:
    for path, code, out in pool.map(check, files):
        if code != 0:
            failed += 1
            print(out or f"{path}: clang-tidy failed ({code})")
sys.exit(1 if failed else 0)
