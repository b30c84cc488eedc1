#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the sample system's PCBoard files from the readable data below.

    scripts/make-sample-pcb.py                  # rewrite sample/pcb
    scripts/make-sample-pcb.py --out DIR        # write them somewhere else
    scripts/make-sample-pcb.py --check          # exit 1 when sample/pcb differs from the data
    scripts/make-sample-pcb.py --out DIR --login 09:30 --allowed 90
                                                # a PCBOARD.SYS for a caller logged on at 09:30
    scripts/make-sample-pcb.py --out DIR --users 50 --user 7 --node 7 --network
                                                # node 7 of a network, its caller user 7 of 50

Files written: PCBOARD.DAT (the system configuration, one setting per line, CR LF), USERS
(400-byte user records with MBF byte counts), PCBOARD.SYS (a logged-in caller, 143 bytes),
FSEC (the file security table) and an empty CALLER (the caller log). The DOS paths name drive
C:, which stands for the directory holding this pcb directory (the `drive_c` setting).
"""

import argparse
import math
import os
import struct
import sys
import tempfile

# ---- PCBOARD.DAT: the lines the door reads, by line number; every other line is left empty ----

PCBOARD_DAT_LINES = 150  # a 14.0 data file: the door reads up to line 150

PCBOARD_DAT = {
    1: "*** PCBoard Version 14.0 data file ***",
    2: "SYSOP",                     # sysop's name
    5: "-1",                        # graphics at the local console
    29: r"C:\PCB\USERS",           # user file
    30: r"C:\PCB\CALLER",          # caller log (the node number is appended on a network)
    33: r"C:\PCB\FSEC",            # file security table
    41: r"C:\PCB\USERNET.DAT",     # node status file (read on a network only)
    47: r"C:\PCB\GEN\LOGOFF",      # logoff screen
    52: "COM1",                      # modem port; NONE for none
    56: "ATH1",                      # modem command that takes the line off hook
    57: " 0",                        # ignore CTS
    61: " 0",                        # take the line off hook after the door logs a caller off
    71: " 0",                        # no input character filter
    78: " 0",                        # stop PCBoard after this caller
    81: "-1",                        # subscription mode: expiry dates apply
    89: "5",                         # keyboard time-out in minutes
    90: " 0",                        # network (multi-node)
    91: "1",                         # node number
    93: "10",                        # seconds between checks for chat requests
    94: "The Vorla Sample BBS",      # board name
    96: ".ZIP",                      # suffix of the scratch and mail files
    97: "Hang on, I'll be right with you.",      # Shift-F1 to Shift-F10
    98: "Thanks for calling!",
    99: "Please hold, checking that for you.",
    100: "The file you asked for is in the download area.",
    110: "37;40",                    # default colour: white on black ...
    111: "0",                        # ... normal intensity
    112: " 0",                       # a scheduled event is configured
    113: "02:00",                    # event time
    114: "5",                        # minutes before the event the caller must be off
    116: " 0",                       # the event does not shorten the time limit
    119: "1",                        # printer port for caller-log printing (LPT1)
}

# ---- USERS: one 400-byte record per user, record 1 the sysop ----

USERS = [
    dict(name="SYSOP", city="Springfield, IL", data_phone="217-555-0100",
         home_phone="217-555-0101", last_date_on="240304", last_time_on="22:15", expert="N",
         scan_date="240304", security=110, times_on=1542, page_length=23, uploads=214,
         downloads=87, day_bytes=0, comment1="System operator",
         comment2="", minutes_today=35, expire_date="000000", expired_security=0,
         last_conference=0, dl_bytes=12_582_912, ul_bytes=48_234_496, conf_value=0,
         kbytes_extra=0, last_conference_word=0),
    dict(name="MARY JOHNSON", city="Decatur, IL", data_phone="217-555-0142",
         home_phone="217-555-0143", last_date_on="240303", last_time_on="19:40", expert="N",
         scan_date="240301", security=20, times_on=298, page_length=23, uploads=5,
         downloads=12, day_bytes=102_400, comment1="Looks for BBS lists",
         comment2="Verified voice 02-12-24", minutes_today=12, expire_date="991231",
         expired_security=10, last_conference=0, dl_bytes=1_536_000, ul_bytes=245_760,
         conf_value=0, kbytes_extra=0, last_conference_word=0),
    dict(name="PETE WALKER", city="Champaign, IL", data_phone="217-555-0177",
         home_phone="217-555-0178", last_date_on="231130", last_time_on="08:02", expert="N",
         scan_date="231130", security=20, times_on=41, page_length=24, uploads=0,
         downloads=3, day_bytes=0, comment1="Subscription ran out",
         comment2="", minutes_today=0, expire_date="231231", expired_security=10,
         last_conference=0, dl_bytes=389_120, ul_bytes=0, conf_value=0,
         kbytes_extra=0, last_conference_word=0),
    dict(name="LINDA CHEN", city="Peoria, IL", data_phone="309-555-0123",
         home_phone="309-555-0124", last_date_on="240229", last_time_on="23:55", expert="Y",
         scan_date="240229", security=30, times_on=1204, page_length=0, uploads=62,
         downloads=410, day_bytes=524_288, comment1="Co-sysop of a message net",
         comment2="Extra download allowance", minutes_today=58, expire_date="000000",
         expired_security=0, last_conference=0, dl_bytes=98_566_144, ul_bytes=20_971_520,
         conf_value=0, kbytes_extra=2048, last_conference_word=0),
]

# ---- PCBOARD.SYS: the caller now online (user record 2) ----

PCBOARD_SYS = dict(
    display="-1", printer=" 0", page_bell="-1", alarm="-1", sysop_flag=" ",
    error_corrected="-1", graphics_mode="Y", port_speed="38400", connect_speed="14400",
    user_number=2, first_name="MARY", login_time="14:05", time_offset=0, time_allowed=60,
    kbytes_allowed=1024, conference=0, conf_minutes=0, credit_minutes=0, language="",
    full_name="MARY JOHNSON", minutes_left=60, current_conference=0)

# The file security table: directory, file pattern, security level, password.
FSEC = [
    "# directory, file pattern, lowest security level, password",
    ",*.*,0,",
]


def text(value, width):
    """A fixed-width field: the text cut to width and padded with spaces (CP437)."""
    data = value.encode("cp437")[:width]
    return data + b" " * (width - len(data))


def int16(value):
    return struct.pack("<h", value)


def mbf_double(value):
    """An 8-byte Microsoft Binary Format double: seven mantissa bytes, least significant
    first, the sign in the top bit of the seventh, then the exponent (1.m times 2^(e - 129))."""
    if value == 0:
        return bytes(8)
    fraction, exponent = math.frexp(abs(value))   # value = fraction * 2^exponent, 0.5 <= f < 1
    mantissa = int(fraction * (1 << 56))           # the leading 1 at bit 55
    if mantissa >> 56:
        raise ValueError(f"{value} does not fit an MBF double")
    mantissa &= (1 << 55) - 1
    if value < 0:
        mantissa |= 1 << 55
    return mantissa.to_bytes(7, "little") + bytes([exponent + 128])


def user_record(number, u):
    rec = b"".join([
        text(u["name"], 25),
        text(u["city"], 24),
        text("", 12),                   # password: blank here, set by the sysop in PCBoard
        text(u["data_phone"], 13),
        text(u["home_phone"], 13),
        text(u["last_date_on"], 6),
        text(u["last_time_on"], 5),
        text(u["expert"], 1),
        b"Z\x00",                       # PCBoard's protocol letter and flags
        text(u["scan_date"], 6),
        bytes([u["security"]]),
        int16(u["times_on"]),
        bytes([u["page_length"]]),
        int16(u["uploads"]),
        int16(u["downloads"]),
        mbf_double(u["day_bytes"]),
        text(u["comment1"], 30),
        text(u["comment2"], 30),
        int16(u["minutes_today"]),
        text(u["expire_date"], 6),
        bytes([u["expired_security"]]),
        bytes([u["last_conference"]]),
        b"\x01" + bytes(14),            # PCBoard's conference flags: conference 0
        mbf_double(u["dl_bytes"]),
        mbf_double(u["ul_bytes"]),
        b" " + bytes(168),              # PCBoard's delete flag and message pointers
        bytes([u["conf_value"]]),
        bytes([number]),                # file number of the scratch and mail files
        b"\x00",
        int16(u["kbytes_extra"]),
        int16(u["last_conference_word"]),
    ])
    assert len(rec) == 400, len(rec)
    return rec


def pcboard_sys(s, login_time):
    hours, minutes = (int(part) for part in login_time.split(":"))
    rec = b"".join([
        text(s["display"], 2), text(s["printer"], 2), text(s["page_bell"], 2),
        text(s["alarm"], 2), text(s["sysop_flag"], 1), text(s["error_corrected"], 2),
        text(s["graphics_mode"], 1),
        b" ",
        text(s["port_speed"], 5), text(s["connect_speed"], 5),
        int16(s["user_number"]),
        text(s["first_name"], 15),
        text("", 12),                   # PCBoard's copy of the password: blank
        int16(hours * 60 + minutes),    # login_minute
        int16(s["time_offset"]),
        text(f"{hours:02d}:{minutes:02d}", 5),
        int16(s["time_allowed"]), int16(s["kbytes_allowed"]),
        bytes([s["conference"]]),
        bytes(10),
        int16(s["conf_minutes"]), int16(s["credit_minutes"]),
        text(s["language"], 4),
        text(s["full_name"], 25),
        int16(s["minutes_left"]),
        text("", 30),
        int16(s["current_conference"]),
    ])
    assert len(rec) == 143, len(rec)
    return rec


def generated_user(number):
    """A plain caller for user files longer than the sample's four records."""
    return dict(USERS[1], name=f"LOAD CALLER {number:03d}", city=f"Town {number}, IL",
                comment1=f"Generated caller {number}", comment2="", minutes_today=number % 60)


def all_users(count):
    return [USERS[i] if i < len(USERS) else generated_user(i + 1)
            for i in range(max(count, len(USERS)))]


def sample_files(login_time, allowed, users=None, user=None, node=None, network=False):
    """The files by name. users: records in USERS (at least the sample's four); user: the record
    number of the caller in PCBOARD.SYS; node and network: PCBOARD.DAT's node number and
    multi-node switch."""
    dat = dict(PCBOARD_DAT)
    if node is not None:
        dat[91] = str(node)
    if network:
        dat[90] = "-1"
    lines = [dat.get(n, "") for n in range(1, PCBOARD_DAT_LINES + 1)]
    records = all_users(users or 0)
    sys_data = dict(PCBOARD_SYS)
    if allowed is not None:
        sys_data["time_allowed"] = sys_data["minutes_left"] = allowed
    if user is not None:
        name = records[user - 1]["name"]
        sys_data.update(user_number=user, full_name=name, first_name=name.split()[0])
    return {
        "PCBOARD.DAT": "".join(line + "\r\n" for line in lines).encode("cp437"),
        "USERS": b"".join(user_record(i + 1, u) for i, u in enumerate(records)),
        "PCBOARD.SYS": pcboard_sys(sys_data, login_time),
        "FSEC": "".join(line + "\r\n" for line in FSEC).encode("cp437"),
        "CALLER": b"",
    }


CALLERS_DATA = ("USERS", "CALLER", "PCBOARD.SYS")


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(top, "sample", "pcb"))
    parser.add_argument("--check", action="store_true",
                        help="compare with the files in --out instead of writing them")
    parser.add_argument("--login", default=PCBOARD_SYS["login_time"], metavar="HH:MM",
                        help="the caller's log-on time in PCBOARD.SYS")
    parser.add_argument("--allowed", type=int, metavar="MINUTES",
                        help="the caller's time allowed (and left) in PCBOARD.SYS")
    parser.add_argument("--users", type=int, metavar="N",
                        help="records in USERS: the sample's four, then generated callers")
    parser.add_argument("--user", type=int, metavar="N",
                        help="the caller in PCBOARD.SYS: user record N")
    parser.add_argument("--node", type=int, metavar="N", help="the node number in PCBOARD.DAT")
    parser.add_argument("--network", action="store_true",
                        help="PCBOARD.DAT with the multi-node switch on")
    args = parser.parse_args()

    files = sample_files(args.login, args.allowed, args.users, args.user, args.node,
                         args.network)
    if args.check:
        stale = []
        for name, data in files.items():
            path = os.path.join(args.out, name)
            if not os.path.exists(path) or open(path, "rb").read() != data:
                stale.append(name)
        if stale:
            print("differs from the data in make-sample-pcb.py: " + ", ".join(stale))
            return 1
        return 0

    os.makedirs(args.out, exist_ok=True)
    for name, data in files.items():
        fd, tmp = tempfile.mkstemp(dir=args.out)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        # Callers' data (the users file, the caller log, the caller's session) is for the
        # door's user and group only.
        os.chmod(tmp, 0o660 if name in CALLERS_DATA else 0o644)
        os.replace(tmp, os.path.join(args.out, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
