#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Streams a 100 MB list file through fast_readln, the configuration reader (getline) and bfile,
# and prints their MB/s beside `wc -l` on the same file in the same run; then counts the read
# system calls of one pass with strace (one per buffer, never one per line) and measures the
# processor share of an idle give_up_time loop and of delay_ms.
#
#   bench/readers.sh [BUILD_DIR]     (default: build; the directory holding bench/bench_reader)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
bench=$build/bench/bench_reader
[ -x "$bench" ] || { echo "no $bench: build the bench_reader target first" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
list=$tmp/LIST100.TXT
"$bench" --write-list "$list"
bytes=$(stat -c %s "$list")
cat "$list" >/dev/null  # into the page cache, for every reader alike

# wc -l: the best of three passes.
best=""
for _ in 1 2 3; do
  start=$(date +%s.%N)
  lines=$(wc -l <"$list")
  end=$(date +%s.%N)
  t=$(echo "$end - $start" | bc -l)
  if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
done

VORLA_BENCH_FILE=$list "$bench" --benchmark_filter='fast_readln|getline|bfile' \
  --benchmark_format=json --benchmark_out="$tmp/readers.json" --benchmark_out_format=json >/dev/null

/usr/bin/python3 - "$tmp/readers.json" "$bytes" "$lines" "$best" <<'EOF'
import json, sys
data = json.load(open(sys.argv[1]))
size, lines, wc_seconds = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
print(f"file: {size / 1e6:.0f} MB, {lines} lines")
print(f"{'reader':<24}{'MB/s':>10}{'reads/pass':>12}{'units/read':>12}")
for b in data["benchmarks"]:
    per = b.get("lines_per_read", b.get("records_per_read", 0))
    print(f"{b['name']:<24}{b['bytes_per_second'] / 1e6:>10.0f}{b['reads']:>12.0f}{per:>12.1f}")
print(f"{'wc -l':<24}{size / wc_seconds / 1e6:>10.0f}")
EOF

# System calls of one pass each: read() is called once per buffer.
for filter in 'BM_fast_readln/8704$' 'BM_getline$' 'BM_bfile/1226$'; do
  VORLA_BENCH_FILE=$list strace -c -e trace=read -o "$tmp/strace.txt" \
    "$bench" --benchmark_filter="$filter" --benchmark_min_time=0 >/dev/null 2>&1
  calls=$(awk '$NF == "read" { print ($(NF-1) ~ /^[0-9]+$/) ? $(NF-1) : $(NF-2) }' "$tmp/strace.txt")
  case $filter in
    BM_bfile*) units="$((bytes / 53)) records" ;;
    *) units="$lines lines" ;;
  esac
  echo "strace, one pass of ${filter%\$}: $calls read calls (the program's start included) for $units"
done

# An idle door: processor share of give_up_time and delay_ms loops (three seconds each).
"$bench" --benchmark_filter='idle' --benchmark_counters_tabular=true 2>/dev/null | grep -E 'Benchmark|idle'
