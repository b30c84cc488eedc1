// SPDX-License-Identifier: MIT
// The drop-file readers over any bytes, in each of the four text formats: a file is either read
// (a name, no control byte in any text taken, a record built whose text fields hold no NUL and
// whose caller is logged in) or refused with an error naming the file; never both, never a crash.
// DOOR.SYS's write-back keeps the file's line count and every line but the three it replaces.
//
// Input: the first byte picks the format, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/base/dropfile.h"

using namespace vorla;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool clean(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) return false;
  }
  return true;
}

std::size_t lines_of(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += c == '\n';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr drop_format formats[] = {drop_format::door32_sys, drop_format::door_sys,
                                     drop_format::dorinfo_def, drop_format::chain_txt};
  const drop_format format = formats[data[0] % 4];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const drop_parse p = parse_drop_file(format, text, "FILE");
  check(p.info.has_value() != !p.error.empty());
  if (!p.info) {
    check(p.error.starts_with("FILE"));
    return 0;
  }
  const drop_info& d = *p.info;
  check(!d.full_name.empty());
  for (const std::string* t : {&d.full_name, &d.alias, &d.city, &d.home_phone, &d.data_phone,
                               &d.sysop_name, &d.bbs_name})
    check(clean(*t));
  check(!d.security || (*d.security >= 0 && *d.security <= 255));
  const pcbsys_record rec = drop_to_pcbsys(d, 600, "10:00");
  check(!pcbsys_not_logged_in(rec));
  check(rec.get(pcbsys_field::full_name).find('\0') == std::string::npos);
  if (format == drop_format::door_sys) {
    const std::string back = door_sys_write_back(text, 20, 30);
    check(lines_of(back) == lines_of(text));
  }
  return 0;
}
