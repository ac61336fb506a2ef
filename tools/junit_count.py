#!/usr/bin/env python3
"""Sums JUnit XML reports into the closing line "N passed, N failed, N skipped".

Each failed test is named on a line of its own just above it, so that the tail of a long log (all
that a CI page may keep) still says what failed."""
import os
import sys
import xml.etree.ElementTree as ET

passed = skipped = 0
failures = []
for path in sys.argv[1:]:
    report = os.path.basename(path)
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        failures.append(f"{report}: no readable report")  # a runner that wrote none did not pass
        continue
    for case in root.iter("testcase"):
        status = case.get("status", "")
        if case.find("skipped") is not None or status in ("notrun", "disabled"):
            skipped += 1
        elif case.find("failure") is not None or case.find("error") is not None or status == "fail":
            name = case.get("name") or ""
            if case.get("classname") and case.get("classname") != name:
                name = f"{case.get('classname')} {name}"
            failures.append(f"{report}: {name}")
        else:
            passed += 1
for failure in failures:
    print(f"failed: {failure}")
print(f"{passed} passed, {len(failures)} failed, {skipped} skipped")
