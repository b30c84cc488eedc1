# SPDX-License-Identifier: MIT
"""docs/hosts.md followed as written. Its set-up commands run on a scratch root (the paths
/bbs and /usr moved into it), from the source tree and from the installed package's files
(`cmake --install` of the build tree, whose files the package holds); each host's own door
command is taken from its configuration snippet, filled in as that host fills it, and started
on the line that host hands over, with the drop files real hosts wrote (tests/fixtures/hosts).
A whole call each: menu, search, a ZMODEM download to lrzsz's rz, Goodbye. WWIV's pty pump and
ENiGMA turn the door's LF into CR LF; so does the pump here. Then the telnet recipes, two
callers at once and a third after them, each on a fresh node."""
import json
import os
import re
import select
import shlex
import shutil
import socket
import subprocess
import threading
import time
import unittest

from remote_harness import Caller, finish, stop, to_menu
from telnet_caller import TelnetCaller
from test_host_recipes import download
from vorla_harness import BUILD_DIR, SOURCE_DIR, free_port, scratch_dir

DOC = os.path.join(SOURCE_DIR, "docs", "hosts.md")
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures", "hosts")


def recipes():
    """{name: the block under its `<!-- recipe: name -->` mark}."""
    with open(DOC) as f:
        text = f.read()
    found = re.findall(r"<!-- recipe: ([^>]+?) -->\n```[a-z]*\n(.*?)```", text, re.S)
    return dict(found)


BOOK = recipes()


def field(block, name):
    """The value of a `Name : value` or `Name   value` line of a host's configuration block."""
    m = re.search(r"^%s\s*:?\s+(.*?)\s*$" % re.escape(name), block, re.M)
    assert m, "%r has no %s line" % (block, name)
    return m.group(1)


class Root:
    """A scratch root holding the door's programs as one of the two set-ups installs them, and
    /bbs after the set-up block has run."""

    def __init__(self, test, layout):
        self.top = scratch_dir("vorla-hosts-")
        test.addCleanup(shutil.rmtree, self.top, True)
        self.layout = layout
        prefix = "/usr" if layout == "package" else "/usr/local"
        self.bin = self.path(prefix + "/bin")
        # What the sysop runs as root to put the programs in place: the same install rules the
        # package is built from, into the scratch root.
        self.installs = {
            "sudo apt-get install ./vorla_1.10-1_amd64.deb": prefix,
            "sudo cmake --install build/plain": prefix,
        }
        os.makedirs(self.path("/bbs"))
        self.env = dict(os.environ, PATH=self.bin + ":/usr/bin:/bin", DUN_CONSOLE="none",
                        TERM="xterm")
        for name in ("VORLA", "VORLA_HOME", "DUN_DRIVE_C", "COMSPEC"):
            self.env.pop(name, None)
        self.run_block(test, BOOK["setup " + layout])
        self.door = self.path("/bbs/vorla/door")

    def path(self, absolute):
        return self.top + absolute

    def moved(self, arg):
        """An argument with the documents' absolute paths moved into the scratch root."""
        for place in ("/bbs/", "/usr/", "/mystic/", "/etc/"):
            arg = re.sub(r"(^|[=:,])" + re.escape(place), lambda m: m.group(1) + self.top + place,
                         arg)
        return arg

    def run_block(self, test, block):
        import grp
        import pwd
        user = pwd.getpwuid(os.getuid()).pw_name
        group = grp.getgrgid(os.getgid()).gr_name
        for line in filter(None, (l.strip() for l in block.splitlines())):
            if line in self.installs:
                prefix = self.path(self.installs[line])
                subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True,
                               capture_output=True)
                continue
            argv = [self.moved(a) for a in shlex.split(line, comments=True)]
            # As the sysop: root's steps run as this test's user, and the door's user and group
            # (bbs) are this test's.
            if argv[0] == "sudo":
                argv = argv[1:]
            if argv[0] in ("chown", "chgrp"):
                argv = [a.replace("bbs:bbs", "%s:%s" % (user, group)) if a == "bbs:bbs" else
                        (group if a == "bbs" else a) for a in argv]
            done = subprocess.run(argv, cwd=SOURCE_DIR, env=self.env, capture_output=True)
            test.assertEqual(done.returncode, 0, "%s: %r" % (line, done.stderr))

    def caller_log(self):
        with open(os.path.join(self.door, "CALLER"), "rb") as f:
            return f.read().decode("cp437")

    def users(self):
        with open(os.path.join(self.door, "USERS"), "rb") as f:
            data = f.read()
        return [data[i:i + 400] for i in range(0, len(data), 400)]


class Pump(threading.Thread):
    """Carries bytes between the door's end of a line and the caller's, as a host does; with
    `crlf` every LF from the door reaches the caller as CR LF. Either end closing closes the
    other."""

    def __init__(self, door_fd, caller_fd, crlf):
        super().__init__(daemon=True)
        self.door_fd, self.caller_fd, self.crlf = door_fd, caller_fd, crlf
        self.start()

    def run(self):
        ends = [self.door_fd, self.caller_fd]
        try:
            while True:
                readable, _, _ = select.select(ends, [], [], 0.2)
                for fd in readable:
                    try:
                        data = os.read(fd, 65536)
                    except OSError:
                        data = b""
                    if not data:
                        return
                    if fd == self.door_fd:
                        if self.crlf:
                            data = data.replace(b"\n", b"\r\n")
                        os.write(self.caller_fd, data)
                    else:
                        os.write(self.door_fd, data)
        except OSError:
            pass
        finally:
            for fd in ends:
                try:
                    os.close(fd)
                except OSError:
                    pass


class Host:
    """How one host starts the door command and hands the caller over."""

    def __init__(self, test, root):
        self.test, self.root = test, root

    def node_dir(self, name, fixture, files):
        where = root_path = self.root.path(name)
        os.makedirs(root_path)
        for f in files:
            shutil.copy(os.path.join(FIXTURES, fixture, f), where)
            os.chmod(os.path.join(where, f), 0o644)
        return where

    def start(self, argv, **kw):
        proc = subprocess.Popen(argv, env=self.root.env, stderr=subprocess.PIPE,
                                start_new_session=True, **kw)
        self.test.addCleanup(stop, proc)
        return proc

    def caller_pair(self):
        """A socket pair: the caller's end (a Caller) and the host's end of it."""
        mine, host = socket.socketpair()
        self.test.addCleanup(mine.close)
        return Caller(mine.fileno(), mine), host

    def stdio_with_pump(self, argv, crlf):
        """The door on a socket pair as its standard input and output, pumped to the caller."""
        caller, host_end = self.caller_pair()
        door_end, host_door = socket.socketpair()
        proc = self.start(argv, stdin=door_end, stdout=door_end)
        door_end.close()
        Pump(os.dup(host_door.fileno()), os.dup(host_end.fileno()), crlf)
        host_door.close()
        host_end.close()
        return caller, proc

    def connect_back(self, argv_for_port, crlf):
        """The host listening on 127.0.0.1 for the door to connect back, pumping to the caller."""
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.test.addCleanup(listener.close)
        proc = self.start(argv_for_port(listener.getsockname()[1]), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL)
        listener.settimeout(20)
        conn, _ = listener.accept()
        caller, host_end = self.caller_pair()
        Pump(os.dup(conn.fileno()), os.dup(host_end.fileno()), crlf)
        conn.close()
        host_end.close()
        return caller, proc

    def in_pty(self, argv):
        """The door in a pty (stdio and controlling terminal), pumped LF to CR LF."""
        import fcntl
        import termios
        master, slave = os.openpty()

        def take_the_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        proc = self.start(argv, stdin=slave, stdout=slave, preexec_fn=take_the_terminal)
        os.close(slave)
        caller, host_end = self.caller_pair()
        Pump(master, os.dup(host_end.fileno()), True)
        host_end.close()
        return caller, proc


def command(root, line, fill):
    """A host's command line split into words, paths moved into the scratch root, each macro
    replaced as `fill` says (as the host fills it in)."""
    return [re.sub(r"%[A-Za-z0-9]|\{[A-Za-z]+\}", lambda m: fill[m.group(0)], root.moved(w))
            for w in shlex.split(line)]


def enigma_argv(block, fill):
    cmd = re.search(r"^\s*cmd:\s*(\S+)\s*$", block, re.M)
    args = re.search(r"^\s*args:\s*(\[.*\])\s*$", block, re.M)
    return cmd, [re.sub(r"\{[A-Za-z]+\}", lambda m: fill.get(m.group(0), m.group(0)), a)
                 for a in json.loads(args.group(1))]


class HostBook:
    layout = None

    def setUp(self):
        self.root = Root(self, self.layout)
        self.host = Host(self, self.root)

    def escaped_zmodem(self):
        self.root.run_block(self, BOOK["escaped zmodem"])
        with open(os.path.join(self.root.door, "ZSEND.BAT")) as f:
            self.assertIn("sz -e", f.read())

    def whole_call(self, caller, proc, name, left, security):
        menu = to_menu(caller)
        self.assertIn(b"Vorla Main Menu", caller.received)
        self.assertIn(left.encode(), menu)
        download(self, self.root.door, caller)
        caller.send("g\r")
        caller.read_to_end()
        code = finish(self, proc)
        self.assertEqual(code, 0, proc.stderr.read())
        self.assertIn("%s Off Automatically" % name, self.root.caller_log())
        users = self.root.users()
        self.assertEqual(len(users), 1)
        self.assertEqual(users[0][:25].rstrip(b" ").decode().upper(), name.upper())
        self.assertEqual(users[0][107], security)

    def test_wwiv_pty_chain_txt(self):
        self.escaped_zmodem()
        node = self.host.node_dir("/bbs/wwiv/e/1/temp", "wwiv-5.9", os.listdir(
            os.path.join(FIXTURES, "wwiv-5.9")))
        line = field(BOOK["wwiv pty chain.txt"], "Filename")
        argv = command(self.root, line, {"%C": os.path.join(node, "CHAIN.TXT")})
        caller, proc = self.host.in_pty(argv)
        self.whole_call(caller, proc, "Nell Tester", "255 left", 255)

    def test_wwiv_pty_door_sys(self):
        self.escaped_zmodem()
        node = self.host.node_dir("/bbs/wwiv/e/1/temp", "wwiv-5.9", os.listdir(
            os.path.join(FIXTURES, "wwiv-5.9")))
        line = field(BOOK["wwiv pty door.sys"], "Filename")
        argv = command(self.root, line, {"%R": os.path.join(node, "DOOR.SYS")})
        caller, proc = self.host.in_pty(argv)
        self.whole_call(caller, proc, "Nell Tester", "254 left", 255)
        with open(os.path.join(node, "DOOR.SYS"), newline="") as f:
            lines = f.read().split("\n")
        self.assertEqual(lines[14], "255")             # security written back
        self.assertIn(int(lines[18]), (253, 254))      # and the minutes left

    def test_wwiv_socket_chain(self):
        node = self.host.node_dir("/bbs/wwiv/e/1/temp", "wwiv-5.9", os.listdir(
            os.path.join(FIXTURES, "wwiv-5.9")))
        line = field(BOOK["wwiv socket door.sys"], "Filename")
        caller, proc = self.host.connect_back(
            lambda port: command(self.root, line, {"%R": os.path.join(node, "DOOR.SYS"), "%Z": str(port)}),
            False)
        self.whole_call(caller, proc, "Nell Tester", "254 left", 255)

    def enigma(self, io, drop, name, left, security):
        self.escaped_zmodem()
        node = self.host.node_dir("/bbs/enigma/drop/node1", "enigma-0.5", [drop])
        cmd, _ = enigma_argv(BOOK["enigma stdio"], {})
        block = BOOK["enigma " + io]
        if io == "stdio":
            _, args = enigma_argv(block, {"{dropFilePath}": os.path.join(node, drop)})
            caller, proc = self.host.stdio_with_pump([self.root.moved(cmd.group(1))] + args, True)
        else:
            def argv(port):
                _, args = enigma_argv(block, {"{dropFilePath}": os.path.join(node, drop),
                                              "{srvPort}": str(port), "{node}": "1"})
                return [self.root.moved(cmd.group(1))] + args
            caller, proc = self.host.connect_back(argv, True)
        self.whole_call(caller, proc, name, left, security)

    def test_enigma_stdio_door32(self):
        self.enigma("stdio", "door32.sys", "Nell Tester", "546 left", 30)

    def test_enigma_socket_door32(self):
        self.enigma("socket", "door32.sys", "Nell Tester", "546 left", 30)

    def test_enigma_socket_dorinfo(self):
        self.enigma("socket", "DORINFO1.DEF", "Nell", "546 left", 30)

    def test_enigma_stdio_door_sys(self):
        self.enigma("stdio", "DOOR.SYS", "Nell Tester", "256 left", 30)

    def test_synchronet(self):
        block = BOOK["synchronet"]
        line = field(block, "Command Line")
        node = self.root.path("/sbbs/node1")
        os.makedirs(node)
        caller, host_end = self.host.caller_pair()
        drop = os.path.join(node, "door32.sys")
        with open(drop, "w", newline="") as f:
            f.write("2\r\n%d\r\n38400\r\nSynchronet 3.20\r\n5\r\nGrace Hopper\r\ngrace\r\n"
                    "50\r\n42\r\n1\r\n1\r\n" % host_end.fileno())
        proc = self.host.start(command(self.root, line, {"%f": drop}), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, pass_fds=(host_end.fileno(),),
                               cwd=self.root.moved(field(block, "Start-up Directory")))
        host_end.close()
        self.whole_call(caller, proc, "Grace Hopper", "42 left", 50)

    def test_mystic(self):
        node = self.root.path("/mystic/temp2")
        os.makedirs(node)
        with open(os.path.join(node, "door32.sys"), "w", newline="") as f:
            # Mystic's own descriptor for the caller, not open in the door: the caller is on
            # standard input and output.
            f.write("2\r\n250\r\n38400\r\nMystic BBS 1.12\r\n3\r\nAda Lovelace\r\nada\r\n"
                    "20\r\n33\r\n1\r\n2\r\n")
        argv = command(self.root, BOOK["mystic"].strip(), {"%3": "2"})
        caller, proc = self.host.stdio_with_pump(argv, False)
        self.whole_call(caller, proc, "Ada Lovelace", "33 left", 20)


class SourceTree(HostBook, unittest.TestCase):
    layout = "source"


class Package(HostBook, unittest.TestCase):
    layout = "package"


def node_free(nodes, number):
    """True when no call holds node `number` of vorla-telnet's node directory."""
    import fcntl
    try:
        fd = os.open(os.path.join(nodes, "vorla-node%d.lock" % number), os.O_RDONLY)
    except FileNotFoundError:
        return True
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False
    finally:
        os.close(fd)


class Telnet(unittest.TestCase):
    """The per-connection telnet recipes: two callers at once on nodes of their own, then a
    third after both have gone, each with a fresh drop file; nothing left behind."""

    def serve(self, name):
        root = Root(self, "package")
        port = free_port()
        argv = [root.moved(a).replace("2323", str(port)) for a in shlex.split(BOOK[name])]
        server = subprocess.Popen(argv, env=root.env, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        self.addCleanup(stop, server)
        return root, port

    def call(self, port):
        caller = TelnetCaller(self, port)
        menu = to_menu(caller)
        return caller, menu

    def goodbye(self, caller):
        caller.send("g\r")
        ending = caller.read_to_end()
        self.assertTrue(caller.closed)
        self.assertIn(b"Minutes Used: ", ending)

    def calls(self, name):
        root, port = self.serve(name)
        first, menu1 = self.call(port)
        second, menu2 = self.call(port)
        self.assertIn(b"Node \x1b[0;1;31m1", menu1)
        self.assertIn(b"Node \x1b[0;1;31m2", menu2)
        self.assertIn(b"60 left", menu2)
        self.goodbye(first)
        self.goodbye(second)
        # The nodes come free as each call's script ends: its directory gone, its lock let go.
        nodes = root.path("/bbs/vorla/nodes")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (node_free(nodes, 1) and node_free(nodes, 2)):
            time.sleep(0.05)
        self.assertTrue(node_free(nodes, 1) and node_free(nodes, 2))
        self.assertEqual(sorted(n for n in os.listdir(nodes) if not n.endswith(".lock")), [])
        third, menu3 = self.call(port)
        self.assertIn(b"Node \x1b[0;1;31m1", menu3)
        self.goodbye(third)
        log = root.caller_log()
        self.assertEqual(log.count("Telnet Guest Off Automatically"), 3, log)
        self.assertEqual(len(root.users()), 1)

    def test_systemd_socket_activate(self):
        self.calls("telnet systemd-socket-activate")

    def test_socat(self):
        self.calls("telnet socat")

    def test_systemd_units(self):
        # systemd itself is not run here: the units are checked by systemd's own verifier and
        # must start the same recipe, one process a connection, the socket on stdin and stdout.
        root = Root(self, "package")
        recipes = root.path("/bbs/vorla/recipes")
        words = shlex.split(BOOK["telnet systemd units"].splitlines()[0])
        units = [os.path.basename(w) for w in words if w.startswith("/bbs/")]
        self.assertEqual(sorted(units), ["vorla-telnet.socket", "vorla-telnet@.service"])
        with open(os.path.join(recipes, "vorla-telnet.socket")) as f:
            socket_unit = f.read()
        with open(os.path.join(recipes, "vorla-telnet@.service")) as f:
            service = f.read()
        self.assertRegex(socket_unit, r"(?m)^Accept=yes$")
        self.assertRegex(socket_unit, r"(?m)^ListenStream=127\.0\.0\.1:2323$")
        self.assertRegex(service, r"(?m)^ExecStart=/bbs/vorla/recipes/vorla-telnet$")
        self.assertRegex(service, r"(?m)^StandardInput=socket$")
        self.assertRegex(BOOK["telnet systemd-socket-activate"],
                         r"--inetd -a .*/bbs/vorla/recipes/vorla-telnet")
        if shutil.which("systemd-analyze"):
            etc = root.path("/etc/systemd/system")
            os.makedirs(etc)
            for unit in units:
                with open(os.path.join(recipes, unit)) as f:
                    text = f.read().replace("/bbs/", root.top + "/bbs/").replace(
                        "User=bbs", "User=root")
                with open(os.path.join(etc, unit), "w") as f:
                    f.write(text)
            done = subprocess.run(["systemd-analyze", "verify", "--man=no",
                                   os.path.join(etc, "vorla-telnet.socket")],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr.strip(), "")


if __name__ == "__main__":
    unittest.main()
