// SPDX-License-Identifier: MIT
#include "framework/base/records.h"

#include <algorithm>
#include <string>

#include "framework/base/shared.h"
#include "framework/base/dosfile.h"
#include "framework/base/exits.h"
#include "host/fs.h"

namespace vorla {
namespace {

constexpr std::int64_t word_limit = 65536;  // record counts from here on pass any 16-bit index

// The count of whole records of `size` bytes in an open file, its end found by a seek; -1 when
// the seek failed (or there is no record size).
std::int64_t whole_records(int handle, std::uint16_t size) {
  if (size == 0) return -1;
  const std::int64_t end = file_seek(handle, 0, 2);
  return end < 0 ? -1 : end / size;
}

[[noreturn]] void beyond_eof(int handle, std::string_view text, std::uint16_t index,
                             std::int64_t count) {
  name_handle(handle);
  macros.num5 = index;
  macros.num6 = static_cast<std::uint16_t>(count);
  fatal_error(text);
}

}  // namespace

void name_handle(int handle) {
  const std::string name(handle_name(handle));
  if (!name.empty()) set_current_file(name);
  macros.param4 = std::string(current_file().substr(0, macro_param_limit));
}

int open_or_fail(std::string_view name, int mode, int code) {
  const int handle = file_open(name, mode);  // the DOS layer cuts a DOS name
  if (handle == -1) open_failed(code);
  return handle;
}

void read_or_fail(int handle, void* buffer, int n) {
  macros.num7 = static_cast<std::int32_t>(file_position());
  const int count = file_read(handle, buffer, n);
  if (count == n) return;
  name_handle(handle);
  macros.num5 = static_cast<std::uint16_t>(n);
  macros.num6 = static_cast<std::uint16_t>(count);  // -1 shows as 65535
  fatal_error(read_failure_text);
}

void write_or_fail(int handle, const void* buffer, int n) {
  const int count = file_write(handle, buffer, n);
  if (!file_short_write()) return;
  name_handle(handle);
  macros.num5 = static_cast<std::uint16_t>(count);  // -1 shows as 65535
  macros.num6 = static_cast<std::uint16_t>(n);
  fatal_error(write_failure_text);
}

void read_rec(std::string_view name, std::uint16_t index, void* buffer, std::uint16_t size) {
  const int handle = open_or_fail(name, 0, read_rec_code);
  // Another machine may have written the record since this one last read it.
  host_file_refresh(handle, static_cast<std::int64_t>(index) * size, size);
  const std::int64_t count = std::max<std::int64_t>(whole_records(handle, size), 0);
  // A count past 16 bits holds every index; below that an index one past the last record is
  // let through and fails as a read of 0 bytes.
  if (count < word_limit && index > count) beyond_eof(handle, read_beyond_text, index, count);
  file_seek_record(handle, index, size, 0);
  read_or_fail(handle, buffer, size);
  file_close(handle);
}

void write_rec(std::string_view name, std::uint16_t index, const void* buffer,
               std::uint16_t size) {
  const int handle = open_or_fail(name, 2, write_rec_code);
  write_rec_at(handle, index, buffer, size);
  write_through_or_fail(handle, size);  // on the server before another machine reads it
  file_close(handle);
}

void write_through_or_fail(int handle, int n) {
  const host_fs_result r = host_file_write_through(handle);
  if (r.ok()) return;
  // The record went to this machine only (a client that held it back, a server that refused
  // it): it is a failed write, never a call that ends as if its record were kept.
  report_dos_error(dos_op::write, r.error);
  name_handle(handle);
  macros.num5 = static_cast<std::uint16_t>(-1);
  macros.num6 = static_cast<std::uint16_t>(n);
  fatal_error(write_failure_text);
}

void write_rec_at(int handle, std::uint16_t index, const void* buffer, std::uint16_t size) {
  const std::int64_t count = whole_records(handle, size);
  if (count < 0 || (count < word_limit && count < index))
    beyond_eof(handle, write_beyond_text, index, count);
  file_seek_record(handle, index, size, 0);
  write_or_fail(handle, buffer, size);
}

}  // namespace vorla
