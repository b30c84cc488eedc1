// SPDX-License-Identifier: MIT
// A list definition file of any bytes read the way the door reads it before a search: the data
// file is the first line as it stands, there are one to fifteen fields whatever the file holds,
// every number is a 16-bit one, no "_" is left in a field name, nothing is left in the stacked
// commands, and the buffer is given back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/catalogue.h"
#include "framework/conversation/line.h"
#include "fuzz_support.h"

using namespace vorla;

namespace {

bool word_sized(int n) { return n >= -32768 && n <= 32767; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset_modules();
  commands_reset();
  commands.cmdline = "S 2 E";  // what the caller stacked before the list was read
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz::scratch_file("LIST.DEF", bytes);
  const std::uint32_t free_before = largest_block();

  const list_definition def = read_list_definition(path);
  FUZZ_CHECK(largest_block() == free_before);
  FUZZ_CHECK(commands.cmdline.empty());
  FUZZ_CHECK(!def.fields.empty() && def.fields.size() <= max_list_fields);
  FUZZ_CHECK(word_sized(def.info_end) && word_sized(def.header_first) && word_sized(def.header_last));
  for (const list_field& f : def.fields) {
    FUZZ_CHECK(f.field_name.find('_') == std::string::npos);
    FUZZ_CHECK(word_sized(f.first_column) && word_sized(f.last_column));
  }

  list_file f;
  list_open(f, path, small_buffer_bytes);
  FUZZ_CHECK(def.data_path == list_read_line(f));
  list_close(f);
  return 0;
}
