// SPDX-License-Identifier: MIT
// PCBOARD.SYS as read from a file of any length and content: the record and its extra bytes,
// the values derived from them, and the file image written back, which for an unchanged record
// is the file's first bytes, and after the offline and conference changes differs only where
// those changes say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "framework/base/pcbsys.h"
#include "fuzz_support.h"

using namespace vorla;

namespace {

// No trailing byte of code 32 or less, and at most `max` bytes.
bool trimmed(const std::string& s, std::size_t max) {
  return s.size() <= max && (s.empty() || static_cast<unsigned char>(s.back()) > 32);
}

void check_derived(const pcbsys_record& rec) {
  pcbsys_state state;
  state.pcbsys = rec;
  pcbsys_derive_session(state);
  const pcbsys_session& v = state.values;
  FUZZ_CHECK(v.local_session == (rec.bytes[pcbsys_field::connect_speed.off] == 'L'));
  FUZZ_CHECK(trimmed(v.speed_text, pcbsys_field::connect_speed.len));
  FUZZ_CHECK(trimmed(v.user_first, pcbsys_field::first_name.len));
  FUZZ_CHECK(trimmed(v.user_language, pcbsys_field::language.len));
  FUZZ_CHECK(trimmed(pcbsys_user_name(rec), pcbsys_field::full_name.len));
  FUZZ_CHECK(!(v.graphics && pcbsys_seven_bit(rec)));
  (void)pcbsys_not_logged_in(rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const pcbsys_record rec = pcbsys_from_file(file);
  const std::size_t kept = std::min(size, pcbsys_size + pcbsys_extra_size);
  FUZZ_CHECK(rec.pcbsys_len == std::min(size, pcbsys_size));
  FUZZ_CHECK(rec.pcbsys_len + rec.pcbsys_extra_len == kept);
  for (std::size_t i = rec.pcbsys_len; i < pcbsys_size; ++i) FUZZ_CHECK(rec.bytes[i] == 0);

  const std::vector<std::uint8_t> image = pcbsys_file_image(rec);
  FUZZ_CHECK(image.size() == kept);
  FUZZ_CHECK(std::equal(image.begin(), image.end(), data));
  check_derived(rec);

  // The conference reaches only a file of exactly 143 bytes, and only its last two bytes.
  pcbsys_record conf = rec;
  const std::uint8_t last_conference = size > 0 ? data[size - 1] : 0;
  pcbsys_store_conference(conf, last_conference);
  const std::vector<std::uint8_t> conf_image = pcbsys_file_image(conf);
  FUZZ_CHECK(conf_image.size() == kept);
  for (std::size_t i = 0; i < kept; ++i) {
    if (size == pcbsys_size && i >= pcbsys_field::current_conference.off) continue;
    FUZZ_CHECK(conf_image[i] == data[i]);
  }
  if (size == pcbsys_size) FUZZ_CHECK(conf.get(pcbsys_field::current_conference) == last_conference);

  // The offline form blanks bytes 9 to 127 of the record and keeps every other byte.
  pcbsys_record offline = rec;
  pcbsys_make_offline(offline);
  const std::vector<std::uint8_t> offline_image = pcbsys_file_image(offline);
  FUZZ_CHECK(offline_image.size() == kept);
  for (std::size_t i = 0; i < kept; ++i) {
    FUZZ_CHECK(offline_image[i] == (i >= 9 && i < 128 ? ' ' : data[i]));
  }
  FUZZ_CHECK(pcbsys_not_logged_in(offline));
  check_derived(offline);
  return 0;
}
