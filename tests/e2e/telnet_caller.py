# SPDX-License-Identifier: MIT
"""A telnet caller written for the tests, apart from the door's own codec: it connects over TCP,
answers the door's negotiation (binary both ways, the door echoing, no go-aheads), takes IAC IAC
as one 255 and drops every other command, and doubles each 255 it sends. It can hand the
connection to a receiving program (lrzsz's rz, rb or rx) over a socket pair, decoding what the
door sends on the way in and doubling 255 on the way out, as a telnet client with a built-in
file transfer does."""
import select
import socket
import subprocess
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA = 0, 1, 3


class TelnetCaller:
    def __init__(self, test, port, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
        self.sock.settimeout(None)
        test.addCleanup(self.sock.close)
        self.raw = bytearray()   # every byte that came over the wire
        self.data = bytearray()  # decoded door bytes not handed out yet
        self.commands = []       # the commands the door sent, as (verb, option)
        self.state = "data"
        self.verb = 0
        self.closed = False

    # -- the wire ----------------------------------------------------------------------------
    def _answer(self, verb, option):
        self.commands.append((verb, option))
        if verb == WILL:
            reply = DO if option in (BINARY, ECHO, SGA) else DONT
        elif verb == DO:
            reply = WILL if option in (BINARY, SGA) else WONT
        else:
            return
        self.sock.sendall(bytes([IAC, reply, option]))

    def _decode(self, chunk, out):
        for b in chunk:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    out.append(b)
            elif self.state == "iac":
                if b == IAC:
                    out.append(IAC)
                    self.state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    self.verb, self.state = b, "option"
                elif b == SB:
                    self.state = "sb"
                else:
                    self.commands.append((b, None))
                    self.state = "data"
            elif self.state == "option":
                self._answer(self.verb, b)
                self.state = "data"
            elif self.state == "sb":
                if b == IAC:
                    self.state = "sb-iac"
            elif self.state == "sb-iac":
                self.state = "data" if b == SE else "sb"

    def _receive(self, timeout):
        """Reads what has come within timeout seconds into the decoded bytes; False at the end."""
        if self.closed:
            return False
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return True
        chunk = self.sock.recv(65536)
        if not chunk:
            self.closed = True
            return False
        self.raw += chunk
        self._decode(chunk, self.data)
        return True

    # -- as a caller -------------------------------------------------------------------------
    def send(self, text):
        if isinstance(text, str):
            text = text.encode("cp437")
        self.sock.sendall(text.replace(b"\xff", b"\xff\xff"))

    def read_until(self, text, timeout=10.0):
        """The decoded bytes up to and including `text`; later ones stay for the next read."""
        if isinstance(text, str):
            text = text.encode("cp437")
        deadline = time.monotonic() + timeout
        while text not in self.data:
            left = deadline - time.monotonic()
            if left <= 0 or not self._receive(min(left, 0.2)):
                raise AssertionError("%r did not come (%s); the last bytes: %r" % (
                    text, "closed" if self.closed else "timed out", bytes(self.data[-600:])))
        end = self.data.index(text) + len(text)
        got = bytes(self.data[:end])
        del self.data[:end]
        return got

    def read_to_end(self, timeout=10.0):
        """The decoded bytes until the door closes the connection (or the time-out)."""
        deadline = time.monotonic() + timeout
        while not self.closed and time.monotonic() < deadline:
            self._receive(min(deadline - time.monotonic(), 0.2))
        got = bytes(self.data)
        self.data.clear()
        return got

    def receive_with(self, argv, cwd, last=None, timeout=60.0):
        """Runs a receiving program on the connection until it ends: what the door sends is
        decoded and fed to it, what it writes goes out with 255 doubled. With `last`, the door's
        bytes after the first `last` (the protocol's final bytes) are kept for read_until rather
        than fed to a program that may read past its own end; bytes it did not take are kept
        too. Returns its exit code and the wire bytes that came meanwhile."""
        mine, its = socket.socketpair()
        proc = subprocess.Popen(argv, cwd=cwd, stdin=its, stdout=its,
                                stderr=subprocess.DEVNULL)
        its.close()
        mine.setblocking(False)
        wire_start = len(self.raw)
        to_program, to_door = bytearray(self.data), bytearray()
        self.data.clear()
        deadline = time.monotonic() + timeout
        program_open = True
        stream = bytearray(to_program)  # everything meant for the program, to find `last` in
        held = False
        try:
            while proc.poll() is None and time.monotonic() < deadline:
                if last and not held and last in stream:
                    after = len(stream) - (stream.index(last) + len(last))
                    if after:
                        self.data += to_program[-after:]
                        del to_program[-after:]
                    held = True
                reads = [mine] + ([self.sock] if not (self.closed or held) else [])
                writes = ([mine] if to_program else []) + ([self.sock] if to_door else [])
                readable, writable, _ = select.select(reads, writes, [], 0.05)
                if self.sock in readable:
                    chunk = self.sock.recv(65536)
                    if chunk:
                        self.raw += chunk
                        start = len(to_program)
                        self._decode(chunk, to_program)
                        stream += to_program[start:]
                    else:
                        self.closed = True
                if mine in readable and program_open:
                    try:
                        chunk = mine.recv(65536)
                    except BlockingIOError:
                        chunk = None
                    except ConnectionResetError:  # the program ended with input unread
                        chunk = b""
                    if chunk == b"":
                        program_open = False
                    elif chunk:
                        to_door += chunk.replace(b"\xff", b"\xff\xff")
                if mine in writable and to_program:
                    try:
                        del to_program[:mine.send(to_program)]
                    except (BlockingIOError, BrokenPipeError, ConnectionResetError):
                        pass
                if self.sock in writable and to_door:
                    del to_door[:self.sock.send(to_door)]
            if proc.poll() is None:
                proc.kill()
            code = proc.wait()
            # What the program wrote last still goes to the door.
            while True:
                try:
                    chunk = mine.recv(65536)
                except (BlockingIOError, ConnectionResetError):
                    break
                if not chunk:
                    break
                to_door += chunk.replace(b"\xff", b"\xff\xff")
            if to_door:
                self.sock.sendall(to_door)
            self.data[:0] = to_program  # what the program never took is the door's next text
        finally:
            mine.close()
        return code, bytes(self.raw[wire_start:])
