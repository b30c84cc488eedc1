#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The door as a remote caller meets it, in one run: processor share idle at the menu prompt for
# 30 seconds, start to the welcome screen's first byte, non-stop listing throughput beside cat,
# and the old listing that reaches a caller after its Ctrl-K. The door runs on stdio over a
# socket pair on a scratch copy of the sample system.
#
#   bench/remote.sh [BUILD_DIR] [-- options of remote_bench.py]   (default BUILD_DIR: build/plain)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=$top/build/plain
if [ $# -gt 0 ] && [ "$1" != "--" ]; then build=$(cd "$1" && pwd); shift; fi
[ "${1:-}" = "--" ] && shift
[ -x "$build/vorla" ] || { echo "no $build/vorla: build the vorla target first" >&2; exit 1; }

VORLA_BIN=$build/vorla VORLA_BUILD_DIR=$build VORLA_SOURCE_DIR=$top \
  PYTHONPATH=$top/tests/e2e exec /usr/bin/python3 "$here/remote_bench.py" "$@"
