// SPDX-License-Identifier: MIT
// The probe's readers of outside bytes: a board's banner, and a list's data file updated with
// what a probe found. A banner names one of the known programs or a printable word, never
// anything else; an update with no findings leaves every byte as it was; an update that finds
// every board takes each line either into the new data file or into the retired lines, and the
// .SEEN file it writes reads back to the same bytes.
//
// Input: the banner, a NUL, then the data file (a list with a name, address, port, software and
// seen field, headings on lines 2 and 3).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "door/dial.h"
#include "door/lists/probe.h"
#include "fuzz_support.h"

using namespace vorla;

namespace {

list_definition probe_definition() {
  list_definition def;
  def.data_path = "P.TXT";
  def.header_first = 2;
  def.header_last = 3;
  def.fields = {{"Name", 1, 10, 'C'}, {"Address", 12, 24, 'C'}, {"Port", 26, 30, 'N'},
                {"Software", 32, 41, 'C'}, {"Seen", 43, 50, 'C'}};
  def.name_field = 1;
  def.address_field = 2;
  def.port_field = 3;
  def.software_field = 4;
  def.seen_field = 5;
  return def;
}

std::size_t count_lines(std::string_view s) {
  const std::size_t z = s.find('\x1A');
  if (z != std::string_view::npos) s = s.substr(0, z);
  std::size_t n = 0;
  for (std::size_t at = 0; at < s.size(); ++n) {
    const std::size_t lf = s.find('\n', at);
    at = lf == std::string_view::npos ? s.size() : lf + 1;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string banner = input.substr(0, nul);
  const std::string file = nul == std::string::npos ? std::string() : input.substr(nul + 1);

  const std::string software = banner_software(banner, "Board");
  for (char c : software) FUZZ_CHECK((static_cast<unsigned char>(c) > 32 && static_cast<unsigned char>(c) < 127) || c == ' ');

  const list_definition def = probe_definition();
  const list_update same = update_list(file, def, {}, {}, "2027-01-03", 0);
  FUZZ_CHECK(same.data == file && !same.data_changed && same.moved == 0);

  // Every board found: up when its port is even, else down since long ago, so it retires.
  std::map<std::string, probe_finding> findings;
  std::map<std::string, seen_entry> seen;
  std::size_t at = 0;
  for (int line = 1; at < file.size(); ++line) {
    const std::size_t lf = file.find('\n', at);
    const std::string record = file.substr(at, (lf == std::string::npos ? file.size() : lf) - at).substr(0, 255);
    at = lf == std::string::npos ? file.size() : lf + 1;
    if (line <= def.header_last) continue;
    if (const std::optional<dial_entry> b = record_board(record, def)) {
      const std::string key = board_key(b->address, b->port);
      findings[key] = {b->port % 2 == 0, software};
      seen[key] = {"", "2026-01-01", ""};
    }
  }
  const list_update u = update_list(file, def, findings, seen, "2027-01-03", 30);
  FUZZ_CHECK(count_lines(u.data) + static_cast<std::size_t>(u.moved) == count_lines(file));
  FUZZ_CHECK(u.retired.empty() == (u.moved == 0));
  std::vector<std::string> keys;
  for (std::size_t from = u.seen.find('\n') + 1; from < u.seen.size();) {
    const std::size_t end = u.seen.find('\n', from);
    keys.push_back(u.seen.substr(from, u.seen.find('\t', from) - from));
    from = end + 1;
  }
  FUZZ_CHECK(seen_bytes(keys, read_seen(u.seen)) == u.seen);
  return 0;
}
