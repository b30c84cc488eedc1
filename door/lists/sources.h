// SPDX-License-Identifier: MIT
// The published forms of BBS lists that vorla-list imports, read into one table: CSV with a
// header row (RFC 4180 quoting: a quoted field may hold the delimiter, doubled quotes and line
// ends), and SyncTERM's dialing directory syncterm.lst (an INI file: one [section] per board
// named after it, `Key=Value` lines, ";" or "#" comments). Text comes in as UTF-8 and goes into
// the door's files as CP437 (`to_cp437`).
//
// State: none. Everything here works on bytes already read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla {

// One board of a source: its values in the table's column order, and the line it starts on.
struct source_row {
  int line = 0;
  std::vector<std::string> values;
  bool operator==(const source_row&) const = default;
};

// A source read whole: the column names (the CSV header, or "Name" and the INI keys in the order
// first met) and the rows, every row as wide as the columns.
struct source_table {
  std::vector<std::string> columns;
  std::vector<source_row> rows;
  int short_rows = 0;  // CSV rows with fewer values than the header (the rest left empty)
};

// A source that cannot be read: the line and what is wrong there.
struct source_error {
  int line = 0;
  std::string text;
};

// What reading a source gave: the table, or the first error.
struct source_result {
  source_table table;
  std::optional<source_error> error;
};

inline constexpr std::size_t source_column_limit = 1000;
inline constexpr std::size_t source_row_limit = 2000000;

// Which columns a read keeps: every one (the default); with `columns_only` their names and no
// row; with `keep`, only the listed ones (indices among all the source's columns, ascending),
// which are then the table's columns, every row as wide as they.
struct source_pick {
  bool columns_only = false;
  std::optional<std::vector<int>> keep;
};

// The section name's column in a table read from syncterm.lst.
inline constexpr std::string_view syncterm_name_column = "Name";

// Reads CSV: the first non-blank row names the columns; blank lines are skipped; a UTF-8 byte
// order mark is dropped; CR LF, LF and CR all end a row. Fails on an unterminated quoted field,
// text after a closing quote, a row with more values than the header, an empty header, or a
// source past the limits.
source_result read_csv(std::string_view bytes, char delimiter = ',', const source_pick& pick = {});

// Reads syncterm.lst: blank lines and comments skipped, keys matched without regard to case and
// blanks around "=" dropped, keys before the first section ignored. A section named twice makes
// two boards. Fails on a line that is neither a section, a key nor a comment, or a source past
// the limits.
source_result read_syncterm(std::string_view bytes, const source_pick& pick = {});

// UTF-8 text as CP437: every character CP437 shows is kept; any other character, a malformed
// byte and a control character (below 32, or 127) becomes "?" and is counted in `replaced`.
std::string to_cp437(std::string_view utf8, int& replaced);

// CP437 text as UTF-8, each byte the character it shows (control codes as themselves).
std::string cp437_to_utf8(std::string_view cp437);

// The column whose name equals `name` without regard to ASCII case, or -1.
int find_column(const source_table& t, std::string_view name);

}  // namespace vorla
