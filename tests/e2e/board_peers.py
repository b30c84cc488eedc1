# SPDX-License-Identifier: MIT
"""Boards for `vorla-list probe` to try, all on 127.0.0.1: a listener per board that greets
each connection its own way (telnet negotiation first, then a banner; a banner after a pause;
an SSH identification; nothing at all), one whose backlog is full so connections get no answer,
and a port nothing listens on. Each listener records what the probe sent it and how many
connections it held at once."""
import selectors
import socket
import threading
import time

from vorla_harness import free_port

IAC, DONT, DO, WONT, WILL = 255, 254, 253, 252, 251


class Board:
    """One listener; `greet(conn)` runs on its own thread for each connection."""

    def __init__(self, greet=None, backlog=64):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(backlog)
        self.port = self.sock.getsockname()[1]
        self.greet = greet
        self.received = []

    def serve_one(self, conn):
        try:
            if self.greet:
                self.greet(self, conn)
            else:
                conn.settimeout(30)
                while conn.recv(4096):
                    pass
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.sock.close()


def negotiating(banner):
    """A board that asks for terminal type and window size and offers echo, and sends its banner
    only once all three are answered."""
    asks = bytes([IAC, DO, 24, IAC, WILL, 1, IAC, DO, 31])

    def greet(board, conn):
        conn.sendall(asks)
        conn.settimeout(5)
        got = b""
        while len(got) < 9:
            more = conn.recv(64)
            if not more:
                break
            got += more
        board.received.append(got)
        if got == bytes([IAC, WONT, 24, IAC, DONT, 1, IAC, WONT, 31]):
            conn.sendall(banner)
        time.sleep(0.3)
    return greet


def after(seconds, banner):
    """A board that sends its banner after a pause."""
    def greet(board, conn):
        time.sleep(seconds)
        conn.sendall(banner)
        time.sleep(0.3)
    return greet


class Peers:
    """Every board of a test, served by one thread; closed with close()."""

    def __init__(self):
        self.boards = []
        self.selector = selectors.DefaultSelector()
        self.open_now = 0
        self.most_open = 0
        self.lock = threading.Lock()
        self.fillers = []
        self.running = True
        self.thread = None

    def add(self, greet=None):
        b = Board(greet)
        self.boards.append(b)
        self.selector.register(b.sock, selectors.EVENT_READ, b)
        return b

    def full(self):
        """A listener whose backlog is taken: a connection to it gets no answer."""
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(0)
        port = s.getsockname()[1]
        for _ in range(3):
            c = socket.socket()
            c.setblocking(False)
            try:
                c.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            self.fillers.append(c)
        self.fillers.append(s)
        return port

    @staticmethod
    def refusing():
        return free_port()

    def start(self):
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()
        return self

    def loop(self):
        while self.running:
            for key, _ in self.selector.select(0.1):
                board = key.data
                if isinstance(board, Board):
                    try:
                        conn, _ = board.sock.accept()
                    except OSError:
                        continue
                    with self.lock:
                        self.open_now += 1
                        self.most_open = max(self.most_open, self.open_now)
                    if board.greet:
                        threading.Thread(target=self.greeted, args=(board, conn), daemon=True).start()
                    else:
                        self.selector.register(conn, selectors.EVENT_READ, "silent")
                else:
                    try:
                        data = key.fileobj.recv(4096)
                    except OSError:
                        data = b""
                    if not data:
                        self.selector.unregister(key.fileobj)
                        key.fileobj.close()
                        with self.lock:
                            self.open_now -= 1

    def greeted(self, board, conn):
        board.serve_one(conn)
        with self.lock:
            self.open_now -= 1

    def close(self):
        self.running = False
        if self.thread:
            self.thread.join()
        for b in self.boards:
            b.close()
        for s in self.fillers:
            s.close()
