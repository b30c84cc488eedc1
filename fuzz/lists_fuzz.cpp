// SPDX-License-Identifier: MIT
// The list tool's readers and import on any bytes: a CSV or syncterm.lst table that reads keeps
// every row as wide as its columns; a CSV table written back row by row reads back the same;
// and whatever list an import makes from it passes the list check, apart from CP437 text that
// happens to look like UTF-8.
//
// Input: the first byte chooses CSV or syncterm.lst and the width limit; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "door/dial.h"
#include "door/lists/check.h"
#include "door/lists/import.h"
#include "door/lists/sources.h"
#include "fuzz_support.h"

using namespace vorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool syncterm = (mode & 1) != 0;
  const source_result read = syncterm ? read_syncterm(bytes) : read_csv(bytes);
  if (read.error) {
    FUZZ_CHECK(read.error->line >= 1);
    return 0;
  }
  const source_table& t = read.table;
  int last_line = 0;
  for (const source_row& r : t.rows) {
    FUZZ_CHECK(r.values.size() == t.columns.size());
    FUZZ_CHECK(r.line > last_line);
    last_line = r.line;
  }

  // Written back as CSV and read again, a table with a header holds the same rows (a row that is
  // one empty value writes an empty line, which reads as none).
  if (!syncterm) {
    bool lone_empty = false;
    // A byte order mark first, so that a header starting with one keeps it.
    std::string again = "\xEF\xBB\xBF" + csv_row(t.columns);
    for (const source_row& r : t.rows) {
      again += csv_row(r.values);
      lone_empty = lone_empty || (r.values.size() == 1 && r.values[0].empty());
    }
    const source_result back = read_csv(again);
    FUZZ_CHECK(!back.error);
    FUZZ_CHECK(back.table.columns == t.columns);
    if (!lone_empty) {
      FUZZ_CHECK(back.table.rows.size() == t.rows.size());
      for (std::size_t i = 0; i < t.rows.size(); ++i) FUZZ_CHECK(back.table.rows[i].values == t.rows[i].values);
    }
  }

  import_options o;
  o.name = "F";
  o.syncterm = syncterm;
  o.width_limit = 1 + (mode >> 1) % 64;
  const import_result r = build_import(t, o);
  if (r.error) return 0;

  // Read again by its names first and then only the columns the import names, as vorla-list
  // reads a source, the same list comes out.
  source_pick names;
  names.columns_only = true;
  const source_result header = syncterm ? read_syncterm(bytes, names) : read_csv(bytes, ',', names);
  FUZZ_CHECK(!header.error && header.table.columns == t.columns);
  std::optional<source_error> pick_error;
  source_pick pick;
  pick.keep = import_source_columns(header.table, o, pick_error);
  FUZZ_CHECK(!pick_error);
  const source_result part = syncterm ? read_syncterm(bytes, pick) : read_csv(bytes, ',', pick);
  FUZZ_CHECK(!part.error);
  const import_result same = build_import(part.table, o);
  FUZZ_CHECK(!same.error && same.data == r.data && same.definition == r.definition);
  source_error e;
  const std::map<std::string, std::string> files = {
      {"VORLA.LST", catalogue_with("", r.catalogue_line, "F.DEF", false, false, e).value_or("")},
      {"F.DEF", r.definition},
      {"F.TXT", r.data},
  };
  for (const check_problem& p : check_lists([&](std::string_view name) -> std::optional<std::string> {
         const auto it = files.find(std::string(name));
         if (it == files.end()) return std::nullopt;
         return it->second;
       })) {
    if (p.text != "UTF-8 text; the door's files hold CP437") std::fprintf(stderr, "%s\n", problem_line(p).c_str());
    FUZZ_CHECK(p.text == "UTF-8 text; the door's files hold CP437");
  }
  return 0;
}
