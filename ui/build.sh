#!/bin/sh
# The interface's build (`npm run build`; the arguments go to vite build): the type check runs
# beside the bundling rather than before it, as neither writes what the other reads, and the build
# fails with the checker's findings when either fails.
set -u
cd "$(dirname "$0")" || exit 1
node_modules/.bin/vue-tsc --noEmit &
check=$!
node_modules/.bin/vite build "$@"
bundled=$?
wait "$check"
checked=$?
if [ "$checked" -ne 0 ]; then
  echo "build: the type check failed" >&2
  exit "$checked"
fi
exit "$bundled"
