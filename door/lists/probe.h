// SPDX-License-Identifier: MIT
// `vorla-list probe`: every board of the door's lists that has an address is tried over the
// network (host/probe.h), side by side; each is reported up or down with the seconds it took and
// the software its banner names, or why it is down. With --update each list keeps, in a .SEEN
// file beside its data file, the last date each board was seen up, the software last seen and
// the first date of its current down streak; the SEEN and SOFTWARE fields of its records are
// filled from it, and with --retire-after boards down for longer than that many days move to
// the .OLD file beside it. Every write is made under the list's lock through a temporary file
// renamed over the old one, so a door reading the list meanwhile reads the old list or the new.
//
// The probe connects only to the addresses and ports the lists hold.
//
// State: none; a run is a function of the files, the network and the date.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/catalogue.h"

namespace vorla {

inline constexpr double default_probe_timeout_s = 10.0;  // for the whole board
inline constexpr int default_probe_jobs = 64;            // boards probed at once
inline constexpr int banner_wait_ms = 2000;              // reading what a board sends first

// The software a banner names: one of the known BBS programs (matched in any case between
// non-letters, so a version may follow: "WWIV5"), after ANSI sequences and control bytes are
// taken out and leaving aside the board's own name; else for an SSH banner the software it
// names; empty when neither.
std::string banner_software(std::string_view banner, std::string_view board_name);

// What the .SEEN file keeps of one board. Dates are YYYY-MM-DD, empty for none.
struct seen_entry {
  std::string last_up;     // the last day the board was found up
  std::string down_since;  // the first day of the current down streak (empty while up)
  std::string software;    // the software last seen
  bool operator==(const seen_entry&) const = default;
};

// The .SEEN file's boards by their key (lower-case address, ":", port); unreadable lines are
// skipped.
std::map<std::string, seen_entry> read_seen(std::string_view bytes);

// The .SEEN file's bytes for `keys` in that order (a key without an entry is left out).
std::string seen_bytes(const std::vector<std::string>& keys, const std::map<std::string, seen_entry>& seen);

// A board's key: its address in lower case, ":" and its port.
std::string board_key(std::string_view address, int port);

// The date MM-DD-YY of a date YYYY-MM-DD (empty for empty).
std::string short_date(std::string_view iso);

// Days from 1970-01-01 to a date YYYY-MM-DD; none for a malformed date.
std::optional<long> day_number(std::string_view iso);

// One board's result as the update takes it: found up (with its software, maybe empty) or down.
struct probe_finding {
  bool up = false;
  std::string software;
};

// What an update of one list made.
struct list_update {
  std::string data;     // the data file's new bytes
  std::string seen;     // the .SEEN file's new bytes
  std::string retired;  // lines to append to the .OLD file (empty: none)
  int moved = 0;        // boards retired
  bool data_changed = false;
};

// Updates a list's data file bytes with the findings (by board key) made on `today`
// (YYYY-MM-DD): the .SEEN entries moved on, SEEN and SOFTWARE fields filled, and with
// `retire_days` of 0 or more the boards down on every probe for more than that many days taken
// out. Every line the update does not change keeps its bytes; boards without a finding (not
// probed) keep their entries.
list_update update_list(std::string_view data, const list_definition& def,
                        const std::map<std::string, probe_finding>& findings,
                        std::map<std::string, seen_entry> seen, std::string_view today, int retire_days);

// The whole command: `vorla-list probe` with the words after "probe". Returns the exit code:
// 0 when it ran, whatever the boards said; 1 on a usage or file error.
int probe_command(const std::vector<std::string>& args);

}  // namespace vorla
