#!/usr/bin/env python3
"""Sums the JUnit XML reports of a test run into the closing line "N passed, N failed, N skipped".

    tools/junit_count.py DIR RUNNER...

Each RUNNER is one that the run started: its report is DIR/RUNNER.xml and, when the run recorded
it, its exit status is in DIR/RUNNER.status. A runner whose report is missing or unreadable counts
as one failure, and so does one that ended with a non-zero status while its report names no failed
test (it stopped before it could say what failed): the closing line counts every runner that was
to run, not the reports that happen to be there. Each failure is named on a line of its own just
above the closing line, so that the tail of a long log (all that a CI page may keep) still says what
failed. Exits 1 when anything failed, 0 otherwise, so that the status and the line agree."""
import os
import sys
import xml.etree.ElementTree as ET


def count(folder, runners):
    passed = skipped = 0
    failures = []
    for runner in runners:
        report = f"{runner}.xml"
        path = os.path.join(folder, report)
        status = None
        try:
            with open(os.path.join(folder, f"{runner}.status")) as f:
                status = int(f.read().strip() or "0")
        except OSError:
            pass
        except ValueError:
            status = -1
        if not os.path.exists(path):
            why = "the runner wrote none" if status is None else f"the runner ended with status {status} and wrote none"
            failures.append(f"{report}: no report ({why})")
            continue
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as e:
            failures.append(f"{report}: unreadable report ({e})")
            continue
        failed_here = 0
        for case in root.iter("testcase"):
            result = case.get("status", "")
            if case.find("skipped") is not None or result in ("notrun", "disabled"):
                skipped += 1
            elif case.find("failure") is not None or case.find("error") is not None or result == "fail":
                name = case.get("name") or ""
                if case.get("classname") and case.get("classname") != name:
                    name = f"{case.get('classname')} {name}"
                failures.append(f"{report}: {name}")
                failed_here += 1
            else:
                passed += 1
        if status and not failed_here:
            failures.append(f"{report}: the runner ended with status {status}, but its report names no failed test")
    return passed, failures, skipped


def main(argv):
    if len(argv) < 3:
        print("usage: junit_count.py DIR RUNNER...", file=sys.stderr)
        return 2
    passed, failures, skipped = count(argv[1], argv[2:])
    for failure in failures:
        print(f"failed: {failure}")
    print(f"{passed} passed, {len(failures)} failed, {skipped} skipped")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
