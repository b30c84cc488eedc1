# SPDX-License-Identifier: MIT
"""Downloads to a telnet caller on the listen transport: the D command's ZMODEM, YMODEM and
XMODEM batch files run lrzsz's senders, and the caller is a telnet client of the tests' own with
lrzsz's receiver behind it. The files sent hold every byte value and a record of 255 251 1
(which a telnet client reads as IAC WILL ECHO unless it is doubled); each arrives byte for byte,
255 travelled doubled on the wire, and the door's next prompt is readable by the same client
afterwards, as is a Goodbye."""
import os
import random
import shutil
import subprocess
import time
import unittest

from remote_harness import System, ask_search, finish, pick_first_list, start_door
from telnet_caller import TelnetCaller
from vorla_harness import free_port, listening, scratch_dir

# Batch files that send the door's result file and a binary file (XMODEM sends one file), the
# receiver, and the last bytes of the sender's session: ZMODEM's ZFIN header and "OO" (rz reads
# past them, so the client keeps what follows). XMODEM and YMODEM end on the receiver's ACK.
ZFIN_AND_OVER = b"**\x18B0800000000022d\r\x8aOO"
BATCH = {
    "z": ("ZSEND.BAT", "exec sz -b VORLA.DWN BLOB.BIN\n", ["rz", "-b", "-y", "-q"], ZFIN_AND_OVER),
    "y": ("YSEND.BAT", "exec sb -b VORLA.DWN BLOB.BIN\n", ["rb", "-b", "-y", "-q"], None),
    "x": ("XSEND.BAT", "exec sx -b BLOB.BIN\n", ["rx", "-b", "-c", "-q", "BLOB.BIN"], None),
}


def blob():
    """Every byte value, the record 255 251 1 at several places, random bytes; 128-byte blocks
    (so XMODEM adds no padding)."""
    rng = random.Random(13)
    data = bytearray(bytes(range(256)) * 8)
    for _ in range(6):
        data += b"RECORD \xff\xfb\x01 END\r\n" + bytes(rng.getrandbits(8) for _ in range(20000))
    data += b"\xff" * 300
    data += b"\0" * (-len(data) % 128)
    return bytes(data)


@unittest.skipUnless(all(shutil.which(p) for p in ("sz", "rz", "sb", "rb", "sx", "rx")),
                     "lrzsz needed")
class TelnetDownload(unittest.TestCase):
    def call(self, key):
        port = free_port()
        system = System(self, config="INTERRUPT\nport = listen:127.0.0.1:%d\n" % port)
        name, script, receiver, last = BATCH[key]
        with open(system.path("door/" + name), "w") as f:
            f.write("#!/bin/sh\n" + script)
        data = blob()
        with open(system.path("door/BLOB.BIN"), "wb") as f:
            f.write(data)
        proc = start_door(self, system, subprocess.DEVNULL, subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while not listening(port) and time.monotonic() < deadline:
            time.sleep(0.02)
        caller = TelnetCaller(self, port)
        return system, proc, caller, (receiver, last), data

    def download(self, key):
        system, proc, caller, receiver, data = self.call(key)
        caller.read_until("Press (Enter) to continue:")
        caller.send("\r")
        caller.read_until("Press (Enter) to continue:")
        caller.send("\r")
        caller.read_until("Command? ")
        pick_first_list(caller)
        ask_search(caller, "d", "5", "LeEdS")
        caller.read_until("Which protocol do you wish to download with (")
        caller.send(key + "\r")
        caller.read_until("Press Ctrl-X several times to abort.\r\n")

        received = scratch_dir("vorla-telnet-rz-")
        self.addCleanup(shutil.rmtree, received, True)
        commands_before = len(caller.commands)
        code, wire = caller.receive_with(receiver[0], received, last=receiver[1])
        self.assertEqual(code, 0)
        with open(os.path.join(received, "BLOB.BIN"), "rb") as f:
            self.assertTrue(f.read() == data, "BLOB.BIN arrived changed")
        if key != "x":
            with open(os.path.join(received, "VORLA.DWN"), "rb") as f:
                self.assertEqual(f.read(), system.read("door/VORLA.DWN"))
        # The stream held 255s, and each went over the wire doubled: the client met no telnet
        # command in the whole transfer.
        self.assertGreater(wire.count(b"\xff\xff"), 300)
        self.assertEqual(caller.commands[commands_before:], [])

        # The client's decoder is in step: the door's next prompts read as text.
        caller.read_until("Press (Enter) to continue:")
        caller.send("\r")
        caller.read_until("Command? ")
        caller.send("g\r")
        caller.read_until("Thank you for calling")
        self.assertEqual(finish(self, proc), 0)

    def test_zmodem(self):
        self.download("z")

    def test_ymodem(self):
        self.download("y")

    def test_xmodem(self):
        self.download("x")


if __name__ == "__main__":
    unittest.main()
