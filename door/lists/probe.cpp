// SPDX-License-Identifier: MIT
#include "door/lists/probe.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <set>

#include "door/dial.h"
#include "door/list_lock.h"
#include "door/lists/sources.h"
#include "framework/base/util.h"
#include "framework/conversation/line.h"
#include "host/clock.h"
#include "host/fs.h"
#include "host/probe.h"

namespace vorla {

namespace {

constexpr int exit_error = 1;
constexpr int lock_wait_ms = 30000;     // for another writer of the same list
// In seconds, and the bound behind the 3600 in parse_args' message. At this limit probe_command's
// timeout is 3,600,000 ms, which still fits an int.
constexpr double timeout_limit_s = 3600;
constexpr int jobs_limit = 100000;
constexpr std::size_t read_chunk = 65536;
constexpr int shortest_own_name = 3;    // a board name shorter than this is not set aside
constexpr char ctrl_z = '\x1A';
constexpr char escape = '\x1B';

// Written with fputs through data(), so it has to stay a string literal, whose terminating zero
// ends the output.
constexpr std::string_view usage_text =
    "usage: vorla-list probe [--door DIR | DEF_FILE...] [--timeout SECONDS] [--jobs N] [--update]\n"
    "                        [--retire-after DAYS] [--format text|csv|json]\n";

// The BBS programs a banner is known to name: the text matched, and the name reported. A blank
// in the text also matches "-", "_", more blanks or nothing ("Major BBS", "MajorBBS").
struct software_name {
  std::string_view match;
  std::string_view shown;
};
// The first column may use either case, as match_at lowers it while matching; the second column is
// what gets reported and written to SOFTWARE fields.
constexpr software_name known_software[] = {
    {"Synchronet", "Synchronet"}, {"Mystic", "Mystic"},         {"ENiGMA", "ENiGMA"},
    {"WWIV", "WWIV"},             {"Renegade", "Renegade"},     {"Telegard", "Telegard"},
    {"Wildcat", "Wildcat"},       {"PCBoard", "PCBoard"},       {"Maximus", "Maximus"},
    {"Talisman", "Talisman"},     {"Envy", "Envy"},             {"Magicka", "Magicka"},
    {"Oblivion/2", "Oblivion/2"}, {"Iniquity", "Iniquity"},     {"Citadel", "Citadel"},
    {"Major BBS", "Major BBS"},   {"Worldgroup", "Worldgroup"}, {"Searchlight", "Searchlight"},
    {"Vision/2", "Vision/2"},     {"Spitfire", "Spitfire"},     {"Remote Access", "Remote Access"},
    {"Daydream", "DayDream"},     {"Ami Express", "AmiExpress"}, {"BBBS", "BBBS"},
    {"Wildfire", "Wildfire"},
};

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool separator(char c) { return c == ' ' || c == '-' || c == '_'; }

// The length of `name` matched at `at` in the lower-case text, or 0.
std::size_t match_at(std::string_view text, std::size_t at, std::string_view name) {
  // The result counts characters of the text, not of the name: "Major BBS" gives 9 on "major-bbs
  // v6" and 8 on "majorbbs". The caller needs that length to look at the character after the
  // match.
  std::size_t i = at;
  for (char n : name) {
    // A blank in the name takes a run of zero or more separators, so it cannot fail by itself.
    if (n == ' ') {
      while (i < text.size() && separator(text[i])) ++i;
      continue;
    }
    // Only the name is lowered here; the text must come lower-cased from plain_banner, or capitals
    // in it would not match.
    if (i >= text.size() || text[i] != lower(n)) return 0;
    ++i;
  }
  return i - at;
}

// The banner as text: ANSI sequences out (a banner may colour each letter apart), control bytes
// as blanks, letters in lower case.
std::string plain_banner(std::string_view banner) {
  std::string out;
  for (std::size_t i = 0; i < banner.size(); ++i) {
    const char c = banner[i];
    if (c == escape) {
      if (i + 1 < banner.size() && banner[i + 1] == '[') {
        // Skips the parameters up to the final byte, 0x40 to 0x7E. The index stops on that byte
        // and the outer loop steps past it, so in ESC "[1;31mM" the next character taken is the
        // "M". A sequence cut off by the end of the banner takes the rest with it.
        i += 2;
        while (i < banner.size() && !(banner[i] >= 0x40 && banner[i] <= 0x7E)) ++i;
      } else {
        // Any other escape drops one byte after the ESC, as in two-byte sequences.
        ++i;
      }
      continue;
    }
    // Line ends become blanks too, so the result is one long line. Bytes from 128 up pass
    // unchanged.
    out += static_cast<unsigned char>(c) < 32 || c == 127 ? ' ' : lower(c);
  }
  return out;
}

// The software an SSH identification line names ("SSH-2.0-OpenSSH_9.2p1 Debian" gives
// "OpenSSH_9.2p1"), or empty.
std::string ssh_software(std::string_view banner) {
  for (std::size_t at = 0; at < banner.size();) {
    std::size_t end = banner.find('\n', at);
    if (end == std::string_view::npos) end = banner.size();
    const std::string_view line = banner.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("SSH-")) continue;
    // The search starts after "SSH-", so it finds the dash that ends the protocol version. In
    // "SSH-2.0-OpenSSH_9.2p1" that is index 7, and the software starts at 8.
    const std::size_t dash = line.find('-', 4);
    if (dash == std::string_view::npos) return {};
    std::string out;
    for (std::size_t i = dash + 1; i < line.size(); ++i) {
      const auto b = static_cast<unsigned char>(line[i]);
      // Ends the name at a blank, the CR of the line end, any other control byte or a byte outside
      // ASCII.
      if (b <= 32 || b >= 127) break;
      out += line[i];
    }
    return out;
  }
  return {};
}

// True once an SSH identification line has come whole.
bool ssh_line_done(std::string_view banner) {
  // The line may follow other text, in which case the position is that of the line feed before it.
  // Searching from one further on keeps that line feed from counting as the end of the SSH line.
  const std::size_t at = banner.starts_with("SSH-") ? 0 : banner.find("\nSSH-");
  return at != std::string_view::npos && banner.find('\n', at + 1) != std::string_view::npos;
}

// A file that cannot be opened gives an empty string, the same as an empty file, and a read error
// ends the text early. That is enough for finding boards to probe; update_one, which rewrites
// files, reads through read_list_part, which reports the error.
std::string read_whole(std::string_view name) {
  std::string out;
  const host_fs_result fd = host_file_open(name, 0);
  if (!fd.ok()) return out;
  std::string chunk(read_chunk, '\0');
  for (;;) {
    const host_fs_result n = host_file_read(static_cast<int>(fd.value), chunk.data(), chunk.size());
    if (!n.ok() || n.value == 0) break;
    out.append(chunk.data(), static_cast<std::size_t>(n.value));
  }
  (void)host_file_close(static_cast<int>(fd.value));
  return out;
}

// A file's lines as the door reads them: each with its bytes (line end included) and its text
// (without the CR LF or LF), up to a ^Z.
struct raw_line {
  std::string_view bytes;
  std::string_view text;
};
// The lines are views into `data`, which must outlive them. `after` receives everything from the
// ^Z on, the ^Z included, so that update_list can put it back behind the records.
std::vector<raw_line> split_lines(std::string_view data, std::string_view& after) {
  const std::size_t z = data.find(ctrl_z);
  after = z == std::string_view::npos ? std::string_view() : data.substr(z);
  if (z != std::string_view::npos) data = data.substr(0, z);
  std::vector<raw_line> out;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t lf = data.find('\n', at);
    // A last line without a line feed still counts as a line, and its bytes then equal its text.
    const std::size_t end = lf == std::string_view::npos ? data.size() : lf + 1;
    std::string_view text = data.substr(at, (lf == std::string_view::npos ? data.size() : lf) - at);
    // The CR goes only when a line feed follows it. The text is thus a prefix of the bytes, and
    // what remains of the bytes after it is the exact line end, which update_list depends on.
    if (lf != std::string_view::npos && text.ends_with('\r')) text.remove_suffix(1);
    out.push_back({data.substr(at, end - at), text});
    at = end;
  }
  return out;
}

// The board a record holds when it is one to probe: an address a connection can be made to (a
// host name or an IP address, as dialing directories take them) and a port from 1.
std::optional<dial_entry> network_board(std::string_view record, const list_definition& def) {
  std::optional<dial_entry> b = record_board(record, def);
  if (!b || b->port < 1 || b->port > 65535) return std::nullopt;
  // The bare form goes into the key and to the probe; shown_address adds the brackets again for
  // display. An empty pair "[]" is left as it is.
  if (b->address.size() > 2 && b->address.front() == '[' && b->address.back() == ']')
    b->address = b->address.substr(1, b->address.size() - 2);  // an IPv6 address in brackets
  return b;
}

// Puts `value` into a field of a record's text; the record's length grows only as far as the
// value's last character.
void put_field(std::string& text, const list_field& f, std::string_view value) {
  // Columns count from 1 and include the last one. A field with no valid range, or one starting
  // past the line limit, leaves the record alone.
  if (f.first_column < 1 || f.last_column < f.first_column || f.first_column > static_cast<int>(list_line_limit)) return;
  const std::size_t first = static_cast<std::size_t>(f.first_column) - 1;
  const std::size_t width =
      static_cast<std::size_t>(std::min(f.last_column, static_cast<int>(list_line_limit))) - first;
  std::string v(value.substr(0, width));
  // The length the record may end with. With a 40-character record and a field in columns 45 to
  // 52, an 8-character value gives 44 + 8 = 52 and a 3-character one gives 47. An empty value
  // keeps the length at 40.
  const std::size_t keep = std::max(text.size(), v.empty() ? std::size_t{0} : first + v.size());
  // Padding to the full width makes a shorter value wipe out all of a longer old one. The blanks
  // this adds past `keep` are taken off again below, while blanks the record had at its end before
  // stay.
  v.resize(width, ' ');
  if (text.size() < first + width) text.resize(first + width, ' ');
  text.replace(first, width, v);
  while (text.size() > keep && text.back() == ' ') text.pop_back();
}

std::string iso_today() {
  const host_time t = host_local_time();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

}  // namespace

std::string banner_software(std::string_view banner, std::string_view board_name) {
  // The text and the board's name are both lower-cased, so the name is found however the banner
  // writes it.
  std::string text = plain_banner(banner);
  // The board's own name may hold a program's name ("Mystic Tavern" running Synchronet).
  const std::string own = lower_ascii(trim_blanks(board_name));
  if (own.size() >= static_cast<std::size_t>(shortest_own_name))
    for (std::size_t at = text.find(own); at != std::string::npos; at = text.find(own, at + 1)) {
      // Only whole-word occurrences are blanked. The blanks have the length of the name, so
      // positions in the text stay valid while the search goes on.
      const std::size_t end = at + own.size();
      if ((at == 0 || !letter(text[at - 1])) && (end >= text.size() || !letter(text[end])))
        text.replace(at, own.size(), own.size(), ' ');
    }
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Names are tried only at the start of a word, and positions are walked before the table, so
    // the program mentioned first in the banner wins whatever its place in known_software.
    if (at > 0 && letter(text[at - 1])) continue;
    for (const software_name& name : known_software) {
      const std::size_t n = match_at(text, at, name.match);
      // The match must also end a word: "wildcat! 4" names Wildcat, but "mystical" does not name
      // Mystic. Digits and punctuation count as word ends.
      if (n > 0 && (at + n >= text.size() || !letter(text[at + n]))) return std::string(name.shown);
    }
  }
  // Last resort, for a banner without a known program. It takes the banner as received, since
  // plain_banner has lowered the letters and turned the line feeds into blanks that ssh_software
  // splits by.
  return ssh_software(banner);
}

// The identity of a board throughout: it joins duplicates across lists, probe findings and the
// first column of the .SEEN file. Changing its form would cut existing .SEEN files off from their
// boards.
std::string board_key(std::string_view address, int port) {
  return lower_ascii(address) + ":" + std::to_string(port);
}

// "2024-03-09" gives "03-09-24". Only the length is checked, so the date must have been validated
// before; an empty date gives an empty text, which blanks the field.
std::string short_date(std::string_view iso) {
  if (iso.size() != 10) return {};
  return std::string(iso.substr(5, 2)) + "-" + std::string(iso.substr(8, 2)) + "-" + std::string(iso.substr(2, 2));
}

std::optional<long> day_number(std::string_view iso) {
  int y = 0, m = 0, d = 0;
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return std::nullopt;
  // All n characters have to be digits of the number; stopping early, as at the blank in "3 ", is
  // a failure.
  const auto num = [&](std::size_t at, std::size_t n, int& v) {
    const auto r = std::from_chars(iso.data() + at, iso.data() + at + n, v);
    return r.ec == std::errc() && r.ptr == iso.data() + at + n;
  };
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d) || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  // Days from the civil calendar (proleptic Gregorian), counted from 1970-01-01.
  y -= m <= 2 ? 1 : 0;
  // Rounds down for negative years as well, where plain division would round towards zero: year -1
  // belongs to era -1, as its year 399.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  // Day of the March-based year, from 0. For January 1 the month index is 10, so (153 * 10 + 2) /
  // 5 = 306.
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. For that date: era
  // 4, year 369 of it, 134685 + 92 - 3 + 306 = 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

std::map<std::string, seen_entry> read_seen(std::string_view bytes) {
  std::map<std::string, seen_entry> out;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string_view> cols;
    // Splits at every tab and keeps empty columns, since a board never seen up has an empty second
    // column.
    for (std::size_t from = 0;;) {
      const std::size_t tab = line.find('\t', from);
      cols.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    // Lines of another shape are passed over without a message, and are gone once the file is
    // written again, as seen_bytes writes only entries that were read.
    if (cols.size() != 4 || cols[0].empty()) continue;
    // A date that does not parse is read as empty. For the down date this means the count of days
    // starts anew at the next failed probe.
    const auto date = [](std::string_view d) { return d.empty() || day_number(d) ? std::string(d) : std::string(); };
    // When a key comes twice, the later line wins.
    out[std::string(cols[0])] = seen_entry{date(cols[1]), date(cols[2]), std::string(cols[3])};
  }
  return out;
}

std::string seen_bytes(const std::vector<std::string>& keys, const std::map<std::string, seen_entry>& seen) {
  // Starts with "#", which read_seen skips, so the heading does not come back as a board.
  std::string out = "# address:port\tlast seen up\tdown since\tsoftware\n";
  // The keys set both the order and the contents: an entry whose board is no longer in the list is
  // dropped here, and a board without an entry gets no line.
  for (const std::string& k : keys) {
    const auto it = seen.find(k);
    if (it == seen.end()) continue;
    out += k + "\t" + it->second.last_up + "\t" + it->second.down_since + "\t" + it->second.software + "\n";
  }
  return out;
}

// Works on bytes alone and touches no file; update_one reads the inputs and writes the results.
// `seen` is taken by value because it is brought up to date on the way.
list_update update_list(std::string_view data, const list_definition& def,
                        const std::map<std::string, probe_finding>& findings,
                        std::map<std::string, seen_entry> seen, std::string_view today, int retire_days) {
  list_update u;
  std::string_view after;
  const std::vector<raw_line> lines = split_lines(data, after);
  // header_last counts lines from 1, so as an index from 0 it already points at the line after the
  // headings: with 3, records begin at lines[3], the fourth line.
  const std::size_t first_record = static_cast<std::size_t>(std::max(def.header_last, 0));
  const std::optional<long> today_number = day_number(today);
  std::vector<std::string> keys;
  std::set<std::string> listed, retired_keys;
  // Field numbers in the definition count from 1. A number outside the fields, such as 0, gives
  // null and the field is left out.
  const auto field = [&](int number) -> const list_field* {
    return number >= 1 && static_cast<std::size_t>(number) <= def.fields.size()
               ? &def.fields[static_cast<std::size_t>(number) - 1] : nullptr;
  };
  // A line ends in one of three ways: copied byte for byte, moved to the retired text, or copied
  // with its SEEN and SOFTWARE fields refreshed.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const raw_line& l = lines[i];
    // Cut at the same limit as in take_list, so that a record gives the same key here as when its
    // board was taken for probing.
    const std::string_view record = l.text.substr(0, list_line_limit);
    const std::optional<dial_entry> board = i < first_record || l.text.empty() ? std::nullopt : network_board(record, def);
    if (!board) {
      u.data += l.bytes;
      continue;
    }
    const std::string key = board_key(board->address, board->port);
    // The file is read again after the probe, so it may hold boards without a finding. Their
    // history stays as it was and they cannot be retired in this run.
    const auto found = findings.find(key);
    if (found != findings.end()) {
      seen_entry& e = seen[key];
      if (found->second.up) {
        // One answer clears the down date, so only an unbroken run of failed probes counts towards
        // retirement.
        e.last_up = std::string(today);
        e.down_since.clear();
        // A banner that names no program does not erase what an earlier probe recognised.
        if (!found->second.software.empty()) e.software = found->second.software;
      } else if (e.down_since.empty()) {
        // Set at the first failure only; later failures must leave it, or the number of days down
        // would never grow.
        e.down_since = std::string(today);
      }
      const std::optional<long> since = day_number(e.down_since);
      // Strictly more days than asked. With 30 and a board down since 2024-03-01, it stays on
      // 03-31 (30 days) and goes on 04-01 (31 days). Even with 0, a board first found down today
      // stays until a later day. A negative number turns retiring off.
      if (!found->second.up && retire_days >= 0 && since && today_number && *today_number - *since > retire_days) {
        u.retired += "; retired " + std::string(today) + ", down since " + e.down_since + ", last seen up " +
                     (e.last_up.empty() ? std::string("never") : e.last_up) + "\r\n";
        u.retired += l.bytes;
        // A record that ended the file without a line end gets one, so that the next entry
        // appended to .OLD starts on its own line.
        if (!l.bytes.ends_with('\n')) u.retired += "\r\n";
        ++u.moved;
        u.data_changed = true;
        retired_keys.insert(key);
        continue;
      }
    }
    // A board listed twice keeps both records but gets one line in the .SEEN file, at the place of
    // its first record.
    if (listed.insert(key).second) keys.push_back(key);
    const auto entry = seen.find(key);
    // The whole line, not the cut record, so that anything past the line limit survives the
    // change.
    std::string text(l.text);
    if (entry != seen.end()) {
      // Overwritten each time from the history; a board never seen up gets a blank field. SOFTWARE
      // differs: it is filled only where the record has none, so a value already in the list is
      // kept.
      if (const list_field* f = field(def.seen_field)) put_field(text, *f, short_date(entry->second.last_up));
      if (const list_field* f = field(def.software_field); f && field_text(record, *f).empty())
        put_field(text, *f, entry->second.software);
    }
    // Comparing the texts leaves data_changed unset when nothing differs, and update_one then does
    // not rewrite the data file.
    if (text == l.text) {
      u.data += l.bytes;
    } else {
      u.data += text;
      // Puts back the line's own ending, be it CR LF, a bare LF or none at the end of the file.
      u.data += l.bytes.substr(l.text.size());
      u.data_changed = true;
    }
  }
  u.data += after;
  for (const std::string& k : retired_keys)
    if (!listed.contains(k)) seen.erase(k);
  u.seen = seen_bytes(keys, seen);
  return u;
}

namespace {

// Messages go to stderr, so they do not mix with the text, CSV or JSON on stdout.
void say(const std::string& text) { std::fprintf(stderr, "vorla-list: %s\n", text.c_str()); }

int usage(const std::string& problem) {
  say(problem);
  std::fputs(usage_text.data(), stderr);
  return exit_error;
}

// A definition's or data file's name as a host path from the current directory.
std::string absolute(std::string_view name) {
  // Must run while the current directory is the one the name is relative to. probe_command changes
  // directory for each definition, and the absolute paths stored in probed_list stay valid through
  // that.
  host_path p = host_resolve_path(name);
  if (!p.path.starts_with("/")) p.path = host_current_directory() + "/" + p.path;
  return p.path;
}

// A name without a slash gives ".", and a file in the root gives "/" instead of an empty text.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One list taken into the run.
struct probed_list {
  std::string def_name;   // as the catalogue or the command line gives it
  std::string def_path;   // host path
  std::string data_path;  // host path
  list_definition def;
};

// One board probed: the first list and record it came from.
struct probed_board {
  std::string list;
  dial_entry board;
  std::string key;
};

// Reads a definition and the boards of its data file; false (after saying why) on a file error.
bool take_list(const std::string& def_name, const std::string& shown_name, bool must_dial, std::vector<probed_list>& lists,
               std::vector<probed_board>& boards, std::map<std::string, std::size_t>& by_key) {
  const std::string def_path = absolute(def_name);
  if (!host_file_exists(def_path) || read_whole(def_path).empty()) {
    say(shown_name + ": cannot be read");
    return false;
  }
  probed_list l{shown_name, def_path, "", read_list_definition(def_path)};
  if (!list_dialable(l.def)) {
    // A catalogue may well hold lists without addresses, so those are passed over as a success; a
    // definition named on the command line was meant to be probed, so there it is an error.
    if (!must_dial) return true;
    say(shown_name + ": no field is marked ADDRESS (the fifth word of its line), so there is nothing to probe");
    return false;
  }
  // Relative to the current directory, so the caller has to have changed to the definition's
  // directory, or to the door's for a catalogue.
  l.data_path = absolute(l.def.data_path);
  if (!host_file_exists(l.data_path)) {
    say(shown_name + ":1: the data file " + l.def.data_path + " cannot be read");
    return false;
  }
  // Read without the lock, only to collect the boards. update_one reads the file again under the
  // lock before changing it.
  const std::string data = read_whole(l.data_path);
  std::string_view after;
  const std::vector<raw_line> lines = split_lines(data, after);
  for (std::size_t i = static_cast<std::size_t>(std::max(l.def.header_last, 0)); i < lines.size(); ++i) {
    if (lines[i].text.empty()) continue;
    const std::optional<dial_entry> b = network_board(lines[i].text.substr(0, list_line_limit), l.def);
    if (!b) continue;
    const std::string key = board_key(b->address, b->port);
    // The map holds each board's index in `boards`. A board found again, in this list or another,
    // is not added, so it is probed once and shown with the name and list of its first record.
    if (by_key.emplace(key, boards.size()).second) boards.push_back({file_name_of(def_path), *b, key});
  }
  // Added even when none of its boards were new, because the update goes list by list and finds
  // its results by key.
  lists.push_back(std::move(l));
  return true;
}

// The lists of a door directory's catalogue; false on a file error.
bool take_catalogue(std::vector<probed_list>& lists, std::vector<probed_board>& boards,
                    std::map<std::string, std::size_t>& by_key) {
  const std::string catalogue(catalogue_name);
  if (!host_file_exists(catalogue)) {
    say(catalogue + ": cannot be read");
    return false;
  }
  std::string bytes = read_whole(catalogue);
  if (const std::size_t z = bytes.find(ctrl_z); z != std::string::npos) bytes.resize(z);
  bool ok = true;
  std::string_view after;
  for (const raw_line& l : split_lines(bytes, after)) {
    std::string words(l.text.substr(0, list_line_limit));
    (void)next_word(words);
    // The second word of a catalogue line names the definition; a line without one, or with "*"
    // there, has no list to take.
    const std::string def = next_word(words);
    if (def.empty() || def == "*") continue;
    // take_list stands before `ok` so that it runs even after an earlier list has failed.
    ok = take_list(def, def, false, lists, boards, by_key) && ok;
  }
  return ok;
}

// Replaces a file of the list (the lock held), saying why when it cannot.
bool write_file(const std::string& name, std::string_view bytes) {
  const host_fs_result r = list_replace_file(name, bytes);
  if (!r.ok())
    say(name + ": cannot be written (" +
        (r.error == 28 ? std::string("the disk is full") : "DOS error " + std::to_string(r.error)) + ")");
  return r.ok();
}

// A file of the list read under its lock into `bytes` (empty when there is none); false, after
// saying why, when it is there but cannot be read.
bool read_list_part(const std::string& name, std::string& bytes) {
  list_file_bytes f = list_read_file(name);
  if (f.error != 0) {
    say(name + ": cannot be read (DOS error " + std::to_string(f.error) + ")");
    return false;
  }
  bytes = std::move(f.bytes);
  return true;
}

// Updates one list under its lock; the boards moved, or -1 on a file error.
int update_one(const probed_list& l, const std::map<std::string, probe_finding>& findings,
               const std::string& today, int retire_days) {
  // The lock is taken before the first read and covers reading, computing and writing as one step,
  // so another program that uses the lock cannot change the list in between.
  list_lock lock;
  if (const host_fs_result r = list_lock_take(lock, l.data_path, lock_wait_ms); !r.ok()) {
    say(l.def_name + ": " + (r.error == 5 ? std::string("another program holds the list's lock")
                                           : "the list's lock cannot be taken (DOS error " + std::to_string(r.error) + ")") +
        "; the list was not updated");
    return -1;
  }
  const std::string seen_path = list_side_file(l.data_path, ".SEEN");
  const std::string old_path = list_side_file(l.data_path, ".OLD");
  std::string data, seen, old;
  if (!read_list_part(l.data_path, data) || !read_list_part(seen_path, seen)) return -1;
  const list_update u = update_list(data, l.def, findings, read_seen(seen), today, retire_days);
  // The retired boards reach .OLD before they leave the data file, so none is ever lost.
  if (!u.retired.empty() && (!read_list_part(old_path, old) || !write_file(old_path, old + u.retired))) return -1;
  if (u.data_changed && !write_file(l.data_path, u.data)) return -1;
  // Written last and on every update, changed or not. When an earlier write fails, the old history
  // stays, and the next run works out the same retirements from it.
  if (!write_file(seen_path, u.seen)) return -1;
  return u.moved;
}

// The probe's arguments.
struct probe_args {
  std::optional<std::string> door;
  std::vector<std::string> defs;
  double timeout_s = default_probe_timeout_s;
  int jobs = default_probe_jobs;
  bool update = false;
  // -1 means not asked for; update_list reads a negative number as no retiring.
  int retire_days = -1;
  std::string format = "text";
};

template <typename T>
bool number_of(const std::string& word, T& value) {
  // The whole word must be a number, so "5s" is refused and so is an empty word.
  const auto r = std::from_chars(word.data(), word.data() + word.size(), value);
  return !word.empty() && r.ec == std::errc() && r.ptr == word.data() + word.size();
}

// Reads the words after "probe"; the problem, or empty.
std::string parse_args(const std::vector<std::string>& args, probe_args& a) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w == "--update") {
      a.update = true;
      continue;
    }
    if (!w.starts_with("--")) {
      a.defs.push_back(w);
      continue;
    }
    if (w != "--door" && w != "--timeout" && w != "--jobs" && w != "--retire-after" && w != "--format")
      return "unknown option " + w;
    if (i + 1 >= args.size()) return w + " needs a value";
    // The next word is taken as the value whatever it looks like, even if it starts with "--".
    const std::string& v = args[++i];
    if (w == "--door") {
      a.door = v;
    } else if (w == "--timeout") {
      // Written as !(x > 0) so that "nan", which from_chars accepts for a double, is refused too;
      // "inf" falls to the upper limit.
      if (!number_of(v, a.timeout_s) || !(a.timeout_s > 0) || a.timeout_s > timeout_limit_s)
        return "--timeout takes seconds above 0, at most 3600";
    } else if (w == "--jobs") {
      if (!number_of(v, a.jobs) || a.jobs < 1 || a.jobs > jobs_limit) return "--jobs takes a number from 1";
    } else if (w == "--retire-after") {
      if (!number_of(v, a.retire_days) || a.retire_days < 0) return "--retire-after takes a number of days";
    } else {
      a.format = v;
      if (v != "text" && v != "csv" && v != "json") return "--format is text, csv or json";
    }
  }
  // Checked after all words are read, since options may come in any order.
  if (a.door && !a.defs.empty()) return "give --door DIR or definition files, not both";
  if (a.retire_days >= 0 && !a.update) return "--retire-after goes with --update";
  return {};
}

// Escapes quotes, backslashes and control bytes. Other bytes pass as they are, so text has to be
// UTF-8 already, which is why names and addresses are converted before they come here.
std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 32) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A colon in the address marks IPv6, and the brackets keep its own colons apart from the one
// before the port.
std::string shown_address(const std::string& address, int port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string seconds_text(double s, int places) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", places, s);
  return buf;
}

// Why a board is down, as the error says.
std::string reason_of(const host_probe_result& r, double timeout_s) {
  switch (r.outcome) {
    case host_probe_outcome::up: return {};
    case host_probe_outcome::refused: return "connection refused";
    case host_probe_outcome::no_answer: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", timeout_s);
      return "no answer in " + std::string(buf) + " s";
    }
    case host_probe_outcome::not_found: return "host not found";
    case host_probe_outcome::unreachable: return "network unreachable";
    case host_probe_outcome::host_unreachable: return "host unreachable";
    case host_probe_outcome::failed: return lower_ascii(host_error_text(r.error));
  }
  return {};
}

}  // namespace

int probe_command(const std::vector<std::string>& args) {
  probe_args a;
  if (const std::string problem = parse_args(args, a); !problem.empty()) return usage(problem);

  std::vector<probed_list> lists;
  std::vector<probed_board> boards;
  std::map<std::string, std::size_t> by_key;
  bool files_ok = true;
  if (a.defs.empty()) {
    if (a.door && !host_change_directory(*a.door).ok()) {
      say(*a.door + ": not a directory");
      return exit_error;
    }
    files_ok = take_catalogue(lists, boards, by_key);
  } else {
    // Kept before the loop, because each definition changes the current directory and the next
    // relative name still has to start from where the command was run.
    const std::string here = host_current_directory();
    for (const std::string& d : a.defs) {
      // The door takes a definition's relative paths from its own directory.
      const std::string path = d.starts_with("/") ? d : here + "/" + d;
      if (!host_change_directory(directory_of(path)).ok()) {
        say(d + ": cannot be read");
        files_ok = false;
        continue;
      }
      files_ok = take_list(path, d, true, lists, boards, by_key) && files_ok;
    }
  }

  host_probe_options o;
  // Rounds to the nearest millisecond, so 2.5 s gives 2500.
  o.timeout_ms = static_cast<int>(a.timeout_s * 1000 + 0.5);
  o.banner_ms = std::min(banner_wait_ms, o.timeout_ms);
  o.jobs = host_probe_jobs_allowed(a.jobs);
  if (o.jobs < a.jobs)
    say("--jobs " + std::to_string(a.jobs) + " lowered to " + std::to_string(o.jobs) +
        " to stay within the limit of open files");
  // No more jobs than boards, but at least 1, also when there is nothing to probe.
  o.jobs = std::min<int>(o.jobs, static_cast<int>(std::max<std::size_t>(boards.size(), 1)));
  // Targets keep the order of `boards`, so an index in the callbacks below and in the results is
  // an index into `boards`. That vector must not change from here on.
  std::vector<host_probe_target> targets;
  for (const probed_board& b : boards) targets.push_back({b.board.address, b.board.port});
  // Ends the wait for a banner early once it names a program or holds a whole SSH line. The SSH
  // test on the line end keeps a half-received version from being taken as complete.
  o.enough = [&](std::size_t index, std::string_view banner) {
    return ssh_line_done(banner) || !banner_software(banner, boards[index].board.name).empty();
  };

  // Lines come out in the lists' order, each as soon as the boards before it have ended.
  std::vector<std::optional<host_probe_result>> ended(boards.size());
  // Boards printed so far, which is also the index of the next one to print.
  std::size_t shown = 0;
  int up = 0, down = 0;
  bool first_json = true;
  if (a.format == "csv") std::fputs("list,status,seconds,address,port,name,software,reason\r\n", stdout);
  if (a.format == "json") std::fputs("{\"boards\": [", stdout);
  const auto show = [&](const probed_board& pb, const host_probe_result& r) {
    const bool is_up = r.outcome == host_probe_outcome::up;
    (is_up ? up : down)++;
    const std::string seconds = seconds_text(static_cast<double>(r.elapsed_ms) / 1000.0, 2);
    const std::string software = is_up ? banner_software(r.banner, pb.board.name) : std::string();
    const std::string reason = reason_of(r, a.timeout_s);
    // A list's names came from someone else's table: no control byte reaches the sysop's terminal.
    const std::string name = cp437_to_utf8(visible_text(pb.board.name));
    const std::string address = cp437_to_utf8(visible_text(pb.board.address));
    if (a.format == "text") {
      std::printf("%s %s %s %s %s\n", is_up ? "up" : "down", seconds.c_str(), shown_address(address, pb.board.port).c_str(),
                  name.c_str(), is_up ? (software.empty() ? "unknown" : software.c_str()) : reason.c_str());
    } else if (a.format == "csv") {
      std::fputs(csv_row({pb.list, is_up ? "up" : "down", seconds, address, std::to_string(pb.board.port), name, software, reason}).c_str(), stdout);
    } else {
      std::printf("%s\n  {\"list\": %s, \"status\": \"%s\", \"seconds\": %s, \"address\": %s, \"port\": %d, "
                  "\"name\": %s, \"software\": %s, \"reason\": %s}",
                  first_json ? "" : ",", json_text(pb.list).c_str(), is_up ? "up" : "down", seconds.c_str(),
                  json_text(address).c_str(), pb.board.port, json_text(name).c_str(),
                  json_text(software).c_str(), json_text(reason).c_str());
      // From the second board on, the comma is written before the entry, so the array has none
      // after its last one.
      first_json = false;
    }
    // Flushed for each board, so that a reader on a pipe also sees progress while the probe runs.
    std::fflush(stdout);
  };
  o.done = [&](std::size_t index, const host_probe_result& r) {
    ended[index] = r;
    // Prints the unbroken run of finished boards. If board 2 ends first, then 0, then 1, nothing
    // is shown at first, then 0, then 1 and 2 together.
    while (shown < ended.size() && ended[shown]) {
      show(boards[shown], *ended[shown]);
      ++shown;
    }
  };
  const std::int64_t started = host_monotonic_ms();
  const std::vector<host_probe_result> results = host_probe_run(targets, o);
  const double took = static_cast<double>(host_monotonic_ms() - started) / 1000.0;

  int moved = 0;
  if (a.update) {
    std::map<std::string, probe_finding> findings;
    for (std::size_t i = 0; i < boards.size(); ++i) {
      const bool is_up = results[i].outcome == host_probe_outcome::up;
      // A board that is down carries no software, and update_list keeps the program seen earlier.
      findings[boards[i].key] = {is_up, is_up ? banner_software(results[i].banner, boards[i].board.name) : ""};
    }
    // Taken once, so that all lists of a run carry the same date even when it passes midnight.
    const std::string today = iso_today();
    for (const probed_list& l : lists) {
      // A list that cannot be updated counts in the exit code but does not stop the ones after it.
      const int n = update_one(l, findings, today, a.retire_days);
      if (n < 0) files_ok = false;
      else moved += n;
    }
  }

  const std::string summary = std::to_string(boards.size()) + " boards: " + std::to_string(up) + " up, " +
                              std::to_string(down) + " down in " + seconds_text(took, 1) + " s" +
                              (a.retire_days >= 0 ? "; " + std::to_string(moved) + " moved to .OLD" : "");
  if (a.format == "text") {
    std::printf("%s\n", summary.c_str());
  } else if (a.format == "json") {
    // Closes the array and the object opened before the probe; the counts come last because they
    // are known only now.
    std::printf("\n], \"boards_probed\": %zu, \"up\": %d, \"down\": %d, \"seconds\": %s, \"moved\": %d}\n",
                boards.size(), up, down, seconds_text(took, 1).c_str(), moved);
  } else {
    // For CSV the summary goes to stderr, as it is not a row of the table.
    std::fprintf(stderr, "%s\n", summary.c_str());
  }
  // Output that could not be written, as on a full disk, makes the run fail even if the probe
  // itself went well.
  if (std::fflush(stdout) != 0) return exit_error;
  // Boards that are down do not count as a failure; only files and directories that could not be
  // read, locked or written do.
  return files_ok ? 0 : exit_error;
}

}  // namespace vorla
