/*
 * Turns the bytes of a board list into one table of strings, and converts text between UTF-8 and
 * CP437. Both readers walk the input with one index and count line ends as they go, so an error
 * can name its line; they stop at the first error with whatever the table holds by then. Rows may
 * be shorter than the column list during reading, and `widen` evens them out as the last step of a
 * successful read. Values keep the input's encoding until a caller passes them to `to_cp437`.
 */
#include "door/lists/sources.h"

#include "host/cp437.h"

namespace vorla {

namespace {

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// The next character of UTF-8 text at `i` (moved past it), or -1 for a malformed byte (moved by
// one). Overlong forms, surrogates and values past U+10FFFF are malformed.
long next_utf8(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int more = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b <= 0xDF ? 1 : -1;
  if (b >= 0xF5) more = -1;
  if (more < 0) return -1;
  // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three further
  // bytes. E2 82 AC gives 2, then 0x82, then 0x20AC.
  long c = b & (0x3F >> more);
  const std::size_t start = i;
  for (int k = 0; k < more; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Going back to just after the lead byte keeps a good character that follows a broken
      // sequence: E2 82 41 yields -1, -1 and then 'A'.
      i = start;
      return -1;
    }
    c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  // The smallest value that needs each length, indexed by `more`; E0 80 80 decodes to 0, below
  // 0x800, and is refused.
  const long least[] = {0, 0x80, 0x800, 0x10000};
  if (c < least[more] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    i = start;
    return -1;
  }
  return c;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A table's row made as wide as its columns.
void widen(source_table& t) {
  // This only adds empty values, since neither reader leaves a row wider than the columns.
  for (source_row& r : t.rows) r.values.resize(t.columns.size());
}

}  // namespace

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result points into the caller's bytes, so it must not outlive them.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

int find_column(const source_table& t, std::string_view name) {
  const std::string want = lower_ascii(name);
  // When two columns share a name, the leftmost is found.
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    if (lower_ascii(t.columns[i]) == want) return static_cast<int>(i);
  return -1;
}

source_result read_csv(std::string_view s, char delimiter) {
  source_result out;
  // Left in place, the mark would become part of the first column's name and `find_column` would
  // miss it.
  if (s.starts_with(utf8_bom)) s.remove_prefix(utf8_bom.size());
  std::size_t i = 0;
  int line = 1;
  bool have_header = false;
  auto fail = [&](int at, std::string text) {
    out.error = source_error{at, std::move(text)};
    return out;
  };
  // One line end at i (CR LF, LF or CR), counted; false when there is none.
  auto take_line_end = [&]() {
    if (i < s.size() && s[i] == '\r') {
      ++i;
      if (i < s.size() && s[i] == '\n') ++i;
    } else if (i < s.size() && s[i] == '\n') {
      ++i;
    } else {
      return false;
    }
    ++line;
    return true;
  };
  while (i < s.size()) {
    if (take_line_end()) continue;  // a blank line
    // Taken before the fields are read, because line ends inside quotes advance `line`.
    const int row_line = line;
    std::vector<std::string> values;
    for (;;) {
      std::string value;
      // A quote opens a quoted field only as its very first character; later in a field it is
      // ordinary text.
      if (s[i] == '"') {
        const int quote_line = line;
        ++i;
        for (;;) {
          // An unclosed quote swallows the rest of the input, so the error names the line where it
          // opened.
          if (i >= s.size()) return fail(quote_line, "quoted field is never closed");
          if (s[i] == '"') {
            // A doubled quote stands for one: "a""b" gives a"b.
            if (i + 1 < s.size() && s[i + 1] == '"') {
              value += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (s[i] == '\r' || s[i] == '\n') {
            // A line end inside quotes belongs to the value; it is kept as one blank.
            take_line_end();
            value += ' ';
            continue;
          }
          value += s[i++];
        }
        while (i < s.size() && is_blank(s[i])) ++i;
        if (i < s.size() && s[i] != delimiter && s[i] != '\r' && s[i] != '\n')
          return fail(line, "text after a closing quote");
      } else {
        while (i < s.size() && s[i] != delimiter && s[i] != '\r' && s[i] != '\n') value += s[i++];
      }
      values.push_back(std::move(value));
      if (i < s.size() && s[i] == delimiter) {
        ++i;
        // A delimiter as the last byte still promises one more value, so "a," is two values, the
        // second empty. This also keeps `s[i]` in range at the top of the loop.
        if (i >= s.size()) {
          values.emplace_back();
          break;
        }
        continue;
      }
      break;
    }
    take_line_end();
    if (!have_header) {
      // Column names are trimmed for lookup; data values keep their blanks.
      for (std::string& v : values) out.table.columns.emplace_back(trim_blanks(v));
      bool named = false;
      for (const std::string& c : out.table.columns) named = named || !c.empty();
      if (!named) return fail(row_line, "the header row names no column");
      have_header = true;
      continue;
    }
    if (values.size() > out.table.columns.size())
      return fail(row_line, std::to_string(values.size()) + " values, but the header names " +
                                std::to_string(out.table.columns.size()) + " columns");
    // Counted now, because after `widen` a short row looks like any other.
    if (values.size() < out.table.columns.size()) ++out.table.short_rows;
    out.table.rows.push_back(source_row{row_line, std::move(values)});
  }
  if (!have_header) return fail(1, "no header row");
  widen(out.table);
  return out;
}

source_result read_syncterm(std::string_view s) {
  source_result out;
  if (s.starts_with(utf8_bom)) s.remove_prefix(utf8_bom.size());
  out.table.columns.emplace_back(syncterm_name_column);
  source_row* board = nullptr;
  int line = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t end = s.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view text = trim_blanks(s.substr(i, end - i));
    ++line;
    i = end;
    if (i < s.size() && s[i] == '\r') ++i;
    if (i < s.size() && s[i] == '\n') ++i;
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    if (text.front() == '[') {
      // This also refuses a lone "[", so the text has at least two characters when 2 is taken from
      // its size below.
      if (text.back() != ']') {
        out.error = source_error{line, "section name without its closing \"]\""};
        return out;
      }
      out.table.rows.push_back(source_row{line, {std::string(trim_blanks(text.substr(1, text.size() - 2)))}});
      // Adding a row may move the others in memory, so the pointer is taken afresh after each one.
      board = &out.table.rows.back();
      continue;
    }
    const std::size_t eq = text.find('=');
    // Checked before the test for a board, so a malformed line fails even ahead of the first
    // section. The split is at the first "=", and later ones stay in the value.
    if (eq == std::string_view::npos || trim_blanks(text.substr(0, eq)).empty()) {
      out.error = source_error{line, "neither a [section] nor a Key=Value line"};
      return out;
    }
    if (board == nullptr) continue;  // keys before the first board belong to none
    const std::string key(trim_blanks(text.substr(0, eq)));
    int col = find_column(out.table, key);
    if (col < 0) {
      out.table.columns.push_back(key);
      col = static_cast<int>(out.table.columns.size()) - 1;
    }
    // The row grows just far enough: with columns Name, Address and Port, storing Port (column 2)
    // in a row holding one value makes it 3 wide, with Address empty.
    if (board->values.size() <= static_cast<std::size_t>(col)) board->values.resize(static_cast<std::size_t>(col) + 1);
    // A key repeated within a section replaces the earlier value.
    board->values[static_cast<std::size_t>(col)] = std::string(trim_blanks(text.substr(eq + 1)));
  }
  widen(out.table);
  return out;
}

std::string to_cp437(std::string_view utf8, int& replaced) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const long c = next_utf8(utf8, i);
    const int code = c < 0 ? -1 : host_cp437_from_unicode(static_cast<char32_t>(c));
    // The -1 of a malformed byte falls under the same test as control characters. `replaced` is
    // added to and not reset, so a caller can total several texts.
    if (code < 32 || code == 127) {
      out += '?';
      ++replaced;
      continue;
    }
    out += static_cast<char>(code);
  }
  return out;
}

std::string cp437_to_utf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    // `char` may be signed; without this step a byte from 0x80 up could index the table with a
    // negative number.
    const auto b = static_cast<unsigned char>(c);
    host_utf8_encode(b < 0x80 ? static_cast<char32_t>(b) : host_cp437_to_unicode[b], out);
  }
  return out;
}

}  // namespace vorla
