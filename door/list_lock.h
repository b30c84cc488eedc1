// SPDX-License-Identifier: MIT
// One lock per list, and the files kept beside a list's data file. Every writer of a list (the
// door's A command, `vorla-list review`, `import --update`, `probe`) changes the data file and the
// files beside it (same base name: .OWN, .NEW, ...) only while it holds the list's lock, the
// whole-file advisory lock of the lock file beside them (.LCK). The lock file is never renamed or
// rewritten, so every node and tool locks the same file; the data file itself cannot carry the
// lock, because a change replaces it through a temporary file renamed over it and a lock on the
// old file would no longer stand for the list.
//
// State: none beyond a held lock's descriptor, released when its record goes.
#pragma once

#include <string>
#include <string_view>

#include "host/fs.h"

namespace vorla {

inline constexpr std::string_view list_lock_extension = ".LCK";
inline constexpr int list_lock_poll_ms = 20;  // between looks at a lock another process holds

// The name of a file beside the data file: the data file's name with its extension (the part
// from the last "." of the last component) replaced by `extension` (".OWN"), or with it added
// where there is none. The directory part is kept as written, in DOS or host form.
std::string list_side_file(std::string_view data_path, std::string_view extension);

// A held list lock: the lock file's descriptor. Released (and closed) when destroyed.
struct list_lock {
  int fd = -1;
  list_lock() = default;
  list_lock(const list_lock&) = delete;
  list_lock& operator=(const list_lock&) = delete;
  ~list_lock();
  bool held() const { return fd >= 0; }
  // Hands what was written to the server (on a networked file system) and gives the lock back.
  void release();
};

// Takes the lock of the list whose data file is `data_path`, waiting up to timeout_ms (0: one
// look) while another process holds it; error 5 when it stayed taken, another DOS code when the
// lock file cannot be opened or created. A file system without locks counts as locked.
host_fs_result list_lock_take(list_lock& lock, std::string_view data_path, int timeout_ms);

// Replaces a list file's bytes: a temporary file in its directory, with the old file's mode
// (0666 less the umask for a new one), renamed over it, so that a reader finds the old file or
// the new one, never a mix. Fails (error 5) rather than rewrite the file in place where its
// directory cannot take the temporary file, and for a name that is a link or not a regular file
// (what it leads to is never written). Call only while holding the list's lock.
host_fs_result list_replace_file(std::string_view name, std::string_view bytes);

// A list file read whole: its bytes, or `missing` for no file, or the DOS code of an open or
// read that failed. On a networked file system the cached pages are dropped first, so what
// another machine wrote under the lock is what is read.
struct list_file_bytes {
  std::string bytes;
  bool missing = false;
  int error = 0;  // the DOS code of a failed open or read
};
list_file_bytes list_read_file(std::string_view name);

}  // namespace vorla
