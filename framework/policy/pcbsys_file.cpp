// SPDX-License-Identifier: MIT
#include "framework/policy/pcbsys_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/base/dosfile.h"
#include "framework/policy/fatal.h"
#include "framework/base/records.h"
#include "framework/base/pcbsys.h"
#include "framework/base/user.h"
#include "framework/base/session.h"
#include "host/fs.h"

namespace vorla {
namespace {

// A read of PCBOARD.SYS that failed after the DOS layer's retries.
[[noreturn]] void read_failed(int handle, int asked, std::size_t offset) {
  name_handle(handle);
  macros.num5 = static_cast<std::uint16_t>(asked);
  macros.num6 = 0xFFFF;
  macros.num7 = static_cast<std::int32_t>(offset);
  fatal_error(read_failure_text);
}

// Writes one piece of the image; a short write gives the replacement up (the old file stays)
// and ends the program naming PCBOARD.SYS.
void write_piece(int handle, std::span<const std::uint8_t> piece) {
  // The second piece is empty when the record has no extra bytes.
  if (piece.empty()) return;
  const int n = static_cast<int>(piece.size());
  const int count = file_write(handle, piece.data(), n);
  if (!file_short_write()) return;
  file_replace_abort(handle);
  set_current_file(session.pcbsys_path);
  macros.param4 = session.pcbsys_path;
  macros.num5 = static_cast<std::uint16_t>(count);
  macros.num6 = static_cast<std::uint16_t>(n);
  fatal_error(write_failure_text);
}

}  // namespace

void read_pcbsys() {
  const int handle = open_or_fail(session.pcbsys_path, 0, pcbsys_read_code);
  session.drop_file_id = host_file_identity(handle);
  std::array<std::uint8_t, pcbsys_size + pcbsys_extra_size> data{};
  const int len = file_read(handle, data.data(), static_cast<int>(pcbsys_size));
  if (len < 0) read_failed(handle, static_cast<int>(pcbsys_size), 0);
  const auto record_len = static_cast<std::size_t>(len);
  const int extra = file_read(handle, data.data() + record_len, static_cast<int>(pcbsys_extra_size));
  if (extra < 0) read_failed(handle, static_cast<int>(pcbsys_extra_size), record_len);
  file_close(handle);
  door_info.pcbsys =
      pcbsys_from_file(std::span(data.data(), record_len + static_cast<std::size_t>(extra)));

  if (pcbsys_not_logged_in(door_info.pcbsys)) {
    const char mode = session.mode_letter;
    if (mode == '-' || mode == 'N' || mode == 'R') file_delete(session.door_batch_path);
    macros.num6 = door_info.pcbsys.word(pcbsys_field::user_number);
    fatal_error(not_logged_in_text);
  }
  pcbsys_derive_session(door_info);
}

void log_not_written_back(std::string_view label) {
  make_log_entry(std::string(label) + " replaced since start-up: not written back", false);
}

void write_pcbsys() {
  pcbsys_record& rec = door_info.pcbsys;
  pcbsys_store_conference(rec, user.user_rec.get(user_field::last_conference));
  const std::vector<std::uint8_t> image = pcbsys_file_image(rec);
  const std::size_t record_len = std::min(rec.pcbsys_len, image.size());

  const host_file_id& read_from = session.drop_file_id;
  bool elsewhere = false;
  const int handle =
      file_replace(session.pcbsys_path, read_from.known() ? &read_from : nullptr, &elsewhere);
  if (elsewhere) {
    log_not_written_back("PCBOARD.SYS");
    return;
  }
  if (handle == -1) {
    set_current_file(session.pcbsys_path);
    open_failed(pcbsys_write_code);
  }
  const std::span<const std::uint8_t> bytes(image);
  write_piece(handle, bytes.first(record_len));
  write_piece(handle, bytes.subspan(record_len));
  if (!file_replace_commit(handle)) {
    set_current_file(session.pcbsys_path);
    open_failed(pcbsys_write_code);
  }
}

void write_pcbsys_offline() {
  // The blanking is done on the record in memory, so `door_info` has lost the caller's part
  // afterwards too.
  pcbsys_make_offline(door_info.pcbsys);
  write_pcbsys();
}

}  // namespace vorla
