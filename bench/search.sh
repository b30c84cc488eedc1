#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds VORLA.DWN from a list of a million records (about 100 MB) for a few searches and prints
# each time beside `grep -ciF` of the same string on the same file in the same run (best of five
# each, the file in the page cache for both), and beside `grep -iF` writing the matching lines to
# a file, which is the same work when nearly every record matches; then the peak memory of the build for a list of a
# thousand records and of a million, which must stay the same; then the in-process benchmarks.
#
#   bench/search.sh [BUILD_DIR]     (default: build; the directory holding bench/bench_search)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
bench=$build/bench/bench_search
[ -x "$bench" ] || { echo "no $bench: build the bench_search target first" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bench" --write-list "$tmp/big" 1000000
"$bench" --write-list "$tmp/small" 1000
cat "$tmp/big/LIST.TXT" >/dev/null

/usr/bin/python3 - "$bench" "$tmp" <<'EOF'
import os, subprocess, sys, time

bench, tmp = sys.argv[1], sys.argv[2]
big = os.path.join(tmp, "big")
data = os.path.join(big, "LIST.TXT")

def best(argv, runs=5):
    times, out = [], None
    for _ in range(runs):
        start = time.perf_counter()
        # grep's output goes to a pipe: on /dev/null it would stop at the first match.
        out = subprocess.run(argv, stdout=subprocess.PIPE, check=False).stdout.decode().strip()
        times.append(time.perf_counter() - start)
    return min(times), out

size = os.path.getsize(data)
print(f"list: {size / 1e6:.0f} MB, 1,000,000 records")
print(f"{'search':<34}{'door s':>8}{'-ciF s':>8}{'ratio':>7}{'>file s':>9}{'ratio':>7}"
      f"{'matches':>9}{'grep -c':>9}")
searches = [("entire record, 'renegade'", "0", "renegade"),
            ("entire record, 'zzqx' (none)", "0", "zzqx"),
            ("entire record, 'leeds uk'", "0", "leeds uk"),
            ("entire record, 'a' (most)", "0", "a"),
            ("field 5 Location, 'leeds'", "5", "leeds"),
            ("field 2 Telnet_Address, '.net'", "2", ".net")]
for name, field, text in searches:
    door_s, _ = best([bench, "--build", big, field, text])
    matches = subprocess.run([bench, "--count", big], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    grep_s, count = best(["grep", "-ciF", text, data])
    out = os.path.join(tmp, "grep.out")
    file_s, _ = best(["sh", "-c", 'grep -iF "$1" "$2" > "$3"', "sh", text, data, out])
    print(f"{name:<34}{door_s:>8.3f}{grep_s:>8.3f}{door_s / grep_s:>7.2f}{file_s:>9.3f}"
          f"{door_s / file_s:>7.2f}{matches:>9}{count:>9}")

print()
print("peak memory of one build (entire record, 'renegade'):")
for label in ("small", "big"):
    d = os.path.join(tmp, label)
    r = subprocess.run(["/usr/bin/time", "-f", "%M", bench, "--build", d, "0", "renegade"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    records = "1,000" if label == "small" else "1,000,000"
    print(f"  {records:>9} records: {int(r.stderr.decode().split()[-1])} KB")
EOF

echo
VORLA_BENCH_DIR=$tmp/big "$bench" --benchmark_min_time=0.5 2>/dev/null
