#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the README's pictures of what a caller sees from a real remote session: the door runs on
# stdio over a socket pair (as a Linux BBS host runs it) on a scratch copy of the sample system, a
# script answers its prompts as a caller would, and the caller's byte stream of each screen is
# rendered with ansilove (80 columns, CP437) to docs/screen-*.png.
#
#   docs/make-screenshots.sh [BUILD_DIR]     (default: build/plain; built when missing)
#
# With KEEP=DIR the raw byte streams (*.ans) are kept in DIR too.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${1:-$top/build/plain}
command -v ansilove >/dev/null || { echo "ansilove is missing: run scripts/install-deps" >&2; exit 1; }
if [ ! -x "$build/vorla" ]; then
  cmake -S "$top" -B "$build" -G Ninja >/dev/null
  ninja -C "$build" vorla >/dev/null
fi
build=$(cd "$build" && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

VORLA_BIN=$build/vorla VORLA_BUILD_DIR=$build VORLA_SOURCE_DIR=$top PYTHONPATH=$top/tests/e2e \
  /usr/bin/python3 - "$tmp" <<'PY'
import os, sys
from remote_harness import System, socket_caller, start_door, finish

out = sys.argv[1]


class Scope:
    """Stands in for a test case: keeps the harness's cleanups and runs them at the end."""

    def __init__(self):
        self.cleanups = []

    def addCleanup(self, fn, *args):
        self.cleanups.append((fn, args))

    def fail(self, message):
        raise RuntimeError(message)

    def close(self):
        for fn, args in reversed(self.cleanups):
            try:
                fn(*args)
            except Exception:
                pass


def screen(name, data):
    """Keeps what the caller's screen shows: the bytes after the last screen clear (form feed
    or ESC [2J), which the renderer would otherwise draw as a glyph."""
    for clear in (b"\x0c", b"\x1b[2J"):
        at = data.rfind(clear)
        if at >= 0:
            data = data[at + len(clear):]
    with open(os.path.join(out, name + ".ans"), "wb") as f:
        f.write(data)


scope = Scope()
try:
    system = System(scope)
    caller, door_end = socket_caller(scope)
    proc = start_door(scope, system, door_end, door_end)
    door_end.close()

    screen("screen-welcome", caller.read_until("Press (Enter) to continue:"))
    caller.send("\r")
    intro = caller.read_until("Press (Enter) to continue:")
    caller.send("\r")
    screen("screen-menu", intro + caller.read_until("Command? "))

    caller.send("p\r")
    pick = caller.read_until("(Enter)=1")
    caller.send("\r")
    caller.read_until("Command? ")
    caller.send("i\r")         # the picked list's introduction
    screen("screen-list", caller.read_until("Press (Enter) to continue:"))
    while True:                 # the rest of the introduction, a pause at a time
        caller.send("\r")
        try:
            caller.read_until("Press (Enter) to continue:", timeout=3)
        except AssertionError:
            break

    caller.send("s\r")
    search = caller.read_until("(E) for entire list?")
    caller.send("4\r")
    search += caller.read_until("search for (")
    caller.send("RENEGADE\r")
    search += caller.read_until("Continue Listing: (Y)es, (N)o, (Enter)=Yes? ")
    screen("screen-search", search)
    caller.send("n\r")
    caller.read_until("Command? ")

    caller.send("d\r")
    download = caller.read_until("(E) for entire list?")
    caller.send("5\r")
    download += caller.read_until("search for (")
    caller.send("LEEDS\r")
    download += caller.read_until("Which protocol do you wish to download with (")
    download += caller.read_to_end(timeout=0.5)   # the rest of the question and its field
    screen("screen-protocol", download)
    caller.send("\r")           # no protocol: nothing is sent
    caller.read_until("Press (Enter) to continue:")
    caller.send("\r")
    caller.read_until("Command? ")
    caller.send("g\r")
    caller.read_to_end()
    finish(scope, proc)
finally:
    scope.close()
PY

for ans in "$tmp"/*.ans; do
  name=$(basename "$ans" .ans)
  ansilove -q -o "$here/$name.png" "$ans" >/dev/null
  [ -z "${KEEP:-}" ] || cp "$ans" "$KEEP/"
  echo "docs/$name.png"
done
