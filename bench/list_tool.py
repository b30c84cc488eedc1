#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""vorla-list import on sources of hostile and of large shapes: wall time and peak memory of each
run, beside its goal, with a goal that is missed marked MISSED (exit status 1). vorla-list holds
the source's bytes while it reads them, so memory is judged above the source's own size ("extra
MB"): what the boards and values kept cost, which the source's shape must not multiply.

  source                                                 goal
  CSV, 1,000,000 rows                                    imported in under 10 s, extra under 1 GB
  CSV, 160,000 rows, every address twice                 imported in under 2 s, half dropped
  syncterm.lst, 500,000 sections, 20,000 distinct keys   refused (past the key limit), extra under 64 MB
    (5 MB: a section and one key each)
  the same with 990 distinct keys                        imported, extra under 400 MB
  syncterm.lst, 500,000 sections, 990 distinct keys      imported, extra under 400 MB
  CSV, 500,000 rows, 1000 columns, 3 of them taken       imported, extra under 200 MB

  bench/list_tool.py [BUILD_DIR]     (default: build/plain; the directory holding vorla-list)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "plain")
tool = os.path.join(build, "vorla-list")
if not os.access(tool, os.X_OK):
    sys.exit(f"no {tool}: build vorla-list first")


def csv_rows(rows, twice=False):
    out = ["name,host,port,sysop,software,city"]
    for i in range(rows):
        n = i // 2 if twice else i
        out.append(f"Board {i},bbs{n}.example.org,{2300 + n % 100},Sysop {i % 977},Mystic,Town {i % 1013}")
    return ("\n".join(out) + "\n").encode()


def wide_csv(rows, columns):
    head = ["name", "host", "port"] + [f"extra{c}" for c in range(columns - 3)]
    filler = "," * (columns - 3)
    body = "".join(f"Board {i},bbs{i}.example.org,23{filler}\n" for i in range(rows))
    return (",".join(head) + "\n" + body).encode()


def syncterm(sections, keys, lean=False):
    # Every section names its board, its address and port and one key of the many: the shape
    # that made a table as wide as every key for every board. Lean: the section and its one
    # key alone, as the 5 MB file that took 3.9 GB.
    parts = []
    for i in range(sections):
        parts.append(f"[{i}]\nk{i % keys}=\n" if lean else f"[B{i}]\nAddress=b{i}.example.org\nPort=23\nk{i % keys}=v\n")
    return "".join(parts).encode()


def measured(source, door):
    # Peak memory of the child from its rusage, taken with wait4 so no other child counts.
    shutil.rmtree(door, ignore_errors=True)
    os.mkdir(door)
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.path.join(os.path.dirname(door), "out.txt"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        os.execv(tool, [tool, "import", source, "--door", door, "--name", "BENCH"])
    _, status, usage = os.wait4(pid, 0)
    seconds = time.monotonic() - start
    with open(os.path.join(os.path.dirname(door), "out.txt"), errors="replace") as f:
        text = f.read().strip()
    return os.waitstatus_to_exitcode(status), text, seconds, usage.ru_maxrss / 1024


def main():
    tmp = tempfile.mkdtemp(prefix="vorla-list-bench-")
    door = os.path.join(tmp, "door")
    cases = [
        ("CSV, 1,000,000 rows", "big.csv", lambda: csv_rows(1_000_000), 0, 10.0, 1024, "1000000 boards"),
        ("CSV, 160,000 rows, every address twice", "twice.csv", lambda: csv_rows(160_000, twice=True), 0, 2.0, None,
         "80000 boards; 80000 duplicates dropped"),
        ("syncterm.lst, 500,000 sections, 20,000 keys", "hostile.lst", lambda: syncterm(500_000, 20_000, lean=True), 1,
         None, 64, "more than 1000 different keys"),
        ("the same with 990 keys", "lean.lst", lambda: syncterm(500_000, 990, lean=True), 0, None, 400,
         "500000 boards"),
        ("syncterm.lst, 500,000 sections, 990 keys", "many.lst", lambda: syncterm(500_000, 990), 0, None, 400,
         "500000 boards"),
        ("CSV, 500,000 rows, 1000 columns", "wide.csv", lambda: wide_csv(500_000, 1000), 0, None, 200,
         "500000 boards"),
    ]
    missed = False
    print(f"{'source':<46}{'MB':>7}{'exit':>6}{'seconds':>9}{'peak MB':>9}{'extra MB':>10}  goal")
    try:
        for title, name, make, want_exit, max_seconds, max_mb, want_text in cases:
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(make())
            size = os.path.getsize(path) / 1e6
            code, text, seconds, peak = measured(path, door)
            ok = code == want_exit and want_text in text
            goal = []
            if max_seconds is not None:
                goal.append(f"< {max_seconds:g} s")
                ok = ok and seconds < max_seconds
            extra = peak - size * 1e6 / 2**20
            if max_mb is not None:
                goal.append(f"extra < {max_mb} MB")
                ok = ok and extra < max_mb
            goal.append(f"exit {want_exit}, \"{want_text}\"")
            print(f"{title:<46}{size:>7.1f}{code:>6}{seconds:>9.2f}{peak:>9.0f}{extra:>10.0f}  {', '.join(goal)}"
                  f"{'' if ok else '  MISSED'}")
            if not ok:
                print(f"    vorla-list said: {text[:300]}")
                missed = True
            os.remove(path)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
