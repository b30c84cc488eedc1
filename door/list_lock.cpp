// SPDX-License-Identifier: MIT
#include "door/list_lock.h"

#include "host/privilege.h"

namespace vorla {

namespace {

constexpr std::size_t read_chunk = 65536;
constexpr int dos_denied = 5;
constexpr int dos_missing_file = 2;

}  // namespace

// The extension is replaced only when the dot lies inside the file name and is not its first
// character: "LISTS/MAIN.DAT" with ".OWN" gives "LISTS/MAIN.OWN", while "A.B/MAIN" gives
// "A.B/MAIN.OWN" and keeps its directory whole.
std::string list_side_file(std::string_view data_path, std::string_view extension) {
  const std::size_t sep = data_path.find_last_of("/\\:");
  const std::size_t name_at = sep == std::string_view::npos ? 0 : sep + 1;
  const std::size_t dot = data_path.rfind('.');
  std::string out(data_path);
  if (dot != std::string_view::npos && dot >= name_at && dot > name_at) out.resize(dot);
  out += extension;
  return out;
}

list_lock::~list_lock() { release(); }

void list_lock::release() {
  if (fd < 0) return;
  (void)host_file_write_through(fd);
  (void)host_file_unlock(fd);
  (void)host_file_close(fd);
  // Marks the lock as not held, so a second release, or the destructor after one, does not touch a
  // descriptor number that may since belong to another file.
  fd = -1;
}

// Any lock already held is given up first, and on failure `lock` holds nothing. The lock sits on a
// file of its own because list_replace_file puts a new file in the data file's place.
host_fs_result list_lock_take(list_lock& lock, std::string_view data_path, int timeout_ms) {
  lock.release();
  const host_fs_result fd = host_file_open_or_create(list_side_file(data_path, list_lock_extension));
  if (!fd.ok()) return fd;
  const int handle = static_cast<int>(fd.value);
  const host_fs_result r = host_file_lock(handle, timeout_ms);
  if (!r.ok()) {
    (void)host_file_close(handle);
    return r;
  }
  lock.fd = handle;
  return r;
}

host_fs_result list_replace_file(std::string_view name, std::string_view bytes) {
  // Only the list's own file, never what a link at its name leads to or what is put there
  // meanwhile.
  const host_name_status at = host_name_status_of(name);
  if (at.exists && (at.link || !at.regular)) return host_fs_result{-1, dos_denied};
  host_replace replace;
  const host_fs_result begun = host_replace_begin(name, replace, at.exists ? &at.id : nullptr);
  if (begun.error == host_error_other_file) return host_fs_result{-1, dos_denied};
  if (!begun.ok()) return begun;
  if (replace.temp.empty()) {  // in place: a reader could see a mix of old and new
    host_replace_abort(replace);
    return host_fs_result{-1, dos_denied};
  }
  const host_fs_result put = host_file_write(replace.fd, bytes.data(), bytes.size());
  // A short write counts as a failure, so a cut-off file never replaces the whole one.
  if (!put.ok() || put.value != static_cast<std::int64_t>(bytes.size())) {
    host_replace_abort(replace);
    return put.ok() ? host_fs_result{-1, 28} : put;  // 28: the disk is full
  }
  // The new contents take the name only here, after every byte has been written.
  return host_replace_commit(replace);
}

list_file_bytes list_read_file(std::string_view name) {
  list_file_bytes out;
  const host_fs_result fd = host_file_open(name, 0);
  if (!fd.ok()) {
    // A missing file is told apart from a failed read, leaving `error` at 0, so the caller can
    // treat it as empty.
    out.missing = fd.error == dos_missing_file;
    if (!out.missing) out.error = fd.error;
    return out;
  }
  const int handle = static_cast<int>(fd.value);
  host_file_refresh(handle, 0, 0);
  std::string chunk(read_chunk, '\0');
  for (;;) {
    const host_fs_result n = host_file_read(handle, chunk.data(), chunk.size());
    if (!n.ok()) {
      out.error = n.error;
      // Drops what was read so far, so part of a list is never taken for all of it.
      out.bytes.clear();
      break;
    }
    if (n.value == 0) break;
    out.bytes.append(chunk.data(), static_cast<std::size_t>(n.value));
  }
  (void)host_file_close(handle);
  return out;
}

}  // namespace vorla
