// SPDX-License-Identifier: MIT
#include "framework/policy/filecopy.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "framework/conversation/output.h"
#include "framework/base/dosfile.h"
#include "framework/base/memory.h"
#include "framework/base/util.h"
#include "host/fs.h"

namespace vorla {
namespace {

std::string_view cut_name(std::string_view name) { return dos_limited(name, copy_name_max); }

// True when both names resolve to the same host file; creating the destination would then empty
// the source before a byte of it was read.
bool same_file(std::string_view a, std::string_view b) {
  const host_path pa = host_resolve_path(a);
  const host_path pb = host_resolve_path(b);
  if (pa.missing != 0 || pb.missing != 0) return false;
  const std::string here = host_current_directory();
  const auto absolute = [&here](const std::string& p) {
    return !p.empty() && p.front() == '/' ? p : here + "/" + p;
  };
  return absolute(pa.path) == absolute(pb.path);
}

// The copy buffer's size: 32768, or the largest free block less 2048 when that is smaller;
// 0 or less when no buffer can be had.
std::int64_t copy_buffer_size() {
  const std::int64_t free = static_cast<std::int64_t>(largest_block()) - copy_memory_reserve;
  return std::min<std::int64_t>(free, copy_buffer_max);
}

// Reads and writes until a piece is written short; the outcome of the loop.
enum class copy_end { complete, disk_full, read_failed };

copy_end copy_pieces(int from, int to, std::uint8_t* buffer, int size) {
  for (;;) {
    const int n = file_read(from, buffer, size);
    if (n < 0) return copy_end::read_failed;
    const int w = file_write(to, buffer, n);
    if (w != size) return w == n ? copy_end::complete : copy_end::disk_full;
  }
}

// Makes the file's date and time the current ones by writing its first byte back in place.
void refresh_date(std::string_view name) {
  const int handle = file_open(name, 2);
  if (handle < 0) return;
  std::uint8_t first = 0;
  if (file_read(handle, &first, 1) == 1 && file_seek(handle, 0, 0) == 0) {
    (void)file_write(handle, &first, 1);
  }
  file_close(handle);
}

}  // namespace

bool copy_file(std::string_view source, std::string_view destination) {
  source = cut_name(source);
  destination = cut_name(destination);
  if (same_file(source, destination)) return false;
  const int from = file_open(source, 0);
  if (from < 0) return false;
  const int to = file_create(destination);
  if (to < 0) {
    file_close(from);
    return false;
  }
  const std::int64_t size = copy_buffer_size();
  if (size < 1) {
    make_log_entry(copy_no_buffer_text, true);
    file_close(from);
    file_close(to);
    return false;
  }
  std::uint8_t* buffer = nullptr;
  dos_getmem(buffer, static_cast<std::uint32_t>(size));
  const copy_end end = copy_pieces(from, to, buffer, static_cast<int>(size));
  release_mem(buffer);
  file_close(from);
  file_close(to);
  if (end == copy_end::complete) return true;
  file_delete(destination);
  // After a read failure the DOS layer has reported the error already.
  if (end == copy_end::disk_full) {
    make_log_entry(std::string(copy_disk_full_text) + std::string(destination), true);
  }
  return false;
}

void move_file(std::string_view source, std::string_view destination) {
  source = cut_name(source);
  destination = cut_name(destination);
  if (file_rename(source, destination)) {
    refresh_date(destination);
  } else if (copy_file(source, destination)) {
    file_delete(source);
  }
}

}  // namespace vorla
