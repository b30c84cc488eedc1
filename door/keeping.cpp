// SPDX-License-Identifier: MIT
#include "door/keeping.h"

#include <algorithm>

#include "door/dial.h"
#include "door/list_lock.h"
#include "framework/base/util.h"

namespace vorla {

namespace {


// Bounds both how wide build_record may make a field and how far right it may place one.
constexpr int record_limit = static_cast<int>(list_line_limit);  // columns the door reads
constexpr char tab = '\t';

// The TAB-separated values of one line (its CR dropped).
std::vector<std::string> tab_values(std::string_view line) {
  // Lines arrive split at LF, so a CR LF file leaves a CR here that would otherwise become part of
  // the last value.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string> out;
  // Empty values are kept, including one after a closing tab: "A TAB B TAB" gives "A", "B" and "".
  // The parsers rely on this, since they pick values by position.
  for (std::size_t at = 0;;) {
    const std::size_t end = line.find(tab, at);
    out.emplace_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return out;
    at = end + 1;
  }
}

// Every line of a file (LF or CR LF ended, a last line without an end included).
std::vector<std::string_view> file_lines(std::string_view bytes) {
  std::vector<std::string_view> out;
  // The loop stops once nothing is left, so a closing line end adds no empty last line, while
  // blank lines between others are kept and line indexes stay true to the file.
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    out.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A port word: 1 to 65535, else 0.
int port_value(std::string_view word) {
  // Five digits at most keeps v at 99999 or below, so the sum cannot overflow; "65536" passes here
  // and is turned into 0 at the end, while "00023" gives 23.
  if (word.empty() || word.size() > 5) return 0;
  int v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= 65535 ? v : 0;
}

void rtrim(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

}  // namespace

// Both sides of every comparison go through here, so blanks around an address and its letter case
// never make one board look like two.
board_id make_key(std::string_view address, int port) {
  return board_id{lower_ascii(trim_blanks(address)), port};
}

std::optional<board_id> record_key(std::string_view record, const list_definition& def) {
  if (!list_dialable(def)) return std::nullopt;
  const std::optional<dial_entry> board = record_board(record, def);
  if (!board) return std::nullopt;
  // A record without a port counts as the default telnet port, so it matches a record that spells
  // that port out.
  return make_key(board->address, board->port == 0 ? default_telnet_port : board->port);
}

std::string key_text(const board_id& key) { return key.address + ":" + std::to_string(key.port); }

std::vector<owner_entry> parse_owners(std::string_view bytes) {
  std::vector<owner_entry> out;
  for (std::string_view line : file_lines(bytes)) {
    const std::vector<std::string> v = tab_values(line);
    // Values past the fourth are ignored. Entries skipped here are gone for good once owners_bytes
    // writes the list back.
    if (v.size() < 4 || v[0].empty() || port_value(v[1]) == 0) continue;
    out.push_back({v[0], port_value(v[1]), v[2], v[3]});
  }
  return out;
}

std::string owners_bytes(const std::vector<owner_entry>& owners) {
  std::string out;
  for (const owner_entry& o : owners)
    out += o.address + tab + std::to_string(o.port) + tab + o.owner + tab + o.date + "\r\n";
  return out;
}

std::vector<pending_entry> parse_pending(std::string_view bytes) {
  std::vector<pending_entry> out;
  for (std::string_view line : file_lines(bytes)) {
    const std::vector<std::string> v = tab_values(line);
    // Six values are needed even for "new", whose old address and port are empty but still present
    // as values.
    if (v.size() < 6 || (v[0] != "new" && v[0] != "update")) continue;
    pending_entry p;
    p.update = v[0] == "update";
    p.owner = v[1];
    p.date = v[2];
    p.old_address = v[3];
    p.old_port = port_value(v[4]);
    p.record = v[5];
    // An update must name the board it replaces; a "new" entry passes with port 0, which is what
    // port_value makes of its empty word.
    if (p.update && (p.old_address.empty() || p.old_port == 0)) continue;
    out.push_back(std::move(p));
  }
  return out;
}

std::string pending_bytes(const std::vector<pending_entry>& pending) {
  std::string out;
  for (const pending_entry& p : pending) {
    out += std::string(p.update ? "update" : "new") + tab + p.owner + tab + p.date + tab;
    // For a new board this writes the tab between two empty values, so "new TAB owner TAB date" is
    // followed by three tabs in a row and the record stays the sixth value.
    out += p.update ? p.old_address + tab + std::to_string(p.old_port) : std::string(1, tab);
    out += tab + p.record + "\r\n";
  }
  return out;
}

data_lines split_data(std::string_view bytes) {
  data_lines d;
  // The cut comes before the split, so neither the line end test nor the lines see anything after
  // the ^Z.
  if (const std::size_t eof = bytes.find('\x1A'); eof != std::string_view::npos) bytes = bytes.substr(0, eof);
  const std::size_t first_lf = bytes.find('\n');
  // Only the first line end decides. A file that mixes both kinds is written back by join_data
  // with this one throughout; a file with no LF keeps the CR LF default.
  if (first_lf != std::string_view::npos && (first_lf == 0 || bytes[first_lf - 1] != '\r')) d.eol = "\n";
  for (std::string_view line : file_lines(bytes)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    d.lines.emplace_back(line);
  }
  return d;
}

std::string join_data(const data_lines& data) {
  std::string out;
  for (const std::string& l : data.lines) out += l + data.eol;
  return out;
}

std::size_t first_record_line(const list_definition& def) {
  // header_last counts lines from 1, so as an index from 0 it already points past the headings: 3
  // heading lines give index 3, the fourth line. A negative value counts as no headings.
  return static_cast<std::size_t>(std::max(def.header_last, 0));
}

std::optional<std::size_t> find_record(const data_lines& data, const list_definition& def,
                                       const board_id& key) {
  // The first match wins when a file holds a board twice, as it does in boards_of. Lines without a
  // key are stepped over.
  for (std::size_t i = first_record_line(def); i < data.lines.size(); ++i)
    if (const std::optional<board_id> k = record_key(data.lines[i], def); k && *k == key) return i;
  return std::nullopt;
}

int field_width(const list_field& field) {
  const int first = std::max(field.first_column, 1);
  const int last = std::min(field.last_column, record_limit);
  // Columns are counted from 1 with both ends included: 12 to 20 gives 9. A field that starts past
  // the limit, or ends before it starts, gives 0.
  return last >= first ? last - first + 1 : 0;
}

// Values are matched to fields by position, and missing ones count as empty. With fields at
// columns 1-10 and 12-20 and the values "ABC" and "", the line grows to 11 columns, is trimmed to
// "ABC", then padded to 12 so that the second field's first column exists.
std::string build_record(const list_definition& def, const std::vector<std::string>& values) {
  std::string line;
  std::size_t last_start = 0;
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    const list_field& f = def.fields[i];
    const int width = field_width(f);
    if (width == 0) continue;
    const std::size_t from = static_cast<std::size_t>(std::max(f.first_column, 1)) - 1;
    // The maximum is taken because fields need not be defined in column order.
    last_start = std::max(last_start, from + 1);
    const std::string v = i < values.size() ? values[i].substr(0, static_cast<std::size_t>(width)) : std::string();
    // Growing first keeps `from` inside the string even when the value is empty; replace throws on
    // a position past the end.
    if (line.size() < from + v.size()) line.resize(from + v.size(), ' ');
    line.replace(from, v.size(), v);
  }
  rtrim(line);
  if (line.size() < last_start) line.resize(last_start, ' ');
  return line;
}

std::vector<std::string> record_values(std::string_view record, const list_definition& def) {
  std::vector<std::string> out;
  for (const list_field& f : def.fields) out.push_back(field_text(record, f));
  return out;
}

std::string board_name(std::string_view record, const list_definition& def) {
  const std::optional<dial_entry> board = record_board(record, def);
  return board ? board->name : std::string(trim_blanks(record));
}

// Only the names are filled in; the contents stay empty until read_kept_list succeeds.
kept_list kept_list_of(const list_definition& def) {
  kept_list l;
  l.def = def;
  l.data_path = def.data_path;
  l.owners_path = list_side_file(def.data_path, owners_extension);
  l.pending_path = list_side_file(def.data_path, pending_extension);
  return l;
}

bool read_kept_list(kept_list& list, int& error) {
  const list_file_bytes data = list_read_file(list.data_path);
  const list_file_bytes owners = list_read_file(list.owners_path);
  const list_file_bytes pending = list_read_file(list.pending_path);
  // All three files are checked before any is parsed, so a failure leaves the contents already in
  // `list` untouched.
  for (const list_file_bytes* f : {&data, &owners, &pending}) {
    if (f->error != 0) {
      error = f->error;
      return false;
    }
  }
  if (data.missing) {
    error = 2;
    return false;
  }
  list.data = split_data(data.bytes);
  list.owners = parse_owners(owners.bytes);
  list.pending = parse_pending(pending.bytes);
  return true;
}

bool write_kept_list(const kept_list& list, bool owners, bool data, bool pending, int& error) {
  auto put = [&](bool wanted, const std::string& name, const std::string& bytes) {
    if (!wanted) return true;
    const host_fs_result r = list_replace_file(name, bytes);
    if (!r.ok()) error = r.error;
    return r.ok();
  };
  // The && chain fixes the order and stops at the first failure, so `error` holds that file's code
  // and later files are not tried.
  return put(owners, list.owners_path, owners_bytes(list.owners)) &&
         put(data, list.data_path, join_data(list.data)) &&
         put(pending, list.pending_path, pending_bytes(list.pending));
}

// `except` excuses only a listed record. A waiting entry with the same key still counts, so an
// update cannot claim a board that is already waiting.
bool board_known(const kept_list& list, const board_id& key, const std::optional<board_id>& except) {
  for (std::size_t i = first_record_line(list.def); i < list.data.lines.size(); ++i) {
    const std::optional<board_id> k = record_key(list.data.lines[i], list.def);
    if (k && *k == key && !(except && *except == key)) return true;
  }
  for (const pending_entry& p : list.pending) {
    const std::optional<board_id> k = record_key(p.record, list.def);
    if (k && *k == key) return true;
  }
  return false;
}

std::vector<owned_board> boards_of(const kept_list& list, std::string_view caller) {
  const std::string who = lower_ascii(trim_blanks(caller));
  std::vector<board_id> mine;
  for (const owner_entry& o : list.owners)
    if (lower_ascii(trim_blanks(o.owner)) == who) mine.push_back(o.key());
  std::vector<owned_board> out;
  for (std::size_t i = first_record_line(list.def); i < list.data.lines.size(); ++i) {
    const std::optional<board_id> k = record_key(list.data.lines[i], list.def);
    // Ownership alone is not enough: an owner entry whose record is gone yields nothing. The
    // second test reports a board found on two lines once, at its first line.
    if (k && std::find(mine.begin(), mine.end(), *k) != mine.end() &&
        std::none_of(out.begin(), out.end(), [&](const owned_board& b) { return b.key == *k; }))
      out.push_back({i, *k});
  }
  return out;
}

// The files are read afresh here, so the check for a known board and the write both work on what
// is on disk under the lock.
add_outcome add_board_locked(const list_definition& def, const std::string& record, std::string_view owner,
                             std::string_view date, bool review, int& error) {
  kept_list list = kept_list_of(def);
  if (!read_kept_list(list, error)) return add_outcome::unreadable;
  const std::optional<board_id> key = record_key(record, def);
  const std::optional<dial_entry> board = record_board(record, def);
  if (!key || !board || board_known(list, *key)) return add_outcome::known;
  if (review) {
    list.pending.push_back({false, std::string(owner), std::string(date), "", 0, record});
    return write_kept_list(list, false, false, true, error) ? add_outcome::waiting : add_outcome::unwritable;
  }
  // The port comes from the key, not the record: a record without one would give 0, and
  // parse_owners drops an entry with port 0.
  list.owners.push_back({board->address, key->port, std::string(owner), std::string(date)});
  list.data.lines.push_back(record);
  return write_kept_list(list, true, true, false, error) ? add_outcome::listed : add_outcome::unwritable;
}

std::vector<board_id> owned_keys(const std::vector<owner_entry>& owners) {
  std::vector<board_id> out;
  for (const owner_entry& o : owners) out.push_back(o.key());
  std::sort(out.begin(), out.end());
  // unique removes only neighbours that are equal, so the sort has to come first; the order is by
  // address, then port.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace vorla
