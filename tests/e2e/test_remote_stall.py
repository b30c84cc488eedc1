# SPDX-License-Identifier: MIT
"""A caller who stops reading does not hold the node. Under faketime at sixty times speed: a
caller who stops reading in the middle of a non-stop listing, and one who pauses it with Ctrl-S
and goes quiet, are a lost carrier once the door's send queue has not moved for `send_stall`
seconds (60 by default); a caller who reads slowly is never cut off; and a node that holds the
result file's lock while its caller is silent ends at its keyboard time-out, after which the
node waiting for the lock goes on at once. Each writes the caller log, the user record and
PCBOARD.SYS as a session ending that way does."""
import time
import unittest

from remote_harness import (System, finish, into_long_intro, offline_form, socket_caller, start_door,
                            to_menu)
from vorla_harness import faketime_env

FAKED = "@2024-03-05 14:02:00 x60"  # a caller of 14:00, sixty door seconds to a real one
REAL_SPEED = "@2024-03-05 14:02:00"


def started(test, system, env=None):
    caller, door_end = socket_caller(test)
    environment = faketime_env(FAKED)
    environment.update(env or {})
    proc = start_door(test, system, door_end, door_end, env=environment)
    door_end.close()
    to_menu(caller)
    return caller, proc


class StalledCaller(unittest.TestCase):
    def assert_ended_as_carrier_lost(self, system, proc, start, at_least):
        self.assertEqual(finish(self, proc, timeout=20), 0)
        took = time.monotonic() - start
        self.assertGreater(took, at_least, "the stall time is waited for")
        self.assertLess(took, 10.0)
        log = system.caller_log()
        self.assertEqual(log[0], "      Carrier Lost ...")
        self.assertRegex(log[1], r"^      Minutes Used: \d+$")
        self.assertTrue(log[2].endswith("  MARY JOHNSON Off Abnormally"), log)
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), offline_form(system.pcbsys_before))
        record = system.user_record(2)
        self.assertEqual(record[87:93], b"240305")  # the day of the faked call
        self.assertNotEqual(system.read("pcb/USERS"), system.users_before)

    def test_a_caller_who_stops_reading_is_carrier_lost_after_the_stall_time(self):
        system = System(self, login="14:00")
        caller, proc = started(self, system)
        system.long_intro()
        into_long_intro(caller)
        start = time.monotonic()  # from here the caller reads nothing
        self.assert_ended_as_carrier_lost(system, proc, start, 0.6)

    def test_a_caller_who_pauses_with_ctrl_s_and_goes_quiet_is_carrier_lost(self):
        system = System(self, login="14:00")
        caller, proc = started(self, system, env={"DUN_SEND_STALL": "120"})
        system.long_intro()
        into_long_intro(caller)
        caller.send("\x13")
        start = time.monotonic()
        # The caller reads on (everything sent before the pause arrives), then nothing comes.
        caller.read_to_end(timeout=0.5)
        quiet = len(caller.received)
        self.assert_ended_as_carrier_lost(system, proc, start, 1.4)
        self.assertLess(len(caller.received) - quiet, 2700, "paused output stayed paused")

    def test_a_caller_who_reads_slowly_is_never_cut_off(self):
        system = System(self, login="14:00")
        caller, proc = started(self, system)
        system.long_intro()
        into_long_intro(caller)
        last = 0
        for _ in range(30):  # 3 s: three times the stall time of the door's clock
            time.sleep(0.1)
            caller.sock.recv(300)  # a few lines every six seconds of the door's
            self.assertIsNone(proc.poll(), "the door must not give up on a reading caller")
        self.assertNotIn("      Carrier Lost ...", system.caller_log())
        caller.read_until("Line  2000 of", timeout=20)  # reading fast again, the listing goes on


def to_protocol_question(caller, until="Which protocol do you wish to download with ("):
    """A download of the first list's matches for "mystic", up to `until`."""
    for keys, answer in (("p\r", "(Enter)=1"), ("\r", "Command? "), ("d\r", "(E) for entire list?"),
                         ("e\r", "search for ("), ("mystic\r", until)):
        caller.send(keys)
        caller.read_until(answer)


class SilentNodeHoldingTheResultFile(unittest.TestCase):
    def test_the_waiting_node_goes_on_once_the_silent_one_times_out(self):
        system = System(self, login="14:00")
        holder, holder_proc = started(self, system)
        to_protocol_question(holder)
        start = time.monotonic()  # the holder's caller is silent from here, the lock held

        waiter, waiter_proc = started(self, system)
        to_protocol_question(waiter, "Working, Please Wait...")

        # The sample's keyboard time-out is 5 minutes: 5 s of the faked clock.
        self.assertEqual(finish(self, holder_proc, timeout=30), 0)
        self.assertLess(time.monotonic() - start, 15.0)
        log = system.caller_log()
        self.assertIn("      Keyboard Time Expired!", log)
        self.assertEqual(system.read("pcb/PCBOARD.SYS"), offline_form(system.pcbsys_before))
        self.assertNotEqual(system.read("pcb/USERS"), system.users_before)

        ended = time.monotonic()
        waiter.read_until("Which protocol do you wish to download with (", timeout=10)
        self.assertLess(time.monotonic() - ended, 2.0, "the lock's release wakes the waiter")
        self.assertIsNone(waiter_proc.poll())


class WaitingForTheResultFile(unittest.TestCase):
    """Two real nodes: one caller sits at the protocol question, holding the result file's lock;
    the other waits for it. The waiting caller may give up at once with Ctrl-K, N, Q or Ctrl-X,
    and the holder's question has its own limit of two minutes, after which the next caller goes
    on at once. The holder's clock runs at five times speed (the limit is 24 s, the keyboard
    time-out a minute), the waiters' at their real speed."""

    def test_the_waiting_caller_gives_up_and_the_holder_s_question_runs_out(self):
        system = System(self, login="14:00")
        caller, door_end = socket_caller(self)
        holder_proc = start_door(self, system, door_end, door_end, env=faketime_env("@2024-03-05 14:02:00 x5"))
        door_end.close()
        to_menu(caller)
        holder = caller
        to_protocol_question(holder)
        asked = time.monotonic()

        def logged_on_again():  # each waiter's goodbye blanks the drop file the nodes share
            with open(system.path("pcb/PCBOARD.SYS"), "wb") as f:
                f.write(system.pcbsys_before)

        for key in ("\x0b", "n", "q", "\x18"):
            with self.subTest(key=repr(key)):
                logged_on_again()
                # The waiter's clock runs at its real speed from a whole minute: a key that
                # only took effect at the wait's next look (once a minute) would miss the limit.
                waiter, waiter_proc = started(self, system, env={"FAKETIME": REAL_SPEED})
                to_protocol_question(waiter, "Working, Please Wait...")
                waiter.send(key)
                waiter.read_until("Download cancelled.", timeout=10)
                waiter.read_until("Press (Enter) to continue:", timeout=10)
                waiter.send("\r")
                waiter.read_until("Command? ", timeout=10)  # back at the menu
                waiter.send("g\r")
                waiter.read_to_end()
                self.assertEqual(finish(self, waiter_proc), 0)
                self.assertIsNone(holder_proc.poll(), "the holder's call goes on")
                self.assertNotIn(b"Download cancelled.", holder.received)

        holder.read_until("No protocol chosen.", timeout=40)
        self.assertGreater(time.monotonic() - asked, 15, "the question waits its two minutes")
        logged_on_again()
        waiter, waiter_proc = started(self, system)
        to_protocol_question(waiter)  # the lock is free again: the question comes at once
        waiter.sock.close()
        self.assertEqual(finish(self, waiter_proc), 0)
        holder.sock.close()
        self.assertEqual(finish(self, holder_proc), 0)


if __name__ == "__main__":
    unittest.main()
