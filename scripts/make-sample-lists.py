#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the sample door directory's BBS lists, protocol list and display files.

    scripts/make-sample-lists.py                # rewrite sample/door
    scripts/make-sample-lists.py --out DIR      # write them somewhere else
    scripts/make-sample-lists.py --check        # exit 1 when sample/door differs from the data

Files written (CP437, CR LF line ends, as a DOS door directory holds them):
- VORLA.LST, the catalogue: one line per list, "Title_With_Underscores DEFINITION-FILE".
- One definition file per list (*.DEF): line 1 the data file, line 2 "1 N" where lines 1 to
  N - 1 of the data file are the introduction, line 3 the first and last heading line, then one
  line per searchable field: "Field_Name FIRST-COLUMN LAST-COLUMN TYPE".
- One data file per list (*.TXT): the introduction, the heading lines, then one record per line
  in fixed columns. The big list's records are invented from the word tables below with a fixed
  seed, so the files come out the same on every run.
- PROT.DAT (protocol key and description) and the display files VINTRO, DUNMORE, DUNCHAT,
  DUNREQ, DUNDUMP and RULES, which the door shows with its colour macros and @X codes.
- DUNXMORE, the translations of words typed at the More and Press (Enter) prompts: security
  level, word, what it becomes; "DISP-" shows a display file.
- ../pcb/gen/LOGOFF, the closing screen that PCBOARD.DAT names (C:\\PCB\\GEN\\LOGOFF).

The transfer batch files ZSEND.BAT, YSEND.BAT and XSEND.BAT are shell scripts kept by hand.
"""

import argparse
import csv
import io
import os
import subprocess
import random
import sys
import re
import tempfile

SEED = 1991

# ---- word tables for the invented systems ----

NAME_FIRST = [
    "Dark", "Crystal", "Midnight", "Neon", "Silicon", "Lost", "Electric", "Blue", "Thunder",
    "Pirate's", "Iron", "Shadow", "Copper", "Silver", "Golden", "Emerald", "Crimson", "Cosmic",
    "Lunar", "Solar", "Arctic", "Desert", "Jungle", "Quantum", "Binary", "Digital", "Analog",
    "Phantom", "Mystic", "Hidden", "Forgotten", "Ancient", "Frozen", "Burning", "Rusty",
    "Velvet", "Atomic", "Twilight", "Starlight", "Northern", "Southern", "Western", "Eastern",
    "Rogue", "Wild", "Lonely", "Hungry", "Sleepy", "Grumpy", "Cyber", "Retro", "Turbo",
    "Static", "Wired", "Vintage", "Haunted", "Secret", "Broken", "Infinite", "Outer",
]
NAME_SECOND = [
    "Star", "Palace", "Express", "Dreams", "Valley", "Caverns", "Eye", "Moon", "Road", "Cove",
    "Forge", "Realm", "Tower", "Harbor", "Outpost", "Frontier", "Citadel", "Vault", "Keep",
    "Bunker", "Lighthouse", "Junction", "Station", "Garage", "Attic", "Basement", "Den",
    "Lair", "Temple", "Oasis", "Abyss", "Nexus", "Matrix", "Circuit", "Grid", "Node", "Relay",
    "Signal", "Carrier", "Modem", "Terminal", "Archive", "Library", "Saloon", "Tavern",
    "Diner", "Arcade", "Workshop", "Lab", "Dungeon", "Castle", "Island", "Canyon", "Summit",
]
NAME_SUFFIX = ["BBS", "BBS", "BBS", "", "", "Online", "Systems", "II", "Node 2"]

TLDS = [".net", ".net", ".org", ".com", ".com", ".us", ".ca", ".co.uk", ".de", ".nl", ".se",
        ".au", ".io", ".info"]
PORTS = [23] * 14 + [2323, 2323, 6023, 8023, 1337, 5000, 6400, 2300, 10023]

SOFTWARE = [
    ("Mystic", 14), ("Synchronet", 16), ("WWIV", 6), ("Renegade", 6), ("Wildcat!", 4),
    ("PCBoard", 5), ("Maximus", 4), ("Telegard", 3), ("SLBBS", 2), ("Spitfire", 2),
    ("EleBBS", 2), ("ENiGMA", 5), ("Iniquity", 2), ("Citadel", 2), ("Worldgroup", 2),
    ("Oblivion/2", 1), ("Talisman", 3), ("WWIV 5", 2),
]

# City, region, dialling area code (0 outside North America); each "City XX" fits 12 columns.
CITIES = [
    ("Austin", "TX", 512), ("Portland", "OR", 503), ("Denver", "CO", 303), ("Boise", "ID", 208),
    ("Tulsa", "OK", 918), ("Toronto", "ON", 416), ("Calgary", "AB", 403),
    ("Halifax", "NS", 902), ("Madison", "WI", 608), ("Raleigh", "NC", 919),
    ("Tampa", "FL", 813), ("Fresno", "CA", 559), ("San Jose", "CA", 408),
    ("Seattle", "WA", 206), ("Omaha", "NE", 402), ("Reno", "NV", 775), ("Provo", "UT", 801),
    ("Akron", "OH", 330), ("Dayton", "OH", 937), ("Tucson", "AZ", 520), ("Mesa", "AZ", 480),
    ("Boston", "MA", 617), ("Albany", "NY", 518), ("Buffalo", "NY", 716),
    ("Newark", "NJ", 973), ("Duluth", "MN", 218), ("Fargo", "ND", 701),
    ("Wichita", "KS", 316), ("Lincoln", "NE", 402), ("Eugene", "OR", 541),
    ("Spokane", "WA", 509), ("Anchorage", "AK", 907), ("Honolulu", "HI", 808),
    ("Memphis", "TN", 901), ("Mobile", "AL", 251), ("Macon", "GA", 478), ("Erie", "PA", 814),
    ("Scranton", "PA", 570), ("Flint", "MI", 810), ("Lansing", "MI", 517),
    ("Peoria", "IL", 309), ("Gary", "IN", 219), ("Ottawa", "ON", 613), ("Regina", "SK", 306),
    ("Quebec", "QC", 418), ("Winnipeg", "MB", 204), ("Chicago", "IL", 312),
    ("Houston", "TX", 713), ("El Paso", "TX", 915), ("Atlanta", "GA", 404),
    ("Leeds", "UK", 0), ("Bristol", "UK", 0), ("Glasgow", "UK", 0), ("Berlin", "DE", 0),
    ("Hamburg", "DE", 0), ("Oslo", "NO", 0), ("Lund", "SE", 0), ("Perth", "AU", 0),
    ("Sydney", "AU", 0), ("Auckland", "NZ", 0), ("Utrecht", "NL", 0), ("Ghent", "BE", 0),
    ("Helsinki", "FI", 0), ("Dublin", "IE", 0), ("Turin", "IT", 0), ("Porto", "PT", 0),
]

HANDLES = [
    "Zorak", "Nightowl", "Dr.Byte", "Sparky", "MadHattr", "Gandalf", "Phoenix", "Wizard",
    "Maverick", "Cipher", "Blade", "Raven", "Pixel", "Digger", "Vortex", "Quasar", "Tangent",
    "Lazarus", "Spectre", "Gizmo", "Zephyr", "Nova", "Orion", "Krypton", "Warlock", "Hacksaw",
    "Bitflip", "Ratchet", "Cobalt", "Sprocket", "Moondog", "Jinx", "Sarge", "Doc", "Flash",
    "Rook", "Lynx", "Tinker", "Hex", "Rascal", "Bandit", "Comet", "Falcon", "Nomad", "Ziggy",
]
FIRST_NAMES = [
    "Mary", "James", "Linda", "Pete", "Susan", "Tom", "Karen", "Bill", "Ann", "Rob", "Dave",
    "Joan", "Mike", "Lisa", "Gary", "Beth", "Carl", "Dana", "Eric", "Gail", "Hank", "Iris",
    "Jack", "Kim", "Lou", "Nora", "Otto", "Pam", "Ray", "Sue", "Ted", "Vera", "Walt", "Yuki",
]
LAST_NAMES = [
    "Ellis", "Miller", "Olsen", "Reyes", "Walker", "Chen", "Novak", "Byrne", "Kowalski",
    "Harper", "Lindqvist", "Moreau", "Tanaka", "Fischer", "Brennan", "Duarte", "Keller",
    "Okafor", "Petrov", "Quinn", "Sato", "Vance", "Webb", "Young", "Adler", "Baxter", "Cruz",
]

# ---- the telnet list: several hundred systems, six fields in 79 columns ----

# (field name, first column, last column, type); columns count from 1.
TELNET_FIELDS = [
    ("BBS Name", 1, 19, "C"),
    ("Telnet Address", 21, 40, "C"),
    ("Port", 42, 46, "N"),
    ("Software", 48, 57, "C"),
    ("Location", 59, 70, "C"),
    ("Sysop", 72, 79, "C"),
]
TELNET_COUNT = 420

TELNET_INTRO = [
    "@X0F" + "\u2550" * 78 + "@X07",
    "@X0E              The Telnet BBS Guide  @X0B-  systems you can reach today@X07",
    "@X0F" + "\u2550" * 78 + "@X07",
    "",
    "$WHITE$This list holds the bulletin boards of the sample network that answer on the",
    "$WHITE$Internet. Every entry gives the board's name, the address and port to telnet",
    "$WHITE$to, the software it runs, where the sysop lives and the sysop's handle.",
    "",
    "$CYAN$How to search it:",
    "$GREEN$  1. $WHITE$Pick a field from the list the door shows you, or $YELLOW$E$WHITE$ for the whole",
    "$WHITE$     record.",
    "$GREEN$  2. $WHITE$Type part of what you are looking for. Case does not matter, so",
    "$WHITE$     $YELLOW$mystic$WHITE$ finds Mystic boards and $YELLOW$ OR$WHITE$ (with the blank) finds Oregon.",
    "$GREEN$  3. $WHITE$The door shows 22 matches a page; answer @X0EN@X0F to stop early.",
    "",
    "$CYAN$Want the results for later?",
    "$WHITE$  Use $YELLOW$D$WHITE$ at the main menu: the door writes the matches to a file and",
    "$WHITE$  sends it to you with ZMODEM, YMODEM or XMODEM.",
    "",
    "$CYAN$Keeping the list current:",
    "$WHITE$  Boards come and go. If an entry no longer answers, or your own board is",
    "$WHITE$  missing, leave a comment to @X0E$SYSOP$@X0F with the details and it will",
    "$WHITE$  be fixed in the next update.",
    "",
    "$RED$Port 23 is the standard telnet port; other ports are as the sysops gave them.",
    "",
]

# ---- the dial-up archive: boards of the modem days, with their phone numbers ----

DIALUP_FIELDS = [
    ("BBS Name", 1, 22, "C"),
    ("Phone Number", 24, 35, "C"),
    ("Speed", 37, 41, "N"),
    ("Software", 43, 52, "C"),
    ("Location", 54, 65, "C"),
    ("Sysop", 67, 79, "C"),
]
DIALUP_COUNT = 140
SPEEDS = ["2400", "2400", "9600", "9600", "14400", "14400", "14400", "16800", "19200"]

DIALUP_INTRO = [
    "@X0E          The Dial-Up Archive @X07- boards as they were listed in 1991",
    "",
    "$WHITE$The numbers below are kept for the record; most of these boards have long",
    "$WHITE$since hung up their modems. Top speed is the fastest connect the board took.",
    "$WHITE$All numbers are in the 555 exchange of the old listings.",
    "",
]

# ---- the new-boards list: a handful of entries in another layout ----

NEW_FIELDS = [
    ("BBS Name", 1, 25, "C"),
    ("Telnet Address", 27, 48, "C"),
    ("Port", 50, 54, "N"),
    ("Added", 56, 63, "C"),
]
NEW_COUNT = 14

NEW_INTRO = [
    "$YELLOW$New boards this month",
    "$WHITE$Say hello to the newest systems on the list; each one asked to be added.",
    "",
]


def pad(text, width):
    """The text cut or blank-padded to exactly `width` columns."""
    return text[:width].ljust(width)


def record(fields, values):
    """A fixed-column line: each value padded to its field's columns, blanks between fields."""
    line = ""
    for (_, first, last, _), value in zip(fields, values):
        line = line.ljust(first - 1) + pad(str(value), last - first + 1)
    return line.rstrip()


def headings(fields):
    """Two heading lines: the field names over their columns, then a rule under each."""
    names, rules = "", ""
    for name, first, last, _ in fields:
        names = names.ljust(first - 1) + pad(name, last - first + 1)
        rules = rules.ljust(first - 1) + "\u2500" * (last - first + 1)
    return ["$YELLOW$" + names.rstrip(), "$BLUE$" + rules]


def weighted(rng, table):
    total = sum(w for _, w in table)
    pick = rng.randrange(total)
    for item, w in table:
        if pick < w:
            return item
        pick -= w
    raise AssertionError("unreachable")


def bbs_name(rng, width):
    """An invented board name that fits `width` columns."""
    while True:
        name = rng.choice(NAME_FIRST) + " " + rng.choice(NAME_SECOND)
        if rng.random() < 0.18:
            name = "The " + name
        suffix = rng.choice(NAME_SUFFIX)
        if suffix and len(name) + 1 + len(suffix) <= width:
            name += " " + suffix
        if len(name) <= width:
            return name


def host_name(rng, name, width):
    """A telnet address made from the board's name, at most `width` characters: the fuller
    forms are preferred, so that boards sharing a word keep apart."""
    words = core_name(name).replace("'", "").split()
    tld = rng.choice(TLDS)
    forms = ["".join(words), "bbs." + "".join(words), words[0] + "." + "".join(words[1:]),
             "".join(words[:2]) + "bbs", "".join(words[:2]), "bbs." + words[0] + words[1][:1]]
    fitting = [f + tld for f in forms if len(f + tld) <= width]
    if not fitting:
        return words[0][:width - len(tld)] + tld
    return rng.choice(fitting[:2])


def sysop_name(rng, width):
    """A sysop's handle, or (in a field of 12 or more) sometimes a full name, that fits."""
    if rng.random() < 0.6 or width < 12:
        return rng.choice([h for h in HANDLES if len(h) <= width])
    while True:
        name = rng.choice(FIRST_NAMES) + " " + rng.choice(LAST_NAMES)
        if len(name) <= width:
            return name


def core_name(name):
    """The two words that make a board's name, so that "The Atomic Lair" and "Atomic Lair BBS"
    count as the same board."""
    words = name.lower().split()
    return " ".join(words[1:3] if words[0] == "the" else words[:2])


def telnet_records(rng):
    seen_names, seen_hosts, rows = set(), set(), []
    while len(rows) < TELNET_COUNT:
        name = bbs_name(rng, 19)
        if core_name(name) in seen_names:
            continue
        host = host_name(rng, name, 20)
        if host in seen_hosts:
            continue
        seen_names.add(core_name(name))
        seen_hosts.add(host)
        city, region, _ = rng.choice(CITIES)
        rows.append((name, host, rng.choice(PORTS), weighted(rng, SOFTWARE),
                     city + " " + region, sysop_name(rng, 8)))
    return rows


def dialup_records(rng):
    seen, rows = set(), []
    north_america = [c for c in CITIES if c[2]]
    while len(rows) < DIALUP_COUNT:
        name = bbs_name(rng, 22)
        if core_name(name) in seen:
            continue
        seen.add(core_name(name))
        city, region, area = rng.choice(north_america)
        phone = "%03d-555-%04d" % (area, rng.randrange(100, 200))  # the fictional 555-01xx
        software = weighted(rng, [s for s in SOFTWARE if s[0] not in ("Mystic", "Synchronet",
                                                                      "ENiGMA", "Talisman",
                                                                      "WWIV 5")])
        rows.append((name, phone, rng.choice(SPEEDS), software, city + " " + region,
                     sysop_name(rng, 13)))
    return rows


def new_records(rng):
    seen, rows = set(), []
    while len(rows) < NEW_COUNT:
        name = bbs_name(rng, 25)
        if core_name(name) in seen:
            continue
        seen.add(core_name(name))
        rows.append((name, host_name(rng, name, 22), rng.choice(PORTS),
                     "06-%02d-91" % rng.randrange(1, 14)))
    return rows


def definition(data_file, intro_lines, fields):
    """The definition file's lines for a data file whose introduction has `intro_lines` lines
    followed by two heading lines."""
    info_end = intro_lines + 1
    lines = [data_file, "1 %d" % info_end, "%d %d" % (info_end, info_end + 1)]
    for name, first, last, kind in fields:
        lines.append("%s %d %d %s" % (name.replace(" ", "_"), first, last, kind))
    return lines


# ---- the catalogue and the files the door shows ----

CATALOGUE = [
    ("Telnet BBS Guide (worldwide)", "TELNET.DEF"),
    ("Dial-Up Archive (1991 listings)", "DIALUP.DEF"),
    ("New Boards This Month", "NEWBBS.DEF"),
]

PROTOCOLS = [
    ("Z", "Zmodem (recommended)"),
    ("Y", "Ymodem batch"),
    ("X", "Xmodem CRC"),
]

VINTRO = [
    "@X0F" + "\u2550" * 78 + "@X07",
    # The board's name on a line of its own: a host that gives none leaves the line empty.
    "@X0F  @BOARDNAME@@X07",
    "@X0E  Welcome to the BBS list door@X07",
    "@X0F" + "\u2550" * 78 + "@X07",
    "",
    "$WHITE$Hello @FIRST@! This door keeps lists of other bulletin boards: where to",
    "$WHITE$find them, what they run and who runs them.",
    "",
    "$CYAN$  P$WHITE$  pick one of the lists          $CYAN$I$WHITE$  read the picked list's introduction",
    "$CYAN$  S$WHITE$  search it and read the matches $CYAN$D$WHITE$  search it and download the matches",
    "",
    "$WHITE$Menu commands stack: $YELLOW$X V$WHITE$ at the prompt turns the menu off and shows the",
    "$WHITE$version. At a $YELLOW$More:$WHITE$ or $YELLOW$Press (Enter)$WHITE$ pause you may type your next",
    "$WHITE$command straight away.",
    "",
    "$GREEN$You have @TIMELEFT@ minutes left today. Enjoy your visit!",
]

DUNMORE = [
    "@X0E  Help for the More prompt@X07",
    "",
    "$WHITE$The door stops at the end of every screen and asks $YELLOW$More:$WHITE$ so that",
    "$WHITE$nothing scrolls away before you have read it. Your answers:",
    "",
    "$CYAN$  Enter or Y  $WHITE$show the next screen",
    "$CYAN$  N           $WHITE$stop here and go back to where you were",
    "$CYAN$  NS          $WHITE$non-stop: show the rest without asking again",
    "$CYAN$  a command   $WHITE$stop here and run that command (Q quits, say)",
    "",
    "$WHITE$Topics: $YELLOW$YES NO NONSTOP COMMANDS",
    "~",
    ":YES",
    "$WHITE$Enter, Y or any word beginning with Y shows the next screen.",
    "~",
    ":NO",
    "$WHITE$N stops the display. Words typed after it, as in $YELLOW$N Q$WHITE$, become your",
    "$WHITE$next commands.",
    "~",
    ":NONSTOP",
    "$WHITE$NS shows everything that is left without another More prompt. The next",
    "$WHITE$prompt of the door starts paging again.",
    "~",
    ":COMMANDS",
    "$WHITE$Any other answer stops the display and is taken as your next command line,",
    "$WHITE$so you can type a menu command right at the More prompt.",
    "~",
]

# Words a caller may type at "More:" and "Press (Enter) to continue:". Columns: the lowest
# security level, the word as typed (answers are upper-cased), and what it becomes.
DUNXMORE = [
    "; Translations for the More: and Press (Enter) prompts.",
    "; level  word      becomes",
    ";",
    "  0      HELP      ?              ; the More prompt's help",
    "  0      H         ?",
    "  0      STOP      N",
    "  0      GO        NS             ; read on without stopping",
    "  0      RULES     DISP-RULES     ; the door's rules, then carry on",
]

RULES = [
    "@X0E  Rules of the BBS list door@X07",
    "",
    "$WHITE$1. The lists are here to help you find boards to call. Please do not copy",
    "$WHITE$   them whole onto other systems without asking $SYSOP$ first.",
    "$WHITE$2. Found a board that is gone or has moved? Leave a comment on the main",
    "$WHITE$   board so the next caller does not dial a dead number.",
    "$WHITE$3. Downloads count against your daily time like any other transfer.",
    "",
    "$CYAN$Type $YELLOW$RULES$CYAN$ at any More: or Press (Enter) prompt to see this again.",
]

DUNCHAT = [
    "",
    "@X0E*** @X0FThe sysop has broken in for a chat @X0E***@X07",
    "$WHITE$Go ahead and type, @FIRST@. The sysop ends the chat when you are done.",
    "",
]

DUNREQ = [
    "",
    "@X0E*** @X0FAnother caller would like to chat with you @X0E***@X07",
    "$WHITE$Finish what you are doing, then answer from the main board's chat menu.",
    "",
]

DUNDUMP = [
    "",
    "@X0C*** @X0FThe sysop has ended your call. @X0C***@X07",
    "$WHITE$If you think this was a mistake, leave a comment for $SYSOP$ next time.",
    "",
]

LOGOFF = [
    "",
    "$CYAN$Thank you for calling $WHITE$@BOARDNAME@$CYAN$, @FIRST@.",
    "$CYAN$You were online for $WHITE$@TIMEUSED@$CYAN$ minutes.",
    ";",
    ";$YELLOW$PLEASE CALL AGAIN",
    "",
]


# Colour names and @X codes take no room on the screen; lines must fit 79 columns without them.
VISIBLE_CODES = re.compile(r"\$(RED|GREEN|YELLOW|BLUE|MAGENTA|CYAN|WHITE|GRAY|DEFAULT)\$|@X[0-9A-F]{2}")


def text_file(lines):
    return "".join(line + "\r\n" for line in lines).encode("cp437")


def utf8_file(lines):
    return "".join(line + "\n" for line in lines).encode("utf-8")


def csv_file(header, rows):
    """A CSV table as the published lists come: a header row, values quoted where they must be,
    CR LF line ends, UTF-8."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\r\n")
    writer.writerow(header)
    writer.writerows(rows)
    return out.getvalue().encode("utf-8")


def syncterm_file(rows):
    """A SyncTERM dialing directory: a comment, then one section per board."""
    lines = ["; New boards this month, as their sysops sent them in", ""]
    for name, host, port, added in rows:
        lines += ["[%s]" % name, "\tConnectionType=Telnet", "\tAddress=%s" % host,
                  "\tPort=%d" % port, "\tComment=%s" % added, ""]
    return utf8_file(lines)


def columns(fields):
    """The --column options that keep a list's fields in the widths the sample has always had."""
    out = []
    for name, first, last, _ in fields:
        out += ["--column", "%s:%d" % (name, last - first + 1)]
    return out


def source_files():
    """The list sources kept in sample/lists, made from the word tables with a fixed seed: the
    telnet and dial-up lists as CSV, the new boards as a syncterm.lst, each list's introduction."""
    rng = random.Random(SEED)
    telnet = telnet_records(rng)
    dialup = dialup_records(rng)
    new = new_records(rng)
    return {
        "telnet.csv": csv_file([f[0] for f in TELNET_FIELDS], telnet),
        "telnet.intro": utf8_file(TELNET_INTRO),
        "dialup.csv": csv_file([f[0] for f in DIALUP_FIELDS], dialup),
        "dialup.intro": utf8_file(DIALUP_INTRO),
        "newbbs.lst": syncterm_file(new),
        "newbbs.intro": utf8_file(NEW_INTRO),
    }


# How each list of the catalogue is imported, in catalogue order: the source, the list's name
# and the options beyond --title. The telnet guide is kept without dialing fields, so that its
# D command stays the plain one; the new boards name theirs, so D offers them for dialing.
IMPORTS = [
    ("telnet.csv", "TELNET", columns(TELNET_FIELDS) + ["--sort", "BBS Name", "--no-dial"]),
    ("dialup.csv", "DIALUP", columns(DIALUP_FIELDS) + ["--sort", "BBS Name"]),
    ("newbbs.lst", "NEWBBS", ["--column", "Name=BBS Name:25", "--column", "Address=Telnet Address:22",
                              "--column", "Port:5", "--column", "Comment=Added:8",
                              "--sort", "Added"]),
]


def list_files(vorla_list, sources):
    """The catalogue and every list's definition and data file, as `vorla-list import` makes them
    from the sources."""
    with tempfile.TemporaryDirectory(prefix="vorla-sample-") as tmp:
        src = os.path.join(tmp, "lists")
        door = os.path.join(tmp, "door")
        os.makedirs(src)
        os.makedirs(door)
        for name, data in sources.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        for (source, name, options), (title, _) in zip(IMPORTS, CATALOGUE):
            stem = source.split(".")[0]
            cmd = [vorla_list, "import", os.path.join(src, source), "--door", door, "--name", name,
                   "--title", title, "--intro", os.path.join(src, stem + ".intro")] + options
            result = subprocess.run(cmd, capture_output=True, text=True)
            if result.returncode != 0:
                raise SystemExit("vorla-list import failed: " + result.stderr.strip())
        return {name: open(os.path.join(door, name), "rb").read() for name in sorted(os.listdir(door))}


def door_files(vorla_list):
    sources = source_files()
    files = {os.path.join("..", "lists", name): data for name, data in sources.items()}
    files.update(list_files(vorla_list, sources))
    files.update({
        "PROT.DAT": text_file("%s %s" % (key, text.replace(" ", "_")) for key, text in PROTOCOLS),
        "VINTRO": text_file(VINTRO),
        "DUNMORE": text_file(DUNMORE),
        "DUNCHAT": text_file(DUNCHAT),
        "DUNREQ": text_file(DUNREQ),
        "DUNDUMP": text_file(DUNDUMP),
        "DUNXMORE": text_file(DUNXMORE),
        "RULES": text_file(RULES),
        os.path.join("..", "pcb", "gen", "LOGOFF"): text_file(LOGOFF),
    })
    for name, data in files.items():
        if name.startswith(os.path.join("..", "lists")):
            continue
        for line in data.decode("cp437").split("\r\n"):
            assert len(line) <= 255, (name, line)
            assert len(VISIBLE_CODES.sub("", line)) <= 79, (name, line)
    return files


def find_vorla_list(top, given):
    """The vorla-list program: as given, else in $VORLA_BUILD_DIR, else in build/plain."""
    for candidate in (given, os.environ.get("VORLA_LIST"),
                      os.path.join(os.environ.get("VORLA_BUILD_DIR", ""), "vorla-list")
                      if os.environ.get("VORLA_BUILD_DIR") else None,
                      os.path.join(top, "build", "plain", "vorla-list")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise SystemExit("vorla-list not found: build it (see README) or name it with --vorla-list")


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(top, "sample", "door"))
    parser.add_argument("--check", action="store_true",
                        help="compare with the files in --out instead of writing them")
    parser.add_argument("--vorla-list", help="the vorla-list program that imports the lists")
    args = parser.parse_args()

    files = door_files(find_vorla_list(top, args.vorla_list))
    if args.check:
        stale = []
        for name, data in files.items():
            path = os.path.join(args.out, name)
            if not os.path.exists(path) or open(path, "rb").read() != data:
                stale.append(name)
        if stale:
            print("differs from the data in make-sample-lists.py: " + ", ".join(stale))
            return 1
        return 0

    for name, data in files.items():
        path = os.path.join(args.out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path))
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
