#!/usr/bin/env bash
# Compares two folders written by answer_snapshot (before and after a change that must not change
# behaviour), file by file: prints each file that differs or exists on one side only, then the
# counts. Exit 1 on any difference, 2 on wrong use.
#   bench/compare_snapshot.sh <before> <after>
set -euo pipefail
if [ $# -ne 2 ] || [ ! -d "$1" ] || [ ! -d "$2" ]; then
  echo "usage: compare_snapshot.sh <before-folder> <after-folder>" >&2
  exit 2
fi
before=$1 after=$2
list() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }

files=0 identical=0 differing=0 missing=0 added=0
while IFS= read -r f; do
  files=$((files + 1))
  if [ ! -f "$after/$f" ]; then
    missing=$((missing + 1)); echo "missing: $f"
  elif cmp -s "$before/$f" "$after/$f"; then
    identical=$((identical + 1))
  else
    differing=$((differing + 1)); echo "differs: $f"
  fi
done < <(list "$before")
while IFS= read -r f; do
  [ -f "$before/$f" ] || { added=$((added + 1)); echo "added: $f"; }
done < <(list "$after")

echo "files $files, identical $identical, differing $differing, missing $missing, added $added"
[ $((differing + missing + added)) -eq 0 ]
