// SPDX-License-Identifier: MIT
// PCBOARD.DAT with any bytes in it, written to a file and read the way start-up reads it: the
// configuration reader opens it, every line of the table is read by its rule up to the last
// line, the file is closed and the read finished. Every setting must come out within its limits,
// every saved text set, and the reader's buffer given back; in a file of plain short lines each
// setting is what its line holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/reader.h"
#include "framework/base/config.h"
#include "fuzz_support.h"

using namespace vorla;

namespace {

// The file's lines as plain text, for files whose lines are all short enough to be read whole
// and that hold no end mark: LF ends a line, CR is dropped. Empty when the file is not such a
// file.
std::vector<std::string> plain_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : bytes) {
    if (c == ctrl_z) return {};
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
      if (line.size() > 255) return {};
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// What each line of the table should have filled, from the plain lines.
void check_lines(const pcbdat_state& cfg, const std::vector<std::string>& lines) {
  auto line = [&](int n) {
    return n <= static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(n - 1)]
                                               : std::string(1, ctrl_z);
  };
  auto flag = [&](int n) {
    const std::string l = line(n);
    return !l.empty() && (l[0] == '-' || l[0] == 'Y');
  };
  FUZZ_CHECK(heap_text(cfg.sysop_name) == line(2).substr(0, 254));
  FUZZ_CHECK(heap_text(cfg.users_file) == line(29).substr(0, 254));
  FUZZ_CHECK(heap_text(cfg.board_name) == line(94).substr(0, 254));
  FUZZ_CHECK(heap_text(cfg.fkey_macros[9]) == line(106).substr(0, 254));
  FUZZ_CHECK(cfg.local_graphics == flag(5));
  FUZZ_CHECK(cfg.network == flag(90));
  FUZZ_CHECK(cfg.event_keep_limit == flag(116));
  FUZZ_CHECK(cfg.archive_suffix == line(96).substr(0, 4));
  FUZZ_CHECK(cfg.colour_codes == line(110).substr(0, 10));
}

void check_saved(heap_string p, std::size_t max) {
  FUZZ_CHECK(p != nullptr);
  FUZZ_CHECK(heap_text(p).size() <= max);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset_modules();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz::scratch_file("PCBOARD.DAT", bytes);
  const std::uint32_t free_before = largest_block();
  const std::uint32_t heap_before = heap_largest_free();

  pcbdat_state cfg;
  openfile(path);
  FUZZ_CHECK(openfile_ok());
  pcbdat_read_lines(cfg);
  closefile();
  pcbdat_finish(cfg);
  FUZZ_CHECK(largest_block() == free_before);

  FUZZ_CHECK(cfg.version_line.size() <= 255);
  check_saved(cfg.sysop_name, 254);
  check_saved(cfg.users_file, 254);
  check_saved(cfg.caller_log, heap_string_max);
  check_saved(cfg.download_security_file, 254);
  check_saved(cfg.node_status_file, 254);
  check_saved(cfg.logoff_file, 254);
  check_saved(cfg.offhook_command, 254);
  check_saved(cfg.node_number, 254);
  check_saved(cfg.board_name, 254);
  for (heap_string p : cfg.fkey_macros) check_saved(p, 254);
  FUZZ_CHECK(cfg.archive_suffix.size() <= 4);
  FUZZ_CHECK(cfg.colour_codes.size() <= 10);
  FUZZ_CHECK(cfg.colour_intensity.size() <= 4);
  FUZZ_CHECK(cfg.default_colour.size() <= 12);
  FUZZ_CHECK(cfg.event_time.size() <= 7);
  FUZZ_CHECK(cfg.max_conference == 0);
  if (const std::vector<std::string> lines = plain_lines(bytes); !lines.empty()) {
    check_lines(cfg, lines);
  }
  if (!cfg.network) {
    FUZZ_CHECK(heap_text(cfg.caller_log).size() <= 254);
  }
  (void)pcbdat_version_ok(cfg.version_line);
  (void)colour_sequence(cfg.default_colour);

  // Every saved text given back leaves the string heap as it was.
  for (heap_string* p : {&cfg.sysop_name, &cfg.users_file, &cfg.caller_log,
                         &cfg.download_security_file, &cfg.node_status_file, &cfg.logoff_file,
                         &cfg.offhook_command, &cfg.node_number, &cfg.board_name}) {
    free_string(*p);
  }
  for (heap_string& p : cfg.fkey_macros) free_string(p);
  FUZZ_CHECK(heap_largest_free() == heap_before);
  return 0;
}
