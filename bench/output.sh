#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the output pipeline benchmarks (console headless), then counts the system calls of
# 1,000 and of 1,000,000 pieces through put_text with strace: the counts must be the same, since
# put_text makes no system call of its own beyond its outputs (none here: no port, no capture,
# a headless console) and polls the keyboard once per call without one.
#
#   bench/output.sh [BUILD_DIR]     (default: build; the directory holding bench/bench_output)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
bench=$build/bench/bench_output
[ -x "$bench" ] || { echo "no $bench: build the bench_output target first" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$bench" --benchmark_counters_tabular=true

count() {
  strace -f -c -o "$tmp/strace.txt" "$bench" --pieces "$1" >/dev/null 2>&1
  awk '$NF == "total" { print ($(NF-2) ~ /^[0-9]+$/) ? $(NF-2) : $(NF-1) }' "$tmp/strace.txt"
}
few=$(count 1000)
many=$(count 1000000)
echo "system calls: $few for 1,000 pieces, $many for 1,000,000 pieces (the program's start included)"
if [ "$many" -gt "$few" ]; then
  echo "put_text makes system calls of its own" >&2
  exit 1
fi
