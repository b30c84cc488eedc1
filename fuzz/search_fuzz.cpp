// SPDX-License-Identifier: MIT
// A list's data file of any bytes searched for any string, in the whole record or in any
// columns, through buffers of random size: the lines read are the same whatever the buffer,
// record_matches says what a plain search of the record's columns says, and next_match, which
// skips whole buffers it can rule out, finds exactly the records that reading every line and
// asking record_matches finds.
//
// Input: the file's bytes, then (from the input's end) the search and the buffer size.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/catalogue.h"
#include "door/search.h"
#include "fuzz_support.h"

using namespace vorla;

namespace {

std::vector<std::string> all_lines(const std::string& path, std::uint32_t buffer_bytes) {
  list_file f;
  list_open(f, path, buffer_bytes);
  std::vector<std::string> lines;
  while (!list_eof(f)) {
    const std::string_view line = list_read_line(f);
    FUZZ_CHECK(line.size() <= list_line_limit);
    lines.emplace_back(line);
  }
  list_close(f);
  return lines;
}

std::vector<std::string> matches(const std::string& path, std::uint32_t buffer_bytes,
                                 const record_search& search) {
  list_file f;
  list_open(f, path, buffer_bytes);
  std::vector<std::string> found;
  std::string_view record;
  while (next_match(f, search, record)) found.emplace_back(record);
  list_close(f);
  return found;
}

// The search as plainly as it can be said: the needle in the upper-cased columns.
bool plain_match(const std::string& record, const record_search& s) {
  if (s.needle.empty()) return true;
  std::string hay = record;
  if (!s.whole_record) {
    const int first = std::max(s.first_column, 1);
    if (s.last_column < first || static_cast<std::size_t>(first) > record.size()) return false;
    hay = record.substr(static_cast<std::size_t>(first) - 1,
                        static_cast<std::size_t>(s.last_column - first) + 1);
  }
  for (char& c : hay) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return hay.find(s.needle) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset_modules();
  FuzzedDataProvider in(data, size);
  list_definition def;
  list_field field;
  field.first_column = in.ConsumeIntegralInRange<int>(-3, 300);
  field.last_column = in.ConsumeIntegralInRange<int>(-3, 300);
  def.fields.push_back(field);
  const int which = in.ConsumeBool() ? 0 : 1;
  const std::string typed = in.ConsumeRandomLengthString(whole_record_width);
  const std::uint32_t buffer_bytes = in.ConsumeBool()
                                         ? in.ConsumeIntegralInRange<std::uint32_t>(1, 700)
                                         : list_buffer_bytes;
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const std::string path = fuzz::scratch_file("LIST.TXT", bytes);
  const std::uint32_t free_before = largest_block();

  const record_search search = make_record_search(def, which, typed);
  FUZZ_CHECK(search.whole_record == (which == 0));
  FUZZ_CHECK(search.needle == fold_case(typed));

  const std::vector<std::string> lines = all_lines(path, buffer_bytes);
  FUZZ_CHECK(lines == all_lines(path, static_cast<std::uint32_t>(bytes.size()) + 1));
  std::vector<std::string> expected;
  for (const std::string& line : lines) {
    const bool m = record_matches(line, search);
    FUZZ_CHECK(m == plain_match(line, search));
    if (m) expected.push_back(line);
  }
  FUZZ_CHECK(matches(path, buffer_bytes, search) == expected);
  FUZZ_CHECK(largest_block() == free_before);
  return 0;
}
