# SPDX-License-Identifier: MIT
"""Helpers of the load tests: a multi-node system laid out as a sysop lays out PCBoard on one
machine, doors started on a caller's socket, the caller's end of it, and the door's memory.

The layout (drive C: is the scratch directory):

    C:\\PCB\\             what every node shares: USERS (one record per node's caller), FSEC,
                        the node status file USERNET.DAT, GEN\\LOGOFF and the caller logs
    C:\\PCB\\NODEn\\       node n's own directory, PCBoard's home for that line: its PCBOARD.DAT
                        (node number n, the multi-node switch) and the PCBOARD.SYS of the
                        caller now on node n; the door gets it as its system directory
    C:\\DOOR\\            the one door directory every node runs the door in, so every node
                        shares VORLA.LST, the lists, PROT.DAT, the batch files and VORLA.DWN

Every node's PCBOARD.DAT names the same caller log, C:\\PCB\\CALLER; on a network each node
appends its number, so node n writes C:\\PCB\\CALLERn, as PCBoard itself does. With the switch
off every node writes C:\\PCB\\CALLER itself."""
import datetime
import importlib.util
import os
import select
import shutil
import socket
import subprocess
import time

from vorla_harness import SOURCE_DIR, VORLA_BIN, copy_sample, remote_env, scratch_dir

RECORD = 64          # one caller-log entry: 62 characters, CR LF
USER_RECORD = 400
NODE_RECORD = 53     # one node status record

_spec = importlib.util.spec_from_file_location(
    "make_sample_pcb", os.path.join(SOURCE_DIR, "scripts", "make-sample-pcb.py"))
make_sample_pcb = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(make_sample_pcb)

# The load list: 500 boards, ten for each of fifty nodes. Node n's boards carry the key
# "Nnn-" in the Key field and the token "Qnn" in the City field, so every node's searches
# find its own ten records and nobody else's.
LOAD_RECORDS = 500
LOAD_NODES = 50
LOAD_HEADINGS = ["Board Name                Key      City",
                 "------------------------- -------- --------------------"]


def load_record(i):
    node = i % LOAD_NODES + 1
    return "%-25s %-8s %-20s" % ("Load Board %04d" % i, "N%02d-%04d" % (node, i),
                                 "Q%02dZ Town" % node)


def node_records(node):
    """Node n's records as the door shows them (trailing blanks aside)."""
    return [load_record(i).rstrip() for i in range(LOAD_RECORDS) if i % LOAD_NODES + 1 == node]


def sanitizer_env():
    """The sanitizers' settings of the test command, handed on to the door."""
    return {k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "UBSAN_OPTIONS")}


def sanitized_build():
    with open(VORLA_BIN, "rb") as f:
        return b"AddressSanitizer" in f.read()


class MultiNode:
    """A scratch system of `nodes` nodes, removed by the test's cleanup."""

    def __init__(self, test, nodes, network=True, login=None):
        self.top = scratch_dir("vorla-load-")
        test.addCleanup(shutil.rmtree, self.top, True)
        copy_sample(self.top)
        self.nodes = nodes
        self.pcb = os.path.join(self.top, "pcb")
        self.door = os.path.join(self.top, "door")
        self.results = os.path.join(self.top, "results")
        os.mkdir(self.results)
        self.login = login or datetime.datetime.now().strftime("%H:%M")
        shared = make_sample_pcb.sample_files(self.login, 60, users=nodes)
        for name in ("PCBOARD.SYS", "PCBOARD.DAT"):  # every node has its own
            os.unlink(os.path.join(self.pcb, name))
        self.write("pcb/USERS", shared["USERS"])
        self.users_before = shared["USERS"]
        self.pcbsys_before = {}
        for n in range(1, nodes + 1):
            files = make_sample_pcb.sample_files(self.login, 60, users=nodes, user=n, node=n,
                                                 network=network)
            os.mkdir(self.node_dir(n))
            self.write(self.node_path(n, "PCBOARD.DAT"), files["PCBOARD.DAT"])
            self.write(self.node_path(n, "PCBOARD.SYS"), files["PCBOARD.SYS"])
            self.pcbsys_before[n] = files["PCBOARD.SYS"]
        self.write("pcb/USERNET.DAT", b"".join(self.node_status_record(n) for n in range(1, nodes + 1)))
        self.add_load_list()
        self.write("door/LOAD.CFG", b"INTERRUPT\nport = stdio\n")

    def node_status_record(self, n):
        """PCBoard's record for node n: its caller out in a door, no chat request."""
        name = make_sample_pcb.all_users(self.nodes)[n - 1]["name"]
        return b"D %02d" % n + name.encode("cp437").ljust(25) + b"Springfield, IL".ljust(24)

    def add_load_list(self):
        rows = ["$YELLOW$Load test boards", "Ten boards for every node.",
                *LOAD_HEADINGS] + [load_record(i) for i in range(LOAD_RECORDS)]
        self.write("door/LOAD.TXT", "".join(r + "\r\n" for r in rows).encode("cp437"))
        self.write("door/LOAD.DEF", b"LOAD.TXT\r\n1 3\r\n3 4\r\nBoard_Name 1 25 C\r\n"
                   b"Key 27 34 C\r\nCity 36 55 C\r\n")
        with open(self.path("door/VORLA.LST"), "ab") as f:
            f.write(b"Load_Test_Boards LOAD.DEF\r\n")
        with open(self.path("door/PROT.DAT"), "ab") as f:
            f.write(b"C Copy_to_the_node's_own_result\r\n")
        # The copy is taken twice, 30 ms apart: both copies hold this node's search only when
        # no other node rewrote VORLA.DWN while this transfer ran.
        self.write("door/CSEND.BAT", b"#!/bin/sh\n"
                   b"cp VORLA.DWN \"$LOAD_RESULTS/NODE$LOAD_NODE.DWN\"\n"
                   b"sleep 0.03\n"
                   b"cp VORLA.DWN \"$LOAD_RESULTS/NODE$LOAD_NODE.END\"\n")

    def path(self, name):
        return os.path.join(self.top, name)

    def node_dir(self, n):
        return os.path.join(self.pcb, "NODE%d" % n)

    def node_path(self, n, name):
        return os.path.join(self.node_dir(n), name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def env(self, n, extra=None):
        env = remote_env(self.top, {"LOAD_RESULTS": self.results, "LOAD_NODE": str(n)})
        env.update(sanitizer_env())
        env.update(extra or {})
        return env

    def root(self, n):
        """The system's top as node n's machine sees it (a mount of a shared volume in the
        GlusterFS tests)."""
        return self.top

    def start(self, n, door_end, env=None, stderr=subprocess.DEVNULL):
        """The door for node n with the caller on `door_end` (its stdin and stdout)."""
        root = self.root(n)
        return subprocess.Popen([VORLA_BIN, "LOAD.CFG", "C:\\PCB\\NODE%d" % n],
                                cwd=os.path.join(root, "door"), stdin=door_end, stdout=door_end,
                                stderr=stderr, env=self.env(n, {"DUN_DRIVE_C": root, **(env or {})}),
                                start_new_session=True)


def log_entries(data):
    """A caller log's entries, each checked to be whole: 62 characters and CR LF."""
    assert len(data) % RECORD == 0, "a torn caller log of %d bytes" % len(data)
    entries = [data[i:i + RECORD] for i in range(0, len(data), RECORD)]
    for e in entries:
        assert e.endswith(b"\r\n") and b"\r" not in e[:-2] and b"\n" not in e[:-2], e
    return [e[:-2].decode("cp437").rstrip() for e in entries]


class Caller:
    """The caller's end of a socket: sends, and reads up to a text."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.closed = False

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("cp437")
        self.sock.sendall(data)

    def _fill(self, timeout):
        if self.closed:
            return False
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = self.sock.recv(1 << 16)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.buffer += chunk
        return True

    def read_until(self, *texts, timeout=30.0):
        """What came up to and including the first of `texts` to arrive."""
        wanted = [t.encode("cp437") if isinstance(t, str) else t for t in texts]
        deadline = time.monotonic() + timeout
        while True:
            found = [(self.buffer.find(t), t) for t in wanted if self.buffer.find(t) >= 0]
            if found:
                at, t = min(found)
                got, self.buffer = self.buffer[:at + len(t)], self.buffer[at + len(t):]
                return got
            left = deadline - time.monotonic()
            if left <= 0 or self.closed:
                raise AssertionError("%r did not come (%s); the last bytes: %r" % (
                    texts, "line closed" if self.closed else "timed out", self.buffer[-600:]))
            self._fill(min(left, 0.5))

    def read_to_end(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        while not self.closed and time.monotonic() < deadline:
            self._fill(0.2)
        got, self.buffer = self.buffer, b""
        return got


def socket_caller(test):
    """A socket pair: the caller's end (a Caller) and the door's end."""
    caller, door = socket.socketpair()
    test.addCleanup(caller.close)
    return Caller(caller), door


def to_menu(caller):
    """Past the welcome screen and the introduction (their pauses, when a caller gets them)
    to the menu's prompt."""
    while True:
        got = caller.read_until("Press (Enter) to continue:", "Command? ")
        if got.endswith(b"Command? "):
            return got
        caller.send("\r")


def peak_memory_kib(pid):
    """The process's peak resident memory (VmHWM) in KiB, or None once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def finish(test, proc, timeout=30):
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        test.fail("the door did not end within %s s" % timeout)
