// SPDX-License-Identifier: MIT
#include "door/search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "door/door.h"
#include "door/list_lock.h"
#include "framework/conversation/more.h"
#include "framework/conversation/output.h"
#include "framework/conversation/line.h"
#include "framework/base/console.h"
#include "framework/base/pcbsys.h"
#include "framework/serial/serial.h"

namespace vorla {

namespace {

constexpr int answer_limit = 255;  // the longest answer a line input takes
constexpr std::string_view record_colour = "$WHITE$";  // before every record shown

// a to z as A to Z, every other byte as it is.
constexpr std::array<std::uint8_t, 256> fold_table = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[static_cast<std::size_t>(c)] =
        static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return t;
}();

// Sixteen bytes at a time: the search looks for the needle's first and last byte at every
// position of a block at once and compares the whole needle only where both are found. A letter
// of the (upper-cased) needle is found as (byte | 0x20) == its lower case, which only its two
// cases satisfy; any other byte must be equal.
using byte16 = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t block = 16;
constexpr std::uint8_t case_bit = 'a' - 'A';
static_assert(std::endian::native == std::endian::little, "blocks are read as little-endian words");

byte16 splat(std::uint8_t b) {
  byte16 v;
  for (std::size_t i = 0; i < block; ++i) v[i] = b;
  return v;
}

byte16 load16(const std::uint8_t* p) {
  byte16 v;
  std::memcpy(&v, p, block);
  return v;
}

// One needle byte as the block test takes it: the bit to set in the text byte, and the result.
struct byte_test {
  byte16 set;
  byte16 want;
  explicit byte_test(std::uint8_t folded) {
    const bool letter = folded >= 'A' && folded <= 'Z';
    set = splat(letter ? case_bit : 0);
    want = splat(letter ? static_cast<std::uint8_t>(folded | case_bit) : folded);
  }
  byte16 at(const std::uint8_t* p) const {
    return reinterpret_cast<byte16>((load16(p) | set) == want);
  }
};

// True when the folded text at p equals the (already folded) needle.
bool equal_folded(const std::uint8_t* p, const std::uint8_t* needle, std::size_t m) {
  for (std::size_t j = 0; j < m; ++j)
    if (fold_table[p[j]] != needle[j]) return false;
  return true;
}

constexpr std::size_t not_found = static_cast<std::size_t>(-1);

// Where the needle (already folded, not empty) first occurs in the n bytes at t, letter case
// aside; not_found when it does not.
std::size_t find_folded(const std::uint8_t* t, std::size_t n, std::string_view needle) {
  const std::size_t m = needle.size();
  if (m > n) return not_found;
  const auto* w = reinterpret_cast<const std::uint8_t*>(needle.data());
  const byte_test first(w[0]);
  const byte_test last(w[m - 1]);
  std::size_t i = 0;
  for (; i + m - 1 + block <= n; i += block) {
    const byte16 hit = first.at(t + i) & last.at(t + i + m - 1);
    // The block's 16 results as two words, byte j of the block in byte j of the words.
    std::uint64_t halves[2];
    std::memcpy(halves, &hit, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    for (std::size_t h = 0; h < 2; ++h) {
      for (std::uint64_t bits = halves[h]; bits != 0;) {
        const std::size_t byte = static_cast<std::size_t>(std::countr_zero(bits)) / 8;
        const std::size_t at = i + h * 8 + byte;
        if (equal_folded(t + at + 1, w + 1, m - 1)) return at;
        bits &= ~(std::uint64_t{0xFF} << (8 * byte));
      }
    }
  }
  for (; i + m <= n; ++i)
    if (fold_table[t[i]] == w[0] && equal_folded(t + i + 1, w + 1, m - 1)) return i;
  return not_found;
}

// Where the line holding offset n of the bytes at p starts: just past the last LF before it.
std::size_t line_start(const std::uint8_t* p, std::size_t n) {
  const byte16 lf = splat('\n');
  for (; n >= block; n -= block) {
    const byte16 is_lf = reinterpret_cast<byte16>(load16(p + n - block) == lf);
    for (std::size_t j = block; j > 0; --j)
      if (is_lf[j - 1] != 0) return n - block + j;
  }
  while (n > 0 && p[n - 1] != '\n') --n;
  return n;
}

bool contains_folded(std::string_view text, std::string_view needle) {
  return find_folded(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), needle) !=
         not_found;
}

std::string decimal(int n) { return std::to_string(n); }

// The prompt for the search string, drawing an answer field `width` columns wide.
std::string string_question(int width) {
  return "$WHITE$Enter the string you wish to search for (\x1b[" + decimal(width) + "C)\x1b[" +
         decimal(width + 1) + "D";
}

// Shows the heading lines of the data file, which stands at the first of them.
void show_headings(list_file& data, const list_definition& def) {
  std::string line;
  for (int i = first_heading(def); i <= def.header_last; ++i) {
    line = "$WHITE$";
    line += list_read_line(data);
    pdispln(line);
  }
}

}  // namespace

std::string fold_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(fold_table[static_cast<std::uint8_t>(c)]);
  return out;
}

record_search make_record_search(const list_definition& def, int field, std::string_view typed) {
  record_search s;
  s.needle = fold_case(typed);
  if (field >= 1 && static_cast<std::size_t>(field) <= def.fields.size()) {
    const list_field& f = def.fields[static_cast<std::size_t>(field) - 1];
    s.whole_record = false;
    s.first_column = f.first_column;
    s.last_column = f.last_column;
  }
  return s;
}

bool record_matches(std::string_view record, const record_search& search) {
  if (search.needle.empty()) return true;
  if (search.whole_record) return contains_folded(record, search.needle);
  // Columns before the first do not exist; the field ends where the record does.
  const int first = std::max(search.first_column, 1);
  if (search.last_column < first || static_cast<std::size_t>(first) > record.size()) return false;
  const std::size_t from = static_cast<std::size_t>(first) - 1;
  const std::size_t count = static_cast<std::size_t>(search.last_column - first) + 1;
  return contains_folded(record.substr(from, count), search.needle);
}

bool next_match(list_file& data, const record_search& search, std::string_view& record) {
  text_file& t = data.file;
  for (;;) {
    if (list_eof(data)) return false;
    // The whole lines waiting in the buffer are searched at once for the string anywhere in
    // them: the lines before the first place it occurs cannot match, and when it occurs nowhere
    // none of them can. Only a line where it occurs is looked at by the rule.
    if (t.pos < data.lines_end && !search.needle.empty()) {
      const std::uint8_t* start = t.buf + t.pos;
      const std::size_t hit = find_folded(start, data.lines_end - t.pos, search.needle);
      if (hit == not_found) {
        t.pos = data.lines_end;
        continue;
      }
      const std::size_t from = line_start(start, hit);
      t.pos += from;
      record = list_read_line(data);
      // In the whole record the place found is a match unless the line was cut before it.
      if (search.whole_record ? hit - from + search.needle.size() <= record.size()
                              : record_matches(record, search))
        return true;
      continue;
    }
    record = list_read_line(data);
    if (record_matches(record, search)) return true;
  }
}

int search_width(const list_definition& def, int field) {
  if (field == 0) return whole_record_width;
  const list_field& f = def.fields[static_cast<std::size_t>(field) - 1];
  // The whole field: columns first to last, both counted (the last less the first took one
  // character less, so a word that fills the field could not be typed whole).
  return std::clamp(f.last_column - f.first_column + 1, 1, answer_limit);
}

int first_heading(const list_definition& def) { return std::max(def.header_first, 1); }

void open_at_headings(list_file& data, const list_definition& def) {
  list_open(data, def.data_path, list_buffer_bytes);
  list_skip_lines(data, def.header_first - 1);
}

std::optional<search_request> field_dialogue() {
  pdispln("");
  if (!list_named()) {
    pdispln(pick_first_text);
    press_enter();
    return std::nullopt;
  }
  search_request r;
  r.def = read_list_definition(door.list_def_name);
  for (std::size_t j = 0; j < r.def.fields.size(); ++j)
    pdispln("$GREEN$" + decimal(static_cast<int>(j) + 1) + ". $CYAN$" + r.def.fields[j].field_name);
  pdispln("");
  pdisp(field_question_text);
  std::string answer;
  get_line(answer, field_answer_limit);
  pdispln("");
  if (answer.empty()) {
    pdispln("");
    return std::nullopt;
  }
  if (answer.front() != 'E' && answer.front() != 'e') {
    r.field = list_number(answer);
    if (r.field < 1 || static_cast<std::size_t>(r.field) > r.def.fields.size()) {
      pdispln(invalid_field_text);
      pdispln("");
      press_enter();
      return std::nullopt;
    }
  }
  pdispln("");
  pdispln("");
  const int width = search_width(r.def, r.field);
  pdisp(string_question(width));
  get_line(r.typed, width);
  pdispln("");
  pdispln("");
  if (r.typed.empty()) return std::nullopt;
  r.search = make_record_search(r.def, r.field, r.typed);
  return r;
}

void show_record(std::string_view record, bool literal) {
  if (literal) {
    pdispln_literal(record_colour, record);
    return;
  }
  std::string line(record_colour);
  line += record;
  pdispln(line);
}

bool listing_stopped() {
  // A Ctrl-K has flushed the line (its "^K" shown, or shown with the next output).
  if (output.line_count >= line_aborted) return true;
  std::string& ahead = output.type_ahead;
  if (const std::size_t x = ahead.find(static_cast<char>(stop_listing_key)); x != std::string::npos) {
    ahead.erase(0, x + 1);
    return true;
  }
  return !door_info.values.local_session && com_take_through(stop_listing_key);
}

callers_boards callers_boards_of(const list_definition& def) {
  if (!list_dialable(def)) return {};
  const list_file_bytes own = list_read_file(list_side_file(def.data_path, owners_extension));
  if (own.missing || own.error != 0) return {};
  return {&def, owned_keys(parse_owners(own.bytes))};
}

bool list_matches(list_file& data, const record_search& search, bool literal,
                  const callers_boards& callers) {
  int k = 0;
  std::string_view record;
  while (next_match(data, search, record)) {
    if (++k == page_matches + 1) {
      pdisp(continue_text);
      std::string answer;
      get_line(answer, 1);
      pdisp(std::string(continue_backspaces, '\b'));
      if (answer == "N" || answer == "n") return false;
      k = 1;
    }
    bool as_typed = literal;
    if (!as_typed && !callers.keys.empty()) {
      const std::optional<board_id> key = record_key(record, *callers.def);
      as_typed = key && std::binary_search(callers.keys.begin(), callers.keys.end(), *key);
    }
    show_record(record, as_typed);
    if (listing_stopped()) return false;
  }
  return true;
}

void search_list() {
  const std::optional<search_request> r = field_dialogue();
  if (!r) return;
  pdispln("\f");
  clear_screen();
  list_file data;
  open_at_headings(data, r->def);
  show_headings(data, r->def);
  if (!list_matches(data, r->search, r->def.imported, callers_boards_of(r->def))) return;
  list_close(data);
  press_enter();
}

}  // namespace vorla
