// SPDX-License-Identifier: MIT
#include "framework/base/pcbsys.h"

#include <algorithm>

namespace vorla {

namespace {

// Bytes 9 to 127 are the caller's part of the record; PCBoard reads spaces there as "no caller".
constexpr std::size_t offline_first = 9;
// One past the last byte cleared.
constexpr std::size_t offline_end = 128;

}  // namespace

pcbsys_state door_info;

pcbsys_record pcbsys_initial() {
  pcbsys_record rec;
  rec.bytes.fill(' ');
  rec.set(pcbsys_field::display, true);
  rec.set(pcbsys_field::port_speed, "19200");
  rec.set(pcbsys_field::connect_speed, "Local");
  return rec;
}

void pcbsys_reset() { door_info = pcbsys_state{}; }

pcbsys_record pcbsys_from_file(std::span<const std::uint8_t> data) {
  pcbsys_record rec;  // zero bytes throughout
  // A 200-byte file gives 143 record bytes and 57 extra; a 128-byte file gives 128 and none.
  rec.pcbsys_len = std::min(data.size(), pcbsys_size);
  std::copy_n(data.begin(), rec.pcbsys_len, rec.bytes.begin());
  data = data.subspan(rec.pcbsys_len);
  rec.pcbsys_extra_len = std::min(data.size(), pcbsys_extra_size);
  std::copy_n(data.begin(), rec.pcbsys_extra_len, rec.pcbsys_extra.begin());
  return rec;
}

std::vector<std::uint8_t> pcbsys_file_image(const pcbsys_record& rec) {
  // Both lengths are plain fields that callers can set, so they are capped again before they bound
  // the iterators.
  const std::size_t len = std::min(rec.pcbsys_len, pcbsys_size);
  const std::size_t extra_len = std::min(rec.pcbsys_extra_len, pcbsys_extra_size);
  std::vector<std::uint8_t> out(rec.bytes.begin(), rec.bytes.begin() + len);
  out.insert(out.end(), rec.pcbsys_extra.begin(), rec.pcbsys_extra.begin() + extra_len);
  return out;
}

void pcbsys_store_conference(pcbsys_record& rec, std::uint8_t last_conference) {
  // A record from pcbsys_initial passes as well, since its lengths default to 143 and 0.
  if (rec.pcbsys_len == pcbsys_size && rec.pcbsys_extra_len == 0)
    rec.set(pcbsys_field::current_conference, last_conference);
}

void pcbsys_make_offline(pcbsys_record& rec) {
  // This also blanks the user number and full name, so pcbsys_not_logged_in is true of the result.
  std::fill(rec.bytes.begin() + offline_first, rec.bytes.begin() + offline_end, ' ');
}

bool pcbsys_not_logged_in(const pcbsys_record& rec) {
  constexpr std::uint16_t two_spaces = 0x2020;  // 8224
  constexpr std::uint16_t minus_one = 0x312D;   // 12589: the bytes '-' '1'
  const std::uint16_t number = rec.word(pcbsys_field::user_number);
  // Byte 32 or less covers both a space-filled name and the zero bytes left by a file too short to
  // reach it.
  return rec.bytes[pcbsys_field::full_name.off] <= 32 || number == two_spaces ||
         number == minus_one;
}

bool pcbsys_local_session(const pcbsys_record& rec) {
  // Tests one upper-case letter, which no speed written in digits can match.
  return rec.bytes[pcbsys_field::connect_speed.off] == 'L';
}

std::string pcbsys_speed_text(const pcbsys_record& rec) {
  // The limit exceeds the field's 5 bytes, so only trailing blanks and control codes are removed.
  return trimmed_text(rec.get(pcbsys_field::connect_speed), 8);
}

bool pcbsys_graphics(const pcbsys_record& rec) { return rec.get(pcbsys_field::graphics_mode) == 'Y'; }

bool pcbsys_seven_bit(const pcbsys_record& rec) {
  return rec.get(pcbsys_field::graphics_mode) == '7';
}

std::string pcbsys_user_first(const pcbsys_record& rec) {
  return trimmed_text(rec.get(pcbsys_field::first_name), 20);
}

std::string pcbsys_user_name(const pcbsys_record& rec) {
  return trimmed_text(rec.get(pcbsys_field::full_name), 30);
}

std::string pcbsys_user_language(const pcbsys_record& rec) {
  return trimmed_text(rec.get(pcbsys_field::language), 4);
}

void pcbsys_derive_session(pcbsys_state& state) {
  const pcbsys_record& rec = state.pcbsys;
  state.values.local_session = pcbsys_local_session(rec);
  state.values.speed_text = pcbsys_speed_text(rec);
  state.values.graphics = pcbsys_graphics(rec);
  state.values.user_first = pcbsys_user_first(rec);
  state.values.user_language = pcbsys_user_language(rec);
}

}  // namespace vorla
