// SPDX-License-Identifier: MIT
#include "door/lists/sources.h"

#include <algorithm>
#include <unordered_map>

#include "framework/base/util.h"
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


int find_column(const source_table& t, std::string_view name) {
  const std::string want = lower_ascii(name);
  // When two columns share a name, the leftmost is found.
  for (std::size_t i = 0; i < t.columns.size(); ++i)
    if (lower_ascii(t.columns[i]) == want) return static_cast<int>(i);
  return -1;
}

source_result read_csv(std::string_view s, char delimiter, const source_pick& pick) {
  source_result out;
  if (s.starts_with(utf8_bom)) s.remove_prefix(utf8_bom.size());
  std::size_t i = 0;
  int line = 1;
  bool have_header = false;
  std::size_t header_width = 0;
  std::vector<int> slot;  // by source column: its place in the table's rows, or -1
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
  std::vector<std::string> header;
  while (i < s.size()) {
    if (take_line_end()) continue;  // a blank line
    const int row_line = line;
    std::vector<std::string> values(have_header ? out.table.columns.size() : 0);
    std::size_t count = 0;
    for (;;) {
      std::string value;
      if (s[i] == '"') {
        const int quote_line = line;
        ++i;
        for (;;) {
          if (i >= s.size()) return fail(quote_line, "quoted field is never closed");
          if (s[i] == '"') {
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
        const std::size_t from = i;
        while (i < s.size() && s[i] != delimiter && s[i] != '\r' && s[i] != '\n') ++i;
        value.assign(s.substr(from, i - from));
      }
      if (!have_header) {
        if (header.size() == source_column_limit)
          return fail(row_line, "the header names more than " + std::to_string(source_column_limit) +
                                    " columns, the most a source may have");
        header.push_back(std::move(value));
      } else if (count < header_width && slot[count] >= 0) {
        values[static_cast<std::size_t>(slot[count])] = std::move(value);
      }
      ++count;
      if (i < s.size() && s[i] == delimiter) {
        ++i;
        if (i >= s.size()) {
          if (have_header) ++count;
          else header.emplace_back();
          break;
        }
        continue;
      }
      break;
    }
    take_line_end();
    if (!have_header) {
      bool named = false;
      for (const std::string& v : header) named = named || !trim_blanks(v).empty();
      if (!named) return fail(row_line, "the header row names no column");
      have_header = true;
      header_width = header.size();
      slot.assign(header_width, -1);
      for (std::size_t c = 0; c < header_width; ++c) {
        const bool kept = !pick.keep || std::binary_search(pick.keep->begin(), pick.keep->end(), static_cast<int>(c));
        if (!kept) continue;
        slot[c] = static_cast<int>(out.table.columns.size());
        out.table.columns.emplace_back(trim_blanks(header[c]));
      }
      if (pick.columns_only) return out;
      continue;
    }
    if (count > header_width)
      return fail(row_line, std::to_string(count) + " values, but the header names " +
                                std::to_string(header_width) + " columns");
    if (count < header_width) ++out.table.short_rows;
    if (out.table.rows.size() == source_row_limit)
      return fail(row_line, "more than " + std::to_string(source_row_limit) + " boards, the most a source may have");
    out.table.rows.push_back(source_row{row_line, std::move(values)});
  }
  if (!have_header) return fail(1, "no header row");
  return out;
}

source_result read_syncterm(std::string_view s, const source_pick& pick) {
  source_result out;
  if (s.starts_with(utf8_bom)) s.remove_prefix(utf8_bom.size());
  // Every key met, by its lower-case form: its source column (the section name is column 0, and
  // a key "Name" is that column too, as the table names it).
  std::unordered_map<std::string, int> index{{lower_ascii(syncterm_name_column), 0}};
  std::vector<std::string> names{std::string(syncterm_name_column)};
  std::vector<int> slot;  // by source column: its place in the rows, or -1
  auto slot_of = [&](int col) {
    if (!pick.keep) return col;
    return std::binary_search(pick.keep->begin(), pick.keep->end(), col)
               ? static_cast<int>(std::lower_bound(pick.keep->begin(), pick.keep->end(), col) - pick.keep->begin())
               : -1;
  };
  slot.push_back(slot_of(0));
  const bool growing = !pick.keep;  // every column kept: rows widen as keys are met
  const std::size_t width = pick.keep ? pick.keep->size() : 0;
  std::size_t sections = 0;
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
      if (text.back() != ']') {
        out.error = source_error{line, "section name without its closing \"]\""};
        return out;
      }
      if (sections++ == source_row_limit) {
        out.error = source_error{line, "more than " + std::to_string(source_row_limit) +
                                           " boards, the most a source may have"};
        return out;
      }
      if (pick.columns_only) {
        board = nullptr;
        continue;
      }
      out.table.rows.push_back(source_row{line, std::vector<std::string>(growing ? 1 : width)});
      board = &out.table.rows.back();
      if (slot[0] >= 0)
        board->values[static_cast<std::size_t>(slot[0])] = std::string(trim_blanks(text.substr(1, text.size() - 2)));
      continue;
    }
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos || trim_blanks(text.substr(0, eq)).empty()) {
      out.error = source_error{line, "neither a [section] nor a Key=Value line"};
      return out;
    }
    if (sections == 0) continue;  // keys before the first board belong to none
    const std::string_view key = trim_blanks(text.substr(0, eq));
    auto [it, added] = index.try_emplace(lower_ascii(key), static_cast<int>(names.size()));
    if (added) {
      if (names.size() == source_column_limit) {
        out.error = source_error{line, "more than " + std::to_string(source_column_limit) +
                                           " different keys, the most a source may have"};
        return out;
      }
      names.emplace_back(key);
      slot.push_back(slot_of(it->second));
    }
    if (board == nullptr) continue;
    const int at = slot[static_cast<std::size_t>(it->second)];
    if (at < 0) continue;
    if (board->values.size() <= static_cast<std::size_t>(at)) board->values.resize(static_cast<std::size_t>(at) + 1);
    board->values[static_cast<std::size_t>(at)] = std::string(trim_blanks(text.substr(eq + 1)));
  }
  if (pick.keep) {
    for (int col : *pick.keep)
      out.table.columns.push_back(static_cast<std::size_t>(col) < names.size() ? names[static_cast<std::size_t>(col)] : std::string());
  } else {
    out.table.columns = std::move(names);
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
