# SPDX-License-Identifier: MIT
"""A caller stopping a search listing with Ctrl-K or Ctrl-X, as with No at the question: the door
on a socket, the caller not reading while the door holds the page back, then the key; the menu
comes back with no question and no pause, and the rest of the page never comes."""
import time
import unittest

from remote_harness import System, ask_search, finish, pick_first_list, socket_caller, start_door, to_menu

RECORDS = 60
WIDTH = 200  # 22 records of this make a page beyond what the door lets wait for a caller


def long_list(system):
    with open(system.path("door/VORLA.LST"), "wb") as f:
        f.write(b"Long_Boards LONG.DEF\r\n")
    with open(system.path("door/LONG.DEF"), "wb") as f:
        f.write(b"LONG.TXT\r\n1 1\r\n1 1\r\nName 1 20 C\r\n")
    with open(system.path("door/LONG.TXT"), "wb") as f:
        f.write(b"Heading\r\n")
        for i in range(1, RECORDS + 1):
            f.write(b"Board %03d " % i + b"x" * (WIDTH - 10) + b"\r\n")


class ListingStopKeys(unittest.TestCase):
    def stop_with(self, key):
        system = System(self)
        long_list(system)
        caller, door_end = socket_caller(self)
        proc = start_door(self, system, door_end, door_end)
        door_end.close()
        to_menu(caller)
        pick_first_list(caller)
        ask_search(caller, "s", "e", "board")
        time.sleep(1.0)  # the door sends part of the page and waits for the caller to read
        caller.send(key)
        after = caller.read_until("Command? ", timeout=15)
        self.assertNotIn(b"Continue Listing", after)
        self.assertNotIn(b"Press (Enter) to continue:", after)
        self.assertNotIn(b"Board 022", after)  # the page stopped where the key came
        caller.send("g\r")
        caller.read_to_end()
        self.assertEqual(finish(self, proc), 0)
        return after

    def test_ctrl_k_stops_the_listing_and_shows_its_mark(self):
        self.assertIn(b"^K", self.stop_with(b"\x0b"))

    def test_ctrl_x_stops_the_listing(self):
        self.stop_with(b"\x18")


if __name__ == "__main__":
    unittest.main()
