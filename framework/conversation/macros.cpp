// SPDX-License-Identifier: MIT
#include "framework/conversation/macros.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "framework/conversation/bytescan.h"
#include "framework/conversation/more.h"
#include "framework/conversation/output.h"
#include "framework/conversation/timelimit.h"
#include "framework/base/config.h"
#include "framework/conversation/doorfiles.h"
#include "framework/base/pcbsys.h"
#include "framework/base/user.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "framework/base/heapstr.h"
#include "framework/base/util.h"

namespace vorla {

namespace {

constexpr std::string_view cls_value = "\x1b[2J\f";
constexpr std::string_view clreol_value = "\x1b[K";
constexpr std::int16_t unlimited_kbytes = 32767;
constexpr int occurrence_limit = 10;  // replacements of one substitution
constexpr int hex_invalid = 16;

void cut(std::string& s, std::size_t n) {
  if (s.size() > n) s.resize(n);
}

std::string trimmed(std::string s) {
  trim_right(s);
  return s;
}

std::string commas(const std::string& digits) { return insert_commas(digits); }

// A saved configuration text, trimmed; nothing while it was never set, so the name stays.
std::optional<std::string> saved_setting(const std::uint8_t* text) {
  if (text == nullptr) return std::nullopt;
  return trimmed(std::string(heap_text(text)));
}

std::string kbytes_text(std::uint16_t kbytes) { return commas(word_str(kbytes) + "k"); }

std::string allowance_text(bool left) {
  const std::int16_t allowed = door_info.pcbsys.get(pcbsys_field::kbytes_allowed);
  if (allowed == unlimited_kbytes) return "Unlimited";
  if (left) return kbytes_text(kbytes_left());
  return commas(int_str(allowed) + "k");
}

std::string user_text(user_field::text f) { return trimmed(user.user_rec.get(f)); }
std::string user_count(user_field::int16 f) { return commas(int_str(user.user_rec.get(f))); }
std::string user_kbytes(user_field::mbf f) { return commas(format_kbytes(user.user_rec.get(f))); }
std::string sys_number(pcbsys_field::int16 f) { return commas(int_str(door_info.pcbsys.get(f))); }

// A colour sequence built in place, without a string of its own: ESC "[", up to 30 characters
// of attributes, "m".
struct color_buffer {
  std::array<char, current_color_limit + 3> bytes{};
  std::size_t size = 0;
};

// The sequence for the attributes with graphics, an empty text without; either way it becomes
// current_color. The text lives in `b`.
std::string_view color_into(color_buffer& b, std::string_view attributes) {
  attributes = attributes.substr(0, current_color_limit);
  b.size = 0;
  if (door_info.values.graphics) {
    b.bytes[0] = '\x1b';
    b.bytes[1] = '[';
    std::copy(attributes.begin(), attributes.end(), b.bytes.begin() + 2);
    b.bytes[2 + attributes.size()] = 'm';
    b.size = attributes.size() + 3;
  }
  const std::string_view seq(b.bytes.data(), b.size);
  macros.current_color.assign(seq.substr(0, current_color_limit));
  return seq;
}

// The attributes of colour table entry 0..8 (another index gives entry 0).
std::string_view table_attributes(int index) {
  if (index < 1 || index >= static_cast<int>(color_table.size())) return macros.default_entry;
  return color_table[static_cast<std::size_t>(index)];
}

// The sequences of the fixed table entries 1 to 8, made at compile time: what color_into makes of
// them with graphics.
struct fixed_sequence {
  std::array<char, 16> bytes{};
  std::size_t size = 0;
};

constexpr std::array<fixed_sequence, color_table.size()> fixed_sequences = [] {
  std::array<fixed_sequence, color_table.size()> sequences{};
  for (std::size_t i = 0; i < color_table.size(); ++i) {
    fixed_sequence& f = sequences[i];
    f.bytes[f.size++] = '\x1b';
    f.bytes[f.size++] = '[';
    for (const char c : color_table[i]) f.bytes[f.size++] = c;
    f.bytes[f.size++] = 'm';
  }
  return sequences;
}();
static_assert(fixed_sequences[1].size <= current_color_limit);

std::string_view fixed_color_sequence(int index) {
  const fixed_sequence& f = fixed_sequences[static_cast<std::size_t>(index)];
  return std::string_view(f.bytes.data(), f.size);
}

// The colour table entry a colour name stands for: $RED$ .. $GRAY$ are entries 1 to 8 in table
// order, $DEFAULT$ is entry 0; -1 for any other name.
constexpr int color_index(macro_id id) {
  if (id == macro_id::default_color) return 0;
  if (id >= macro_id::red && id <= macro_id::gray)
    return static_cast<int>(id) - static_cast<int>(macro_id::red) + 1;
  return -1;
}
static_assert(color_index(macro_id::gray) == 8 && color_index(macro_id::default_color) == 0);

// The value a name is replaced by, or nothing when the name stays in the line. Parameters of
// the second pass, the action macros, $IFMEMBER- and @X are handled by their own routines.
std::optional<std::string> value_of(macro_id id) {
  const pcbsys_record& sys = door_info.pcbsys;
  const pcbsys_session& s = door_info.values;
  switch (id) {
    case macro_id::num5: return commas(word_str(macros.num5));
    case macro_id::num6: return commas(word_str(macros.num6));
    case macro_id::num7: return commas(long_str(macros.num7));
    case macro_id::num8: return commas(mbf_single_str(macros.num8));
    case macro_id::connect: return trimmed(sys.get(pcbsys_field::connect_speed));
    case macro_id::port_speed: return trimmed(sys.get(pcbsys_field::port_speed));
    case macro_id::com_port: return commas(int_str(static_cast<std::int16_t>(pcbdat.com_port)));
    case macro_id::result: return door_files.result_path;
    case macro_id::door_names: return "@" + session.system_dir + "\\$DOOR.NAM";
    case macro_id::first: return s.user_first;
    case macro_id::scratch: return door_files.scratch_name;
    case macro_id::mail: return door_files.mail_name;
    case macro_id::sysop: return saved_setting(pcbdat.sysop_name);
    case macro_id::name: return s.user_name;
    case macro_id::conf: return commas(word_str(user.user_rec.get(user_field::conf_value)));
    case macro_id::time: return sys_number(pcbsys_field::minutes_left);
    case macro_id::node: return saved_setting(pcbdat.node_number);
    case macro_id::confnum: return commas(int_str(user.conference_number));
    case macro_id::board_name: return saved_setting(pcbdat.board_name);
    case macro_id::byte_limit: return allowance_text(false);
    case macro_id::bytes_left: return allowance_text(true);
    case macro_id::city: return user_text(user_field::city);
    case macro_id::data_phone: return user_text(user_field::data_phone);
    case macro_id::day_bytes: return user_kbytes(user_field::day_bytes);
    case macro_id::dl_bytes: return user_kbytes(user_field::dl_bytes);
    case macro_id::dl_files: return user_count(user_field::downloads);
    case macro_id::exp_date: return format_date(user.user_rec.get(user_field::expire_date));
    case macro_id::at_first: return s.user_first;
    case macro_id::home_phone: return user_text(user_field::home_phone);
    case macro_id::in_conf: return std::string();
    case macro_id::last_date_on: return format_date(user.user_rec.get(user_field::last_date_on));
    case macro_id::last_time_on: return user.user_rec.get(user_field::last_time_on);
    case macro_id::num_calls: return "-1";
    case macro_id::num_times_on: return user_count(user_field::times_on);
    case macro_id::security: return commas(int_str(user.user_security));
    case macro_id::sys_date: return system_date();
    case macro_id::sys_time: return system_time();
    case macro_id::time_left: return sys_number(pcbsys_field::minutes_left);
    case macro_id::time_limit: return sys_number(pcbsys_field::time_allowed);
    case macro_id::time_used: return commas(int_str(static_cast<std::int16_t>(minutes_since_logon())));
    case macro_id::up_bytes: return user_kbytes(user_field::ul_bytes);
    case macro_id::up_files: return user_count(user_field::uploads);
    case macro_id::user: return s.user_name;
    case macro_id::last_msg_no: return "0";
    case macro_id::msg_count: return "0";
    case macro_id::yes: return "YES";
    case macro_id::no: return "NO";
    case macro_id::event: return pcbdat.event_time;
    case macro_id::clreol: return std::string(clreol_value);
    case macro_id::play: return session.door_dir;
    default: return std::nullopt;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Each "$IFMEMBER-" (up to ten) with its digits n and the one character after them: for a
// conference 0..max_conference the name, digits and character become "YES" or "NO ". A test of
// any other conference is left in the line exactly as written and is not looked at again, so
// a restart of the pass cannot take the text after it for a second test.
void substitute_ifmember(std::string& line) {
  constexpr std::string_view name = "$IFMEMBER-";
  std::size_t from = 0;
  for (int k = 0; k < occurrence_limit; ++k) {
    const std::size_t p = line.find(name, from);
    if (p == std::string::npos) break;
    const std::size_t digits = p + name.size();
    std::size_t end = digits;
    while (end < line.size() && is_digit(line[end])) ++end;
    const std::int32_t n = digits_value(std::string_view(line).substr(digits, end - digits));
    if (n < 0 || n > pcbdat.max_conference) {
      from = digits;
      continue;
    }
    end = std::min(end + 1, line.size());
    const std::string_view answer = conference_member(n) ? "YES" : "NO ";
    line.replace(p, end - p, answer);
    from = p + answer.size();
  }
  cut(line, macro_line_limit);
}

// Every @X code in the line is replaced (all its occurrences) by its colour sequence.
void substitute_at_x(std::string& line) {
  for (std::size_t guard = 0; guard <= macro_line_limit; ++guard) {
    const std::size_t p = line.find("@X");
    if (p == std::string::npos) return;
    const std::string code = line.substr(p, 4);
    replace_text(line, code, at_x_color(code));
  }
}

// Pass two: $2$, $3$ and $4$ in turn, each at up to ten places of the line as pass one left it,
// the line cut at 255 after every replacement. A value put in here is never searched again, so
// a parameter holding text the caller typed shows exactly as typed even when that text is
// "$3$" or "$4$": looking for the next name in the whole line again would find it inside the
// value and show another parameter in its place, or the same one up to ten times.
void substitute_parameters(std::string& line) {
  struct piece {
    std::string text;
    bool value = false;  // a parameter's value: not searched
  };
  std::vector<piece> pieces{{line, false}};
  const auto cut_pieces = [&pieces] {
    std::size_t room = macro_line_limit;
    for (piece& p : pieces) {
      cut(p.text, room);
      room -= p.text.size();
    }
  };
  const std::pair<std::string_view, const std::string*> parameters[] = {
      {"$2$", &macros.param2}, {"$3$", &macros.param3}, {"$4$", &macros.param4}};
  for (const auto& [name, param] : parameters) {
    const std::string value = param->substr(0, macro_param_limit);
    int replaced = 0;
    for (std::size_t k = 0; k < pieces.size() && replaced < occurrence_limit; ++k) {
      if (pieces[k].value) continue;
      const std::size_t at = pieces[k].text.find(name);
      if (at == std::string::npos) continue;
      std::string after = pieces[k].text.substr(at + name.size());
      pieces[k].text.resize(at);
      pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                    {piece{value, true}, piece{std::move(after), false}});
      ++replaced;
      ++k;  // the search goes on in the text after the value
      cut_pieces();
    }
  }
  line.clear();
  for (const piece& p : pieces) line += p.text;
}

// Values that came from outside the sysop's own files: the caller's name, city and phones (a
// drop file, the user record the host keeps) and the sysop's and board's names (which drop files
// carry too). What they hold is shown as it is: a caller named "Eve $SYSOP$ @MORE@" is shown and
// logged as exactly that, and no name is formed from a value and the text beside it.
constexpr bool outside_value(macro_id id) {
  switch (id) {
    case macro_id::first: case macro_id::sysop: case macro_id::name: case macro_id::board_name:
    case macro_id::city: case macro_id::data_phone: case macro_id::at_first:
    case macro_id::home_phone: case macro_id::user:
      return true;
    default:
      return false;
  }
}

// While a line is expanded, an outside value's marks ('$' and '@') stand in it as two bytes that
// occur nowhere else in the line or in any value that can be put into it, so no name is ever
// found in them; they become marks again once the line is expanded. The value keeps its length,
// so the line is cut and its other names found exactly as they would be around the value.
struct mark_stand_ins {
  char dollar = 0;
  char at = 0;
  bool ok() const { return dollar != 0; }
};

// Two bytes for the marks of outside values in this line (see mark_stand_ins), or none when
// every candidate occurs in the line or a value (the values' marks are then shown as '?').
mark_stand_ins choose_stand_ins(std::string_view line) {
  std::array<bool, 32> used{};
  const auto note = [&used](std::string_view text) {
    for (const char c : text)
      if (static_cast<unsigned char>(c) < used.size()) used[static_cast<unsigned char>(c)] = true;
  };
  note(line);
  note(macros.param2);
  note(macros.param3);
  note(macros.param4);
  for (const macro_entry& e : macro_table)
    if (const std::optional<std::string> value = value_of(e.id)) note(*value);
  // Colour sequences, @CLS@ and $CLREOL$ bring ESC and the form feed; NUL and the common
  // controls are never taken.
  for (const char c : {'\0', '\a', '\b', '\t', '\n', '\f', '\r', '\x1b'})
    used[static_cast<unsigned char>(c)] = true;
  mark_stand_ins marks;
  for (std::size_t c = 1; c < used.size(); ++c) {
    if (used[c]) continue;
    if (marks.dollar == 0) {
      marks.dollar = static_cast<char>(c);
    } else {
      marks.at = static_cast<char>(c);
      return marks;
    }
  }
  return mark_stand_ins{};
}

// A set of the table's entries, entry i at bit i.
struct name_set {
  std::array<std::uint64_t, 2> words{};

  void set(std::size_t i) { words[i / 64] |= std::uint64_t{1} << (i % 64); }
  bool operator[](std::size_t i) const { return ((words[i / 64] >> (i % 64)) & 1) != 0; }
  bool none() const { return (words[0] | words[1]) == 0; }
  // The first entry in the set at `from` or after it, or macro_count when there is none.
  std::size_t next(std::size_t from) const {
    for (std::size_t w = from / 64; w < words.size(); ++w) {
      std::uint64_t bits = words[w];
      if (w == from / 64) bits &= ~std::uint64_t{0} << (from % 64);
      if (bits != 0) return w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
    }
    return macro_count;
  }
};
static_assert(macro_count <= 128);

// The table's entries in the order of their names, so that the names that begin with the same
// two characters sit side by side.
constexpr std::array<std::uint8_t, macro_count> names_in_order = [] {
  std::array<std::uint8_t, macro_count> order{};
  for (std::size_t i = 0; i < macro_count; ++i) order[i] = static_cast<std::uint8_t>(i);
  std::sort(order.begin(), order.end(),
            [](std::uint8_t a, std::uint8_t b) { return macro_table[a].name < macro_table[b].name; });
  return order;
}();

// What the one-scan search rests on: every name begins with '$' or '@' and has two characters
// at least, so a name occurs in a line exactly when it begins at one of those characters.
constexpr bool names_begin_with_marks() {
  for (const macro_entry& e : macro_table) {
    if (e.name.size() < 2 || (e.name[0] != '$' && e.name[0] != '@')) return false;
  }
  return true;
}
static_assert(names_begin_with_marks());

// The names that begin with a mark and a second character: positions [begin, end) of
// names_in_order, found by (mark is '@') * 256 + the second character.
struct name_range {
  std::uint8_t begin = 0;
  std::uint8_t end = 0;
};

constexpr std::size_t start_index(char mark, char second) {
  return (mark == '@' ? 256U : 0U) + static_cast<unsigned char>(second);
}

constexpr std::array<name_range, 512> names_by_start = [] {
  std::array<name_range, 512> ranges{};
  for (std::size_t k = 0; k < macro_count; ++k) {
    const std::string_view name = macro_table[names_in_order[k]].name;
    name_range& r = ranges[start_index(name[0], name[1])];
    if (r.begin == r.end) r.begin = static_cast<std::uint8_t>(k);
    r.end = static_cast<std::uint8_t>(k + 1);
  }
  return ranges;
}();

// Each range holds exactly the names that begin with its two characters (which the sorted order
// makes contiguous), and every name is in its range.
constexpr bool names_by_start_valid() {
  for (std::size_t k = 0; k < macro_count; ++k) {
    const std::string_view name = macro_table[names_in_order[k]].name;
    const name_range r = names_by_start[start_index(name[0], name[1])];
    if (k < r.begin || k >= r.end) return false;
  }
  std::size_t total = 0;
  for (const name_range& r : names_by_start) total += r.end - r.begin;
  return total == macro_count;
}
static_assert(names_by_start_valid());

// The lengths of the shortest and the longest name: a mark closer than the shortest to the end
// of a line begins none, and a name that reaches a place begins at most longest - 1 before it.
constexpr std::size_t shortest_name = [] {
  std::size_t n = macro_table[0].name.size();
  for (const macro_entry& e : macro_table) n = std::min(n, e.name.size());
  return n;
}();
constexpr std::size_t longest_name = [] {
  std::size_t n = 0;
  for (const macro_entry& e : macro_table) n = std::max(n, e.name.size());
  return n;
}();
static_assert(shortest_name >= 2);

// A name's bytes as words, to compare eight at a time: its first eight (the bytes past a shorter
// name's end masked off) and a longer name's last eight, in the order a word loaded from memory
// holds them.
struct name_words {
  std::uint64_t head = 0;
  std::uint64_t head_mask = 0;
  std::uint64_t tail = 0;
};

// The word holding `bytes` (at most eight) from its first place on; with `mask`, 0xFF in each of
// their places instead.
constexpr std::uint64_t word_of(std::string_view bytes, bool mask = false) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint64_t b = mask ? 0xff : static_cast<unsigned char>(bytes[i]);
    w |= std::endian::native == std::endian::little ? b << (8 * i) : b << (56 - 8 * i);
  }
  return w;
}

constexpr std::size_t word_size = sizeof(std::uint64_t);
static_assert(longest_name <= 2 * word_size);

constexpr std::array<name_words, macro_count> words_of_names = [] {
  std::array<name_words, macro_count> words{};
  for (std::size_t i = 0; i < macro_count; ++i) {
    const std::string_view name = macro_table[i].name;
    const std::string_view head = name.substr(0, word_size);
    words[i].head = word_of(head);
    words[i].head_mask = word_of(head, true);
    if (name.size() > word_size) words[i].tail = word_of(name.substr(name.size() - word_size));
  }
  return words;
}();

std::uint64_t word_at(const char* at) {
  std::uint64_t w = 0;
  std::memcpy(&w, at, sizeof w);
  return w;
}

// Whether the line holds the name of the entry at p, its first two characters known to match.
bool name_at(std::string_view line, std::size_t p, std::size_t entry) {
  const std::string_view name = macro_table[entry].name;
  const std::size_t left = line.size() - p;
  if (left < name.size()) return false;
  if (left >= word_size) {
    const name_words& w = words_of_names[entry];
    if ((word_at(line.data() + p) & w.head_mask) != w.head) return false;
    return name.size() <= word_size ||
           word_at(line.data() + p + name.size() - word_size) == w.tail;
  }
  for (std::size_t k = 2; k < name.size(); ++k) {
    if (line[p + k] != name[k]) return false;
  }
  return true;
}

// The names a scan found: which, how many times a name was found at a place in all (a place may
// begin two), where the last of them begins, and where the first of one name asked for begins.
struct names_found {
  name_set names;
  std::size_t hits = 0;
  std::size_t last = std::string_view::npos;
  std::size_t first = std::string_view::npos;  // of the name asked for; npos when it is absent
};

// Adds the names that begin at the marks of line[from, to) (to <= the line's size) to `found`.
// Only the places of '$' and '@' are looked at, each against the names that begin with the same
// two characters; `watch` (an entry, or macro_count for none) has its first place noted.
void names_between(std::string_view line, std::size_t from, std::size_t to, std::size_t watch,
                   names_found& found) {
  to = std::min(to, line.size() < shortest_name ? 0 : line.size() - shortest_name + 1);
  if (from >= to) return;
  const std::string_view rest = line.substr(from);
  for_each_byte<'$', '@'>(rest.data(), rest.size(), to - from, [&](std::size_t at) {
    const std::size_t p = from + at;
    const name_range r = names_by_start[start_index(line[p], line[p + 1])];
    for (std::size_t k = r.begin; k < r.end; ++k) {
      const std::uint8_t entry = names_in_order[k];
      if (!name_at(line, p, entry)) continue;
      if (entry == watch && !found.names[entry]) found.first = p;
      found.names.set(entry);
      ++found.hits;
      found.last = p;
    }
  });
}

// Which of the table's names occur in the line, in one pass over it (every name begins with '$'
// or '@').
names_found names_in(std::string_view line, std::size_t watch = macro_count) {
  names_found found;
  names_between(line, 0, line.size(), watch, found);
  return found;
}

// What replace_text(line, name, value) does, with `found` the names of the line before and after:
// each of up to ten times the first place of the name is replaced and the line cut at 255 (the
// cut of replace_text). The scan that finds the names after a replacement also finds the next
// place of the name, so the line is not searched once more for it. When the name at p was the
// only name found in the line, a name in the new line must reach into the value or across its
// ends (any other would have been in the line before), so only the marks from longest_name - 1
// before p to the value's end are looked at.
void replace_name(std::string& line, std::size_t entry, std::string_view value,
                  names_found& found) {
  const std::string_view name = macro_table[entry].name;
  std::size_t p = found.hits == 1 && found.names[entry] ? found.last : line.find(name);
  for (int k = 0; k < occurrence_limit && p != std::string::npos; ++k) {
    const bool alone = found.hits == 1;
    line.replace(p, name.size(), value);
    cut(line, macro_line_limit);
    if (alone) {
      found = names_found{};
      names_between(line, p < longest_name ? 0 : p - (longest_name - 1), p + value.size(), entry,
                    found);
    } else {
      found = names_in(line, entry);
    }
    p = found.first;
  }
}

// True when the names found include a value from outside.
bool has_outside_value(const names_found& found) {
  for (std::size_t i = found.names.next(0); i < macro_count; i = found.names.next(i + 1))
    if (outside_value(macro_table[i].id)) return true;
  return false;
}

// The name of the entry substituted in the line; `present` (the names found in the line) becomes
// those of the line then (a name whose value is unknown stays, and so the names stay as they were).
void substitute(std::size_t i, std::string& line, names_found& present,
                const mark_stand_ins& marks) {
  const macro_entry& entry = macro_table[i];
  switch (entry.id) {
    case macro_id::cls:
      replace_name(line, i, cls_value, present);
      output.line_count = line_page_start;
      return;
    case macro_id::nonstop:
      output.line_count = line_non_stop;
      break;
    case macro_id::more:
      if (!macros.no_waits) press_enter();
      break;
    case macro_id::ifmember:
      substitute_ifmember(line);
      present = names_in(line);
      return;
    case macro_id::at_x:
      substitute_at_x(line);
      present = names_in(line);
      return;
    default:
      if (const int index = color_index(entry.id); index > 0 && door_info.values.graphics) {
        const std::string_view seq = fixed_color_sequence(index);
        macros.current_color.assign(seq);
        replace_name(line, i, seq, present);
      } else if (index >= 0) {
        color_buffer b;
        replace_name(line, i, color_into(b, table_attributes(index)), present);
      } else if (std::optional<std::string> value = value_of(entry.id)) {
        if (outside_value(entry.id)) {
          for (char& c : *value) {
            if (c == '$') c = marks.ok() ? marks.dollar : control_substitute;
            if (c == '@') c = marks.ok() ? marks.at : control_substitute;
          }
        }
        replace_name(line, i, *value, present);
      }
      return;
  }
  replace_name(line, i, "", present);  // action macros never leave their names behind
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return hex_invalid;
}

}  // namespace

void macros_reset() { macros = macro_state{}; }

std::string ansi_color(std::string_view attributes) {
  color_buffer b;
  return std::string(color_into(b, attributes));
}

std::string color_seq(int index) {
  color_buffer b;
  return std::string(color_into(b, table_attributes(index)));
}

std::string color_red() { return color_seq(1); }
std::string color_green() { return color_seq(2); }
std::string color_yellow() { return color_seq(3); }
std::string color_blue() { return color_seq(4); }
std::string color_magenta() { return color_seq(5); }
std::string color_cyan() { return color_seq(6); }
std::string color_white() { return color_seq(7); }
std::string color_gray() { return color_seq(8); }

void default_color() { put_text(color_seq(0)); }

void load_default_color() {
  macros.default_entry = pcbdat.default_colour.substr(0, color_entry_limit);
  console_write(colour_sequence(macros.default_entry));
}

std::string at_x_color(std::string_view code) {
  if (code.size() < 4) return std::string();
  int back = hex_digit(code[2]);
  int fore = hex_digit(code[3]);
  if (back == 0 && fore == 0) {
    save_attr();
    return std::string();
  }
  if (back == 15 && fore == 15) {
    const std::uint8_t saved = console().saved_attr;
    fore = saved & 15;
    back = saved >> 4;
  }
  if (back >= hex_invalid || fore >= hex_invalid) return std::string();
  const std::string_view f = at_x_foreground[static_cast<std::size_t>(fore)];
  const std::string_view g = at_x_background[static_cast<std::size_t>(back)];
  std::array<char, 16> attributes{};
  attributes[0] = '0';
  std::copy(g.begin(), g.end(), std::copy(f.begin(), f.end(), attributes.begin() + 1));
  color_buffer b;
  return std::string(color_into(b, std::string_view(attributes.data(), 1 + f.size() + g.size())));
}

std::uint16_t kbytes_left() {
  const std::int16_t allowed = door_info.pcbsys.get(pcbsys_field::kbytes_allowed);
  const std::int64_t downloaded =
      allowed == unlimited_kbytes ? 0 : mbf_double_to_long(user.user_rec.get(user_field::day_bytes));
  const std::int32_t allowance =
      (static_cast<std::int32_t>(allowed) + user.user_rec.get(user_field::kbytes_extra)) * 1024;
  const std::int64_t left = (allowance - downloaded) / 1024;
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(left, 0, 65535));
}

bool conference_member(int conference) { return conference == 0; }

namespace {

std::bitset<macro_count> as_bitset(const name_set& found) {
  std::bitset<macro_count> names;
  for (std::size_t i = found.next(0); i < macro_count; i = found.next(i + 1)) names.set(i);
  return names;
}

}  // namespace

std::bitset<macro_count> macro_names_in(std::string_view line) {
  return as_bitset(names_in(line).names);
}

std::bitset<macro_count> macro_replace(std::string& line, std::size_t entry,
                                       std::string_view value) {
  names_found found = names_in(line);
  if (entry < macro_count) replace_name(line, entry, value, found);
  return as_bitset(found.names);
}

std::string strip_macros(std::string_view text) {
  std::string line(text);
  // Taking a name out may join the text around it into another; each round takes out what the
  // last one left, and a line loses at least one character a round.
  for (std::size_t round = 0; round <= text.size(); ++round) {
    const names_found found = names_in(line);
    if (found.names.none()) break;
    for (std::size_t i = found.names.next(0); i < macro_count; i = found.names.next(i + 1)) {
      const std::string_view name = macro_table[i].name;
      for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at)) {
        std::size_t end = at + name.size();
        if (macro_table[i].id == macro_id::at_x) {
          end = std::min(line.size(), at + 4);
        } else if (macro_table[i].id == macro_id::ifmember) {
          while (end < line.size() && is_digit(line[end])) ++end;
          end = std::min(line.size(), end + 1);
        }
        line.erase(at, end - at);
      }
    }
  }
  return line;
}

void expand_macros(std::string& line) {
  cut(line, macro_line_limit);
  // The names in the line are known from one scan, taken again after every substitution.
  names_found present = names_in(line);
  if (present.names.none()) return;
  if (capture_open() && door_info.pcbsys.bytes[pcbsys_field::language.off] != ' ' &&
      line.front() == '{') {
    return;
  }
  const mark_stand_ins marks =
      has_outside_value(present) ? choose_stand_ins(line) : mark_stand_ins{};
  int restarts = 0;
  for (std::size_t i = present.names.next(first_pass_start); i < macro_count;
       i = present.names.next(i + 1)) {
    substitute(i, line, present, marks);
    if (i > first_pass_start && restarts < macro_restart_limit) {
      ++restarts;
      i = first_pass_start - 1;
    }
  }
  static_assert(first_pass_start == 3);  // $2$ $3$ $4$ are the entries before it
  if (present.names[0] || present.names[1] || present.names[2]) {
    substitute_parameters(line);
  } else {
    cut(line, macro_line_limit);
  }
  if (marks.ok()) {
    for (char& c : line) {
      if (c == marks.dollar) c = '$';
      if (c == marks.at) c = '@';
    }
  }
}

}  // namespace vorla
