# SPDX-License-Identifier: MIT
"""The door's costs as a caller and a host meet them, each beside the figure it was judged by and
its goal: wake-ups per second idle at a prompt (remote and LOCAL), processor share idle at a
prompt, wake-ups per second while waiting for another node's VORLA.DWN lock, non-stop listing
throughput beside the hybrid ideal sender that keeps the same bound (bench/hybrid_sender.c) and
`cat` through the same kind of socket (every sender timed from the first byte received to the
last, interleaved over 7 rounds), system calls and processor time per listed line, the old
listing after a fast reader's Ctrl-K, Ctrl-S and Ctrl-K through a 960-character-a-second relay,
start-up against /bin/echo with and without a crowd of long command lines and a fuse.glusterfs
mount (bench/startup_bench.py), answer-to-next-prompt latency for a TCP caller with delayed
acknowledgements, and N
doors idle at a prompt (total processor share, wake-ups per second, proportional set size per
node). Measured from outside with /proc (schedstat or stat, task status context switches,
smaps_rollup), strace -c, and perf stat where perf can count system calls (strace slows every
call, so a door that waits on its reader waits less under it). Run through bench/run, or alone:

    VORLA_BIN=build/bench/vorla PYTHONPATH=tests/e2e python3 bench/figures.py [--quick] [--json F]

Every figure is printed as it is measured; --json writes them as rows for bench/run's table."""
import argparse
import fcntl
import json
import os
import resource
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import load_harness
from local_door import LocalDoor
from remote_harness import Caller, System, ask_search, pick_first_list, socket_caller, start_door, to_menu
from remote_bench import Scope, after_ctrl_k, door_at_menu, read_fast

TICKS = os.sysconf("SC_CLK_TCK")
NODES_A_SYSTEM = 250
SWITCHES = ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")


# -- what /proc says about a process and what it started ---------------------------------------

def descendants(pid):
    """pid and every process below it (helpers, transfer programs)."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return found


def on_cpu_ns(pid, task):
    with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
        return int(f.read().split()[0])


def usage(pids):
    """Processor seconds and context switches (voluntary and not) of every thread of the
    processes, summed; a process gone meanwhile counts nothing. Processor time is the
    scheduler's nanosecond count (schedstat) where the kernel keeps it, else user + system
    time in clock ticks."""
    cpu, switches = 0.0, 0
    for pid in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
            try:
                cpu += sum(on_cpu_ns(pid, t) for t in tasks) / 1e9
            except (OSError, IndexError, ValueError):
                with open("/proc/%d/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                cpu += (int(fields[11]) + int(fields[12])) / TICKS
            for task in tasks:
                with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                    for line in f:
                        if line.startswith(SWITCHES):
                            switches += int(line.split()[1])
        except (OSError, IndexError, ValueError):
            pass
    return cpu, switches


def idle_costs(roots, seconds):
    """Share of one core in percent and wake-ups per second of the processes under `roots`
    over `seconds` of wall time."""
    pids = [p for r in roots for p in descendants(r)]
    cpu0, sw0 = usage(pids)
    start = time.monotonic()
    time.sleep(seconds)
    pids = [p for r in roots for p in descendants(r)]
    cpu1, sw1 = usage(pids)
    wall = time.monotonic() - start
    return 100.0 * (cpu1 - cpu0) / wall, (sw1 - sw0) / wall


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


# -- the figures --------------------------------------------------------------------------------

def idle_remote(seconds):
    scope = Scope()
    try:
        _, _, proc = door_at_menu(scope)
        time.sleep(1)
        return idle_costs([proc.pid], seconds)
    finally:
        scope.close()


def idle_local(seconds):
    scope = Scope()
    try:
        door = LocalDoor(scope)
        door.to_menu()
        time.sleep(1)
        return idle_costs([door.proc.pid], seconds)
    finally:
        scope.close()


def lock_wait(seconds):
    """Wake-ups of a door (and any helper it starts) waiting for the result file's lock that
    another node holds; the lock is then let go and the door must go on."""
    scope = Scope()
    try:
        system, caller, proc = door_at_menu(scope)
        holder = open(system.path("door/VORLA.DWN"), "ab")
        fcntl.lockf(holder, fcntl.LOCK_EX)
        pick_first_list(caller)
        ask_search(caller, "d", "5", "LeEdS")
        caller.read_until("Working, Please Wait...")
        time.sleep(1)
        share, wakeups = idle_costs([proc.pid], seconds)
        fcntl.lockf(holder, fcntl.LOCK_UN)
        holder.close()
        caller.read_until("Which protocol do you wish to download with (", timeout=10)
        return share, wakeups
    finally:
        scope.close()


def strace_calls(path):
    """The total count of system calls in an strace -c summary."""
    with open(path) as f:
        for line in f:
            tokens = line.split()
            if tokens and tokens[-1] == "total":
                numbers = tokens[:-1]
                # % time, seconds, usecs/call, calls[, errors]
                return int(numbers[3])
    return None


def perf_calls(path):
    """The count of system calls in a perf stat -x, file of raw_syscalls:sys_enter."""
    with open(path) as f:
        for line in f:
            fields = line.strip().split(",")
            if len(fields) > 2 and fields[2] == "raw_syscalls:sys_enter" and fields[0].isdigit():
                return int(fields[0])
    return None


def perf_counts_syscalls():
    """Whether perf can count this machine's system calls (the tracepoint, the permission)."""
    try:
        done = subprocess.run(["perf", "stat", "-e", "raw_syscalls:sys_enter", "-x,", "true"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.returncode == 0 and b"raw_syscalls:sys_enter" in done.stderr


def listing(lines, counter=None):
    """A non-stop listing of `lines` lines to a caller that reads as fast as it can: bytes,
    seconds, the door's processor seconds for it and, with a counter, its system calls for the
    listing alone: "strace" (strace -c -f, which slows every call down) or "perf" (perf stat of
    the raw system-call tracepoint, which leaves the door's pace as it is)."""
    scope = Scope()
    try:
        system = System(scope)
        _, caller, proc = door_at_menu(scope, system)
        system.long_intro(lines)  # VINTRO, shown again by the welcome command
        caller.send("w\r")
        caller.read_until("Press (Enter) to continue:")
        caller.send("\r")
        caller.read_until("More:")
        tracer, summary = None, os.path.join(system.top, "calls.txt")
        if counter == "strace":
            tracer = subprocess.Popen(["strace", "-c", "-f", "-o", summary, "-p", str(proc.pid)],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            tracer.stderr.readline()  # "strace: Process N attached"
        elif counter == "perf":
            tracer = subprocess.Popen(["perf", "stat", "-e", "raw_syscalls:sys_enter", "-x,",
                                       "-o", summary, "-p", str(proc.pid)],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)  # attached before the listing starts
        cpu0, _ = usage(descendants(proc.pid))
        caller.send("ns\r")
        caller.read_until("\r\n")
        data, seconds = read_fast(caller.sock, b"Press (Enter) to continue:")
        cpu1, _ = usage(descendants(proc.pid))
        calls = None
        if tracer:
            tracer.send_signal(signal.SIGINT)
            tracer.wait(30)
            calls = strace_calls(summary) if counter == "strace" else perf_calls(summary)
        return len(data), seconds, cpu1 - cpu0, calls, system.path("listing.bin"), data
    finally:
        scope.close()


def sender_rate(command, data, end_mark=b"Press (Enter) to continue:"):
    """Bytes per second of `command` + [file of data] sending `data` through a socket pair to
    the same reader as the door's, from the first byte received to the last."""
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
        path = f.name
    try:
        reader, writer = socket.socketpair()
        sender = subprocess.Popen(command[:1] + [path] + command[1:], stdout=writer)
        writer.close()
        copied, seconds = read_fast(reader, end_mark)
        sender.wait()
        reader.close()
        assert copied == data
        return len(data) / seconds
    finally:
        os.unlink(path)


def hybrid_sender():
    return os.path.join(os.environ.get("VORLA_BUILD_DIR", "build/bench"), "bench",
                        "bench_hybrid_sender")


def spread(values):
    """min / median / max, shown to three places."""
    return "%.3f / %.3f / %.3f" % (min(values), statistics.median(values), max(values))


def slow_line_keys(cps=960, rounds=3):
    """Through a relay of `cps` characters a second, `rounds` calls for each key: seconds from
    Ctrl-S to the last byte that came after it (0 when none did), and from Ctrl-K to the end of
    the old output (the door's ^K mark); the worst of the rounds of each."""
    from remote_harness import SlowLine
    results = []
    for key in ("\x13",) * rounds + ("\x0b",) * rounds:
        scope = Scope()
        try:
            system = System(scope)
            line = SlowLine(scope, cps)
            proc = start_door(scope, system, line.door_end, line.door_end)
            line.door_end.close()
            caller = line.caller
            for keys, answer in ((None, "Press (Enter) to continue:"),
                                 ("\r", "Press (Enter) to continue:"), ("\r", "Command? ")):
                if keys:
                    caller.send(keys)
                caller.read_until(answer, timeout=60)
            system.long_intro(3000)
            caller.send("w\r")
            caller.read_until("Press (Enter) to continue:", timeout=60)
            caller.send("\r")
            caller.read_until("More:", timeout=60)
            caller.send("ns\r")
            caller.read_until("Line    30 of", timeout=60)
            caller.read_to_end(timeout=4.0)  # the door has seen the line's pace
            caller.send(key)
            sent = time.monotonic()
            if key == "\x13":
                caller.read_to_end(timeout=2.0)
                last = line.last_arrival()
                results.append(max(0.0, last - sent) if last else None)
            else:
                caller.read_until("^K", timeout=10)
                results.append(time.monotonic() - sent)
        finally:
            scope.close()
    worst = lambda values: None if None in values else max(values)
    return worst(results[:rounds]), worst(results[rounds:])


def latency(answers, quickack):
    """Answer (Enter at the menu prompt) to the next prompt's last byte, in milliseconds, for
    a caller on TCP; with quickack the caller acknowledges at once, as an anchor."""
    scope = Scope()
    listener = socket.socket()
    try:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        system = System(scope, config="INTERRUPT\nport = connect:127.0.0.1:%d\n" % port)
        start_door(scope, system, subprocess.DEVNULL, subprocess.DEVNULL)
        listener.settimeout(10)
        sock, _ = listener.accept()
        scope.addCleanup(sock.close)
        caller = Caller(sock.fileno(), sock)
        to_menu(caller)
        # The prompt's last bytes: the text and what the door sends after it (the input colour).
        time.sleep(0.3)
        sock.setblocking(False)
        try:
            rest = sock.recv(65536)
        except BlockingIOError:
            rest = b""
        sock.setblocking(True)
        prompt = b"Command? " + rest
        times = []
        for _ in range(answers):
            got = b""
            start = time.perf_counter()
            sock.sendall(b"\r")
            while not got.endswith(prompt):
                if quickack:
                    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
                piece = sock.recv(65536)
                if not piece:
                    raise RuntimeError("the door hung up after %d answers: %r"
                                       % (len(times), got[-300:]))
                got += piece
            times.append((time.perf_counter() - start) * 1000)
            time.sleep(0.01)
        return statistics.median(times), min(times), max(times)
    finally:
        listener.close()
        scope.close()


def scale(nodes, seconds):
    """N doors, each on its own node with its caller at the menu prompt: total processor share,
    wake-ups per second and the mean proportional set size of a node (door and helpers)."""
    scope = Scope()
    procs = []
    try:
        # A user record numbers its users in one byte: systems of at most 250 nodes each.
        left = nodes
        while left > 0:
            system = load_harness.MultiNode(scope, min(left, NODES_A_SYSTEM))
            for n in range(1, system.nodes + 1):
                caller, door_end = load_harness.socket_caller(scope)
                proc = system.start(n, door_end)
                door_end.close()
                procs.append((proc, caller))
            left -= system.nodes
        for proc, caller in procs:
            load_harness.to_menu(caller)
        time.sleep(2)
        share, wakeups = idle_costs([p.pid for p, _ in procs], seconds)
        pss = [sum(pss_kib(d) for d in descendants(p.pid)) for p, _ in procs]
        return share, wakeups, statistics.mean(pss)
    finally:
        for proc, _ in procs:
            if proc.poll() is None:
                proc.kill()
        for proc, _ in procs:
            proc.wait()
        scope.close()


# -- the report ---------------------------------------------------------------------------------

ROWS = []


def report(figure, value, shown, anchor, goal, met):
    """One figure: `met` is None where there is no goal to meet."""
    status = "" if met is None else ("met" if met else "MISSED")
    ROWS.append({"figure": figure, "value": shown, "anchor": anchor, "goal": goal,
                 "status": status, "number": value})
    print("%-58s %-22s anchor %-34s goal %-16s %s" % (figure, shown, anchor, goal, status),
          flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="shorter idle windows, fewer nodes")
    parser.add_argument("--json", help="also write the figures here as rows")
    parser.add_argument("--lines", type=int, default=None)
    parser.add_argument("--only", help="comma-separated: idle,local,lock,listing,ctrlk,slow,startup,latency,scale")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    quick = args.quick
    idle_s = 10 if quick else 60    # idle at a prompt, one door and many
    window_s = 5 if quick else 20   # the lock wait
    lines = args.lines or (20000 if quick else 25000)
    only = set(args.only.split(",")) if args.only else None

    def wanted(name):
        return only is None or name in only

    def figure_idle():
        share, wakeups = idle_remote(idle_s)
        report("wake-ups/s idle at the menu prompt, remote (%g s)" % idle_s, wakeups,
               "%.1f" % wakeups, "98.5", "<= 2", wakeups <= 2)
        report("processor share idle at the menu prompt, remote (%g s)" % idle_s, share,
               "%.3f%% of a core" % share, "0.53-0.73%", "<= 0.05%", share <= 0.05)

    def figure_local():
        share, wakeups = idle_local(idle_s)
        report("wake-ups/s idle at the menu prompt, LOCAL (%g s)" % idle_s, wakeups,
               "%.1f" % wakeups, "98.5", "<= 2", wakeups <= 2)
        report("processor share idle at the menu prompt, LOCAL (%g s)" % idle_s, share,
               "%.3f%% of a core" % share, "0.53-0.73%", "<= 0.05%", share <= 0.05)

    def figure_lock():
        share, wakeups = lock_wait(window_s)
        report("wake-ups/s waiting for another node's VORLA.DWN lock", wakeups,
               "%.1f" % wakeups, "353", "<= 2", wakeups <= 2)
        report("processor share waiting for the VORLA.DWN lock", share,
               "%.3f%% of a core" % share, "1.6%", "", None)

    def figure_listing():
        # Interleaved rounds, every sender timed from the first byte received to the last: the
        # door, cat, and the hybrid ideal sender that keeps the door's bound (bench/hybrid_sender.c).
        rounds = 7
        of_cat, of_hybrid, cpus, sizes = [], [], [], []
        for _ in range(rounds):
            size, seconds, cpu, _, _, data = listing(lines)
            door = size / seconds
            cat = sender_rate(["cat"], data)
            hybrid = sender_rate([hybrid_sender(), "2400"], data)
            of_cat.append(door / cat)
            of_hybrid.append(door / hybrid)
            cpus.append(cpu)
            sizes.append(size)
            print("    door %.1f MB/s, cat %.1f MB/s, hybrid %.1f MB/s, %d bytes" %
                  (door / 1e6, cat / 1e6, hybrid / 1e6, size), flush=True)
        report("listing, door of the hybrid ideal sender, same bound (%d rounds, min/median/max)"
               % rounds, statistics.median(of_hybrid), spread(of_hybrid),
               "hybrid sender, first byte to last", ">= 0.8 (median)",
               statistics.median(of_hybrid) >= 0.8)
        report("listing, door of cat (%d rounds, min/median/max)" % rounds,
               statistics.median(of_cat), spread(of_cat), "cat, first byte to last", "", None)
        per_line_us = min(cpus) / lines * 1e6
        report("processor time per listed line (least of %d rounds)" % rounds, per_line_us,
               "%.2f us" % per_line_us, "0.64 us before", "<= 0.25 us", per_line_us <= 0.25)
        _, _, _, calls, _, _ = listing(lines, counter="strace")
        if calls is None:
            report("system calls per listed line (strace -c -f)", None, "no strace summary",
                   "", "", None)
        else:
            report("system calls per listed line (strace -c -f)", calls / lines,
                   "%.3f" % (calls / lines), "4.3 long before", "", None)
        # Shown to three places: a count just above the goal must not read as the goal itself.
        # strace slows every call, so a door that waits for its reader waits less under it: the
        # goal is on the count taken without slowing the door, where perf can take it.
        if not perf_counts_syscalls():
            report("system calls per listed line, untraced (perf stat)", None,
                   "not measured: perf cannot count system calls here", "", "<= 0.15", False)
        else:
            _, _, _, calls, _, _ = listing(lines, counter="perf")
            if calls is None:
                report("system calls per listed line, untraced (perf stat)", None,
                       "no perf count", "", "<= 0.15", False)
            else:
                report("system calls per listed line, untraced (perf stat)", calls / lines,
                       "%.3f" % (calls / lines), "0.24 before", "<= 0.15", calls / lines <= 0.15)

    def figure_ctrlk():
        rounds = 7
        runs = [after_ctrl_k(lines, timed=True) for _ in range(rounds)]
        ok = all(old <= 2640 or ms <= 20 for old, ms in runs)
        worst = max(old for old, _ in runs)
        slowest = max(ms for _, ms in runs)
        report("old listing after Ctrl-K, fast reader, every one of %d rounds" % rounds, worst,
               "at most %d bytes, %.1f ms" % (worst, slowest), "2,400 + 240 bytes",
               "<= 2,640 bytes or <= 20 ms", ok)

    def figure_slow():
        after_s, after_k = slow_line_keys(960)
        for name, value in (("Ctrl-S to the last byte", after_s),
                            ("Ctrl-K to the end of old output", after_k)):
            if value is None:
                report("960-character-a-second line: " + name, None, "not measured", "", "<= 0.4 s",
                       False)
            else:
                report("960-character-a-second line: " + name + " (worst of 3)", value, "%.2f s" % value,
                       "4.6 s (Ctrl-S), 3.8 s (Ctrl-K) before", "<= 0.4 s", value <= 0.4)

    def figure_startup():
        starts = 21
        done = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                                 "startup_bench.py"),
                               "--starts", str(starts), "--crowd", "100"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=900)
        result = json.loads(done.stdout.decode().strip().splitlines()[-1])
        if "error" in result:
            report("start-up: not measured", None, result["error"], "", "", False)
            return
        door, echo = result["door"]["median"], result["echo"]["median"]
        report("start-up to the caller's first byte, of /bin/echo (median of %d)" % starts,
               door / echo, "%.2f (%.2f ms / %.2f ms)" % (door / echo, door, echo),
               "/bin/echo started the same way", "<= 2.5", door / echo <= 2.5)
        crowded = result["crowded_door"]["median"]
        present = result.get("mount_present") and result.get("crowd_alive") == 100
        report("start-up with 100 processes of 1.2 MB arguments and a fuse.glusterfs mount, of "
               "without", crowded / door,
               "%.2f (%.2f ms / %.2f ms)%s" % (crowded / door, crowded, door,
                                               "" if present else " (crowd or mount missing)"),
               "the same start without them", "<= 1.2", present and crowded / door <= 1.2)

    def figure_latency():
        answers = 50 if quick else 200
        fast = latency(answers, quickack=True)
        slow = latency(answers, quickack=False)
        report("answer to next prompt, TCP caller with delayed ACKs (median of %d)" % answers,
               slow[0], "%.2f ms (max %.1f)" % (slow[0], slow[2]),
               "42-44 ms; quick ACK now %.2f ms" % fast[0], "< 2 ms", slow[0] < 2)

    def figure_scale():
        for nodes in ((50,) if quick else (50, 500)):
            share, wakeups, pss = scale(nodes, idle_s)
            label = "%d doors idle at a prompt %g s" % (nodes, idle_s)
            report(label + ": processor share, total", share,
                   "%.3f%% of a core" % share, "500 doors: 190%",
                   "<= %.1f%%" % (0.05 * nodes), share <= 0.05 * nodes)
            report(label + ": wake-ups/s, total", wakeups,
                   "%.0f" % wakeups, "98.5 a door", "<= %d" % (2 * nodes), wakeups <= 2 * nodes)
            report(label + ": proportional set size a node", pss,
                   "%d KiB" % pss, "", "", None)

    figures = [("idle", figure_idle), ("local", figure_local), ("lock", figure_lock),
               ("listing", figure_listing), ("ctrlk", figure_ctrlk), ("slow", figure_slow),
               ("startup", figure_startup), ("latency", figure_latency), ("scale", figure_scale)]
    for name, measure in figures:
        if not wanted(name):
            continue
        try:
            measure()
        except Exception as error:  # a figure that cannot be measured is a goal missed
            report("%s: not measured" % name, None, "error", "", "", False)
            print("    %s: %r" % (name, error), flush=True)

    if args.json:
        with open(args.json, "w") as f:
            json.dump(ROWS, f, indent=1)
    missed = [r["figure"] for r in ROWS if r["status"] == "MISSED"]
    print("missed: " + "; ".join(missed) if missed else "every goal met")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
