# SPDX-License-Identifier: MIT
"""The C command: a caller connects from the door to a board of the picked list and comes back.

Every board is a listener of the test's own on 127.0.0.1: one that negotiates telnet first and
echoes until it reads "bye", one that sends every byte value and records what it gets, one that
floods, and a port nobody listens on. Each ending of the relay is driven as a caller would: Ctrl-]
twice, the board closing, a refused connection, the keyboard time-out (faked clock), the caller
hanging up mid-relay (files written, the board's connection closed) and a caller who stops
reading while the board floods (the node is not held)."""
import os
import socket
import threading
import time
import unittest

import subprocess

from remote_harness import (System, finish, offline_form, pick_first_list, socket_caller, start_door,
                            to_menu)
from local_door import LocalDoor
from telnet_caller import TelnetCaller
from vorla_harness import faketime_env, free_port, listening, plain

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, TTYPE, NAWS = 0, 1, 3, 24, 31

GATEWAY_CONFIG = "INTERRUPT\nport = stdio\ngateway = on\n"


class Board:
    """A listener on 127.0.0.1 that serves one connection with `serve(conn, board)` in a thread;
    what it received is kept in `got`, and `closed` is set once the door's side has gone."""

    def __init__(self, test, serve):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.got = b""
        self.closed = threading.Event()
        self.serve = serve
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        test.addCleanup(self.sock.close)

    def _run(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        with conn:
            try:
                self.serve(conn, self)
                while conn.recv(65536):  # the door's end closing is what ends the board
                    pass
            except OSError:
                pass
        self.closed.set()

    def read_until(self, conn, text, timeout=10):
        deadline = time.monotonic() + timeout
        while text not in self.got:
            conn.settimeout(max(deadline - time.monotonic(), 0.01))
            chunk = conn.recv(65536)
            if not chunk:
                raise OSError("closed")
            self.got += chunk


def without_telnet(data):
    """The data bytes of a piece from the door: option answers taken out, IAC IAC as one 255."""
    out, i = bytearray(), 0
    while i < len(data):
        if data[i] == IAC and i + 1 < len(data) and data[i + 1] in (WILL, WONT, DO, DONT):
            i += 3
        elif data[i] == IAC and i + 1 < len(data) and data[i + 1] == SB:
            end = data.find(bytes([IAC, SE]), i)
            i = len(data) if end < 0 else end + 2
        elif data[i] == IAC and i + 1 < len(data) and data[i + 1] == IAC:
            out.append(IAC)
            i += 2
        else:
            out.append(data[i])
            i += 1
    return bytes(out)


def echo_board(conn, board):
    """Asks for options first (terminal type, window size, an unknown one; offers echo and
    no go-aheads and asks for binary), then greets and echoes until "bye", when it hangs up."""
    conn.sendall(bytes([IAC, DO, TTYPE, IAC, DO, NAWS, IAC, WILL, ECHO, IAC, WILL, SGA,
                        IAC, DO, BINARY, IAC, WILL, 39, IAC, SB, TTYPE, 1, IAC, SE]))
    conn.sendall(b"\r\nWelcome to the Echo Board\r\n")
    while b"bye" not in without_telnet(board.got):
        conn.settimeout(60)
        chunk = conn.recv(4096)
        if not chunk:
            return
        board.got += chunk
        conn.sendall(without_telnet(chunk))
    conn.shutdown(socket.SHUT_RDWR)


def board_list(system, boards):
    """A dialable list of the test's own, picked as list 1: name, address and port fields."""
    lines = [b"Board Name           Address             Port", b"-" * 46]
    for name, address, port in boards:
        lines.append(b"%-20s %-19s %-5s" % (name.encode(), address.encode(), str(port).encode()))
    with open(system.path("door/BOARDS.TXT"), "wb") as f:
        f.write(b"\r\n".join(lines) + b"\r\n")
    with open(system.path("door/BOARDS.DEF"), "wb") as f:
        f.write(b"BOARDS.TXT\r\n1 1\r\n1 2\r\nBoard_Name 1 20 C NAME\r\n"
                b"Address 22 40 C ADDRESS\r\nPort 42 46 N PORT\r\n")
    with open(system.path("door/VORLA.LST"), "wb") as f:
        f.write(b"Boards_to_try BOARDS.DEF\r\n")


def at_menu(test, boards, config=GATEWAY_CONFIG, env=None, login=None):
    system = System(test, config=config, login=login)
    board_list(system, boards)
    caller, door_end = socket_caller(test)
    proc = start_door(test, system, door_end, door_end, env=env)
    door_end.close()
    to_menu(caller)
    pick_first_list(caller)
    return system, caller, proc


def connect(caller, name, port):
    caller.send("c\r")
    caller.read_until("Enter the board's name, or part of it (")
    caller.send(name + "\r")
    caller.read_until("? (Y)es, (N)o, (Enter)=Yes?")
    caller.send("\r")
    caller.read_until("Connecting to %s at 127.0.0.1:%d; Ctrl-] twice brings you back here." % (
        name if name != "echo" else "Echo Board", port))


def goodbye(test, caller, proc, before=""):
    """`before` (the Enter of a pause, say), then Goodbye at the menu: the door must end with 0."""
    caller.send(before + "g\r")
    caller.read_to_end()
    test.assertEqual(finish(test, proc), 0)


def log_text(system):
    return "\n".join(system.caller_log())


class LocalSysop:
    """A sample copy's paths for board_list, given the LOCAL door's directory."""

    def __init__(self, door_dir):
        self.top = os.path.dirname(door_dir)

    def path(self, name):
        return os.path.join(self.top, name)


class Gateway(unittest.TestCase):
    def test_in_local_mode_the_sysop_s_keys_go_to_the_board(self):
        board = Board(self, echo_board)
        door = LocalDoor(self, env={"DUN_GATEWAY": "on"},
                         prepare=lambda d: board_list(LocalSysop(d), [("Echo Board", "127.0.0.1", board.port)]))
        for prompt, keys in (("Press (Enter) to continue:", "\r"), ("Press (Enter) to continue:", "\r"),
                             ("Command?", "p\r"), ("(Enter)=1", "\r"), ("Command?", "c\r"),
                             ("part of it (", "echo\r"), ("(Enter)=Yes?", "\r")):
            door.wait_for(prompt)
            door.type(keys)
        door.wait_text("Welcome to the Echo Board")
        door.type("typed at the console")
        deadline = time.monotonic() + 10
        while b"typed at the console" not in without_telnet(board.got) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn(b"typed at the console", without_telnet(board.got))
        door.wait_text("typed at the console")  # the board's echo on the sysop's screen
        door.type("\x1d\x1d")
        door.wait_text("Back in the Vorla door.")
        self.assertTrue(board.closed.wait(5))
        door.wait_for("Press (Enter) to continue:")
        door.type("\r")
        door.wait_for("Command?")
        door.type("g\r")
        self.assertEqual(door.wait_exit(), 0)


    def test_ctrl_bracket_twice_brings_the_caller_back_and_options_are_refused(self):
        board = Board(self, echo_board)
        system, caller, proc = at_menu(self, [("Echo Board", "127.0.0.1", board.port)])
        connect(caller, "echo", board.port)
        caller.read_until("Welcome to the Echo Board")
        caller.send("hello")
        caller.read_until("hello")
        caller.send("\x1d\x1d")
        caller.read_until("Back in the Vorla door.")
        caller.read_until("Press (Enter) to continue:")
        self.assertTrue(board.closed.wait(5), "the board's connection is closed")
        # Window size and option 39 refused; echo, go-aheads and binary agreed; the terminal type
        # of a caller with ANSI graphics told.
        for answer in (bytes([IAC, WILL, TTYPE]), bytes([IAC, SB, TTYPE, 0]) + b"ANSI" + bytes([IAC, SE]),
                       bytes([IAC, WONT, NAWS]), bytes([IAC, DO, ECHO]),
                       bytes([IAC, DO, SGA]), bytes([IAC, WILL, BINARY]), bytes([IAC, DONT, 39])):
            self.assertIn(answer, board.got)
        self.assertIn(b"hello", board.got)
        self.assertNotIn(b"\x1d", board.got, "the two Ctrl-] stay with the door")
        caller.send("\r")
        caller.read_until("Command? ")
        goodbye(self, caller, proc)
        log = log_text(system)
        self.assertIn("Connected to Echo Board (127.0.0.1:%d)" % board.port, log)
        self.assertIn("Back from Echo Board after 0 minutes", log)

    @unittest.skipUnless(socket.has_ipv6, "no IPv6 here")
    def test_a_board_on_an_ipv6_address(self):
        try:
            listener = socket.socket(socket.AF_INET6)
            listener.bind(("::1", 0))
        except OSError as e:
            self.skipTest("no IPv6 loopback: %s" % e)
        listener.listen(1)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        system, caller, proc = at_menu(self, [("Six Board", "::1", port)])
        caller.send("c\r")
        caller.read_until("part of it (")
        caller.send("six\r")
        caller.read_until("(Enter)=Yes?")
        caller.send("\r")
        caller.read_until("Connecting to Six Board at [::1]:%d;" % port)
        conn, _ = listener.accept()
        with conn:
            conn.sendall(b"IPv6 board here\r\n")
            caller.read_until("IPv6 board here")
        caller.read_until("Six Board closed the connection.")
        goodbye(self, caller, proc, "\r")

    def test_the_board_closing_ends_the_relay(self):
        board = Board(self, echo_board)
        system, caller, proc = at_menu(self, [("Echo Board", "127.0.0.1", board.port)])
        connect(caller, "echo", board.port)
        caller.read_until("Welcome to the Echo Board")
        caller.send("bye\r")
        caller.read_until("Echo Board closed the connection.")
        caller.read_until("Press (Enter) to continue:")
        goodbye(self, caller, proc, "\r")

    def test_a_refused_connection_and_the_name_questions(self):
        dead = free_port()
        boards = [("Dead Board", "127.0.0.1", dead)] + [
            ("Twin %d" % i, "127.0.0.1", dead) for i in range(1, 11)]
        system, caller, proc = at_menu(self, boards)
        caller.send("c\r")
        caller.read_until("part of it (")
        caller.send("dead\r")
        caller.read_until("Connect to Dead Board? (Y)es, (N)o, (Enter)=Yes?")
        caller.send("\r")
        caller.read_until("Could not connect to Dead Board: connection refused.")
        caller.read_until("Press (Enter) to continue:")
        caller.send("\r")
        caller.read_until("Command? ")
        for typed, answer in (("nobody", "No board on this list has that name."),
                              ("twin", "More than 9 boards match; give more of the name.")):
            caller.send("c\r")
            caller.read_until("part of it (")
            caller.send(typed + "\r")
            caller.read_until(answer)
            caller.read_until("Press (Enter) to continue:")
            caller.send("\r")
            caller.read_until("Command? ")
        caller.send("c\r")
        caller.read_until("part of it (")
        caller.send("twin 1\r")  # Twin 1 and Twin 10
        shown = plain(caller.read_until("Which board, (Enter)=none? ").decode("cp437"))
        self.assertIn("1. Twin 1 (127.0.0.1:%d)\r\n2. Twin 10 (127.0.0.1:%d)" % (dead, dead), shown)
        caller.send("\r")
        caller.read_until("Press (Enter) to continue:")
        goodbye(self, caller, proc, "\r")
        self.assertNotIn("Connected to", log_text(system))

    def test_every_byte_passes_both_ways(self):
        every = bytes(range(256))
        to_board = bytes(b for b in range(256) if b != 0x1D)

        def binary_board(conn, board):
            conn.sendall(bytes([IAC, DO, BINARY, IAC, WILL, BINARY]))
            conn.sendall(b"START" + every.replace(bytes([IAC]), bytes([IAC, IAC])) + b"END")
            board.read_until(conn, to_board, timeout=10)

        board = Board(self, binary_board)
        system, caller, proc = at_menu(self, [("Binary Board", "127.0.0.1", board.port)])
        connect(caller, "Binary Board", board.port)
        got = caller.read_until(b"END")
        self.assertIn(b"START" + every + b"END", got)
        caller.send(to_board)
        deadline = time.monotonic() + 10
        while to_board not in board.got and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn(to_board, board.got, "Ctrl-S, Ctrl-K, CR, 227 and 255 reach the board as sent")
        caller.send("\x1d\x1d")
        caller.read_until("Back in the Vorla door.")
        goodbye(self, caller, proc, "\r")

    def test_a_telnet_caller_s_bytes_pass_the_door_s_codec_unchanged(self):
        """A caller on telnet: what the caller's client sends (255 doubled on the wire, a CR with a
        NUL after it) reaches the board as the caller meant it, and the board's 255 reaches the
        caller doubled on the wire."""
        sent = b"\xff\r\x00\r\nend"

        def board_serve(conn, board):
            conn.sendall(bytes([IAC, DO, BINARY, IAC, WILL, BINARY]))
            conn.sendall(b"READY" + bytes([IAC, IAC]) + b"GO")
            board.read_until(conn, b"end", timeout=10)

        board = Board(self, board_serve)
        port = free_port()
        system = System(self, config="INTERRUPT\nport = listen:127.0.0.1:%d\ngateway = on\n" % port)
        board_list(system, [("Telnet Board", "127.0.0.1", board.port)])
        proc = start_door(self, system, subprocess.DEVNULL, subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while not listening(port) and time.monotonic() < deadline:
            time.sleep(0.02)
        caller = TelnetCaller(self, port)
        to_menu(caller)
        pick_first_list(caller)
        connect(caller, "Telnet Board", board.port)
        caller.read_until(b"READY\xffGO")
        caller.send(sent)  # the client doubles the 255 on the wire
        deadline = time.monotonic() + 10
        while b"end" not in without_telnet(board.got) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn(sent, without_telnet(board.got))
        caller.send("\x1d\x1d")
        caller.read_until("Back in the Vorla door.")
        caller.send("\rg\r")
        self.assertEqual(finish(self, proc), 0)

    def test_a_caller_who_hangs_up_mid_relay_ends_the_call_with_its_files_written(self):
        board = Board(self, echo_board)
        system, caller, proc = at_menu(self, [("Echo Board", "127.0.0.1", board.port)])
        connect(caller, "echo", board.port)
        caller.read_until("Welcome to the Echo Board")
        caller.sock.close()
        self.assertEqual(finish(self, proc), 0)
        self.assertTrue(board.closed.wait(5), "the board's connection is closed")
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), offline_form(system.pcbsys_before))
        log = log_text(system)
        self.assertIn("Back from Echo Board", log)
        self.assertIn("Off Abnormally", log)

    def test_the_keyboard_time_out_ends_a_relay(self):
        board = Board(self, echo_board)
        # The sample's keyboard time-out is 5 minutes: 5 s at sixty times speed.
        system, caller, proc = at_menu(self, [("Echo Board", "127.0.0.1", board.port)],
                                       env=faketime_env("@2024-03-05 14:02:00 x60"), login="14:00")
        connect(caller, "echo", board.port)
        caller.read_until("Welcome to the Echo Board")
        start = time.monotonic()
        self.assertEqual(finish(self, proc, timeout=30), 0)
        self.assertLess(time.monotonic() - start, 20)
        self.assertIn("Keyboard Time Expired!", log_text(system))
        self.assertTrue(board.closed.wait(5))

    def test_the_time_limit_ends_a_relay(self):
        board = Board(self, echo_board)
        # Six minutes allowed from 14:00, the call faked from 14:02 at sixty times speed: the
        # time runs out about four seconds in, before the keyboard time-out (five minutes after
        # the last key) would come.
        system = System(self, config=GATEWAY_CONFIG, login="14:00", allowed=6)
        board_list(system, [("Echo Board", "127.0.0.1", board.port)])
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end, env=faketime_env("@2024-03-05 14:02:00 x60"))
        door_end.close()
        to_menu(caller)
        pick_first_list(caller)
        connect(caller, "echo", board.port)
        caller.read_until("Welcome to the Echo Board")
        caller.send("x")
        caller.read_until("Time Limit Exceeded!", timeout=20)
        self.assertEqual(finish(self, proc, timeout=20), 0)
        log = log_text(system)
        self.assertIn("Time Limit Exceeded!", log)
        self.assertNotIn("Keyboard Time Expired!", log)
        self.assertIn("Back from Echo Board", log)
        self.assertTrue(board.closed.wait(5))

    def test_a_caller_who_stops_reading_while_the_board_floods_does_not_hold_the_node(self):
        def flood(conn, board):
            line = b"The flood goes on and on and on, line after line after line.\r\n" * 64
            conn.settimeout(60)
            try:
                while True:
                    conn.sendall(line)
            except OSError:
                pass

        board = Board(self, flood)
        system, caller, proc = at_menu(self, [("Flood Board", "127.0.0.1", board.port)],
                                       config=GATEWAY_CONFIG + "send_stall = 2\n")
        connect(caller, "Flood Board", board.port)
        caller.read_until("The flood goes on")
        start = time.monotonic()  # the caller reads nothing more
        self.assertEqual(finish(self, proc, timeout=30), 0)
        self.assertLess(time.monotonic() - start, 15)
        self.assertTrue(board.closed.wait(5), "the board's connection is closed")
        self.assertIn("Carrier Lost", log_text(system))

    def test_with_the_gateway_off_c_selects_nothing_and_ports_outside_the_list_are_refused(self):
        board = Board(self, echo_board)
        system, caller, proc = at_menu(self, [("Echo Board", "127.0.0.1", board.port)],
                                       config="INTERRUPT\nport = stdio\n")
        caller.send("c\r")
        caller.read_until("Command? ")
        goodbye(self, caller, proc)

        system, caller, proc = at_menu(self, [("Echo Board", "127.0.0.1", board.port)],
                                       config=GATEWAY_CONFIG + "gateway_ports = 23,2323\n")
        caller.send("c\r")
        caller.read_until("part of it (")
        caller.send("echo\r")
        caller.read_until("(Enter)=Yes?")
        caller.send("\r")
        caller.read_until("Could not connect to Echo Board: port %d is not one this door connects to."
                          % board.port)
        goodbye(self, caller, proc, "\r")
        self.assertFalse(board.closed.is_set())
        self.assertEqual(board.got, b"", "nothing reached the board")


if __name__ == "__main__":
    unittest.main()
