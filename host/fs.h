// SPDX-License-Identifier: MIT
// Host files: the only code that calls the operating system for files and directories.
//
// Names come in DOS form or host form and are resolved the same way:
//  - `\` and `/` both separate components; empty components are skipped.
//  - "X:" at the start names a drive. Drive X stands for the host directory of the setting
//    `drive_x`; without a setting, C: is the host's root directory (so C:\PCB\USERS is
//    /PCB/USERS, found as /pcb/users as well), and any other drive has no directory, so its
//    names fail as a missing directory (DOS error 3) until the sysop maps it. What follows the
//    drive is taken from the drive's directory, with or without a leading separator.
//  - A name that starts with a separator is a host absolute path (/srv/bbs/x, \srv\bbs\x).
//  - Any other name is relative to the current directory.
//  - Each component is matched exactly first, then without regard to ASCII case (the first such
//    name in byte order when several differ only in case), because the framework upper-cases the
//    names it builds while files on disk are often lower case. A component that matches nothing
//    is kept as given, so a new file is created in the matched directory under the given name.
//    A name whose components all exist exactly is found by one look at the whole path; the
//    directory is listed only where the exact name is missing.
//
// Failures carry DOS error codes: 2 a missing file, 3 a missing directory (the parent is looked
// at to tell them apart), 5 a permission or lock conflict (EACCES, EPERM, EAGAIN, EROFS, EBUSY,
// ETXTBSY, EISDIR: DOS denies opening a directory; ELOOP, a refused link, below), 6 a bad
// descriptor, 4 too many open files, 31 (general failure) an I/O error, 21 (drive not ready) a
// mount whose file system daemon has gone (ENOTCONN, or ECONNABORTED for the first call after:
// nothing on it answers again within the call), else the host's errno number.
//
// A file opened for writing (open modes 1 and 2, create, open-or-create) is never reached through
// a symbolic link as its last component: the open is refused with error 5, so a link planted in a
// directory that others can write never turns a write into one on another file. Reading follows
// links, and so do directories on the way. A FIFO at a name is refused with 5 as well, for
// reading or writing, without waiting for another end.
//
// For tests, every call passes a fault seam: host_fs_inject makes the next calls of one kind fail
// with a chosen errno (or transfer fewer bytes) without reaching the operating system, and each
// kind of call is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla {

// What a host file call gave: a descriptor, count or position in `value` (-1 on failure) and
// the DOS error code in `error` (0 on success).
struct [[nodiscard]] host_fs_result {
  std::int64_t value = -1;
  int error = 0;
  bool ok() const { return error == 0; }
};

// DOS's "drive not ready": what every call on a mount whose file system daemon has gone gives.
inline constexpr int host_error_gone = 21;

// A resolved name: the host path, and how much of it exists.
struct host_path {
  std::string path;
  // 0 all found, 2 only the last component missing, 3 a directory missing, host_error_gone a
  // directory on the way on a mount that is gone
  int missing = 0;
};

// Resolves a DOS or host name to a host path (see the header comment).
host_path host_resolve_path(std::string_view name);

// While one lives (the door's start, which resolves the same few directories many times), each
// directory found without regard to case is remembered by the directory it was looked for in
// and the name asked for, and found again without listing that directory. What is remembered
// is forgotten whenever the door itself makes, removes or renames an entry or changes its
// current directory, and when the last one ends; with none alive nothing is remembered.
class host_name_memory {
 public:
  host_name_memory();
  ~host_name_memory();
  host_name_memory(const host_name_memory&) = delete;
  host_name_memory& operator=(const host_name_memory&) = delete;
};

// True for a host path: a name holding a `/` that does not start with a drive letter
// (/srv/bbs/node1, nodes/node1/PCBOARD.SYS). Such a name is the host's and is kept whole, in its
// own case, however long; a DOS name (a drive letter, backslashes, a bare name) keeps DOS's limits.
bool host_path_is_native(std::string_view name);

// The host directory a drive letter stands for, or empty when the drive is not mapped.
std::string host_drive_root(char letter);

// The DOS error code for a host errno after a call on `name` (2 or 3 for ENOENT by the parent).
int host_dos_error(int err, std::string_view name);

// Opens an existing file, shared: mode 0 read, 1 write, 2 read and write.
host_fs_result host_file_open(std::string_view name, int mode);

// Creates a file for reading and writing, cutting an existing one to 0 bytes (mode 0666 less
// the umask); a link at the name is refused, not followed.
host_fs_result host_file_create(std::string_view name);

// Opens a file for reading and writing, creating it empty when missing but never cutting it.
host_fs_result host_file_open_or_create(std::string_view name);

// Opens a file for appending (read and write, every write at the end of the file as the file
// system holds it at that moment, never at a size read earlier), creating it when `create` is
// set and it is missing. The end comes from the file system at write time, so writers on other
// machines sharing the file never overwrite each other however stale this machine's view is.
// A link at the name is refused, not followed, as for the other opens for writing.
host_fs_result host_file_open_append(std::string_view name, bool create);

// True when the open file lies on a file system that other machines may share and cache on
// their own (FUSE, NFS, SMB/CIFS, Ceph, AFS, 9P), where this machine's cached pages and size
// can be older than what another machine wrote.
bool host_file_is_networked(int fd);

// Before reading bytes [offset, offset + length) of a shared file (length 0: to the end): on a
// networked file system, drops this machine's cached pages of the range and (except on an
// append descriptor) makes the descriptor's later reads and writes direct, so that they reach
// the server even while other processes on this machine hold the file's pages mapped, read or
// rewrite them. Nothing on a local file system.
void host_file_refresh(int fd, std::int64_t offset, std::int64_t length);

// Before a lock on a shared file is released: on a networked file system, hands what was
// written to the server (a client that holds writes back would otherwise let the next machine
// read around them). Nothing on a local file system.
host_fs_result host_file_write_through(int fd);

// Reads up to n bytes (a count of 0 is the end of the file).
host_fs_result host_file_read(int fd, void* buffer, std::size_t n);

// Writes n bytes, continuing after partial writes. A full disk (ENOSPC, EDQUOT, EFBIG) gives
// the short count written so far without an error, as DOS does.
host_fs_result host_file_write(int fd, const void* buffer, std::size_t n);

// Moves the file position: whence 0 from the start, 1 from here, 2 from the end.
host_fs_result host_file_seek(int fd, std::int64_t offset, int whence);

// Closes a descriptor.
host_fs_result host_file_close(int fd);

// Cuts an open file (or lengthens it with zero bytes) to `size` bytes.
host_fs_result host_file_truncate(int fd, std::int64_t size);

// The size of an open file in bytes.
host_fs_result host_file_size(int fd);

// Deletes a file.
host_fs_result host_file_delete(std::string_view name);

// Renames a file; an existing target is replaced.
host_fs_result host_file_rename(std::string_view from, std::string_view to);

// True when a file or directory of that name exists. `*` and `?` in the last component match
// without regard to case, as DOS's find-first does ("*.*" matches every name).
bool host_file_exists(std::string_view name);

// Names the door's own directory (its configuration, lists, result files, error log). A file in
// it that belongs to neither the door's user nor the directory's owner, where users beyond the
// directory's owner may write the directory, was made there by another user: opening it for
// writing, creating it over it or replacing it is refused with error 5, as a link is, and it is
// never cut. An empty name, or one that is no directory, names none.
void host_fs_own_directory(std::string_view dir);

// True when a file of that name exists and users outside its owner and group may read it.
bool host_file_others_can_read(std::string_view name);

// The names in the pattern's directory that its last component matches as host_file_exists
// does, in byte order (names only, no directory).
std::vector<std::string> host_file_names(std::string_view pattern);

// The absolute path a DOS or host name comes to once drives are mapped and links followed;
// for a name that does not exist, its directory's real path joined with the name.
std::string host_real_path(std::string_view name);

// Takes the whole-file advisory lock, exclusive on a writable descriptor and shared on a
// read-only one, waiting up to timeout_ms while another holds it (error 5 then). The lock
// belongs to the open file: closing the descriptor releases it.
host_fs_result host_file_lock(int fd, int timeout_ms);

// Releases the lock taken with host_file_lock.
host_fs_result host_file_unlock(int fd);

// Which file an open descriptor is: its device and inode (an inode of 0 names none).
struct host_file_id {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool known() const { return ino != 0; }
  bool operator==(const host_file_id&) const = default;
};

// The identity of the file open on `fd`, or one that is not known when fstat fails.
host_file_id host_file_identity(int fd);

// The error of a replacement told which file to replace when the name now leads to another one
// (a link or another file put there since), or to something that is not a regular file. Not a
// DOS code: callers say why they wrote nothing instead of reporting a DOS error.
inline constexpr int host_error_other_file = 1001;

// A whole-file replacement under way (host_replace_begin): the descriptor the new contents are
// written to, the real file it replaces, the temporary file written (empty when the file is
// rewritten in place), and the target's directory, opened once, that every step works in.
struct host_replace {
  int fd = -1;
  std::string target;
  std::string temp;
  int dir_fd = -1;
};

// Starts replacing a file's contents. A symbolic link is written through: the file replaced is
// its target, so the link stays. The new contents go to a temporary file in the target's
// directory under a name of its own, created exclusively without following links (a planted
// link or file at any name is never opened), with the old file's mode and owner. Where that
// directory is not writable, or the old owner cannot be given to a new file, the existing file
// is opened to be rewritten in place instead. Fails with the DOS code when neither works.
//
// With `expected`, only that file is replaced: the name must still lead to it (same device and
// inode, a regular file, looked at in the directory the replacement then works in, without
// following a link at its last component), else nothing is written or made and the call fails
// with host_error_other_file. Should the name be swapped after the look, the rename replaces
// the name itself, never what a link put there leads to.
host_fs_result host_replace_begin(std::string_view name, host_replace& replace,
                                  const host_file_id* expected = nullptr);

// Finishes a replacement: the temporary file is flushed to disk and renamed over the target (a
// reader finds the old contents or the new, never a part); a file rewritten in place is cut at
// the end of what was written and flushed. The descriptors are closed either way.
host_fs_result host_replace_commit(host_replace& replace);

// Gives a replacement up: closes the descriptors and removes the temporary file, leaving the
// old file as it was (a file being rewritten in place keeps what was written).
void host_replace_abort(host_replace& replace);

// Replaces a file's contents with `bytes` through host_replace_begin (with `expected` as there)
// and host_replace_commit; a short write (a full disk) fails with ENOSPC's code and leaves the
// old file whole.
host_fs_result host_write_file_atomic(std::string_view name, std::string_view bytes,
                                      const host_file_id* expected = nullptr);

// The file-mode mask the door runs with unless the `umask` setting says otherwise: its user and
// group keep access to every file it makes, other users get none.
inline constexpr unsigned host_default_umask = 007;

// An octal mask (one to four octal digits, at most 0777), or nullopt for any other text.
std::optional<unsigned> host_parse_umask(std::string_view text);

// Sets the process's file-mode mask (the children it starts inherit it).
void host_set_umask(unsigned mask);

// The current directory as a host path.
std::string host_current_directory();

// Changes the current directory (resolved like any name).
host_fs_result host_change_directory(std::string_view name);

// Waits ms milliseconds in host_wait; when a watched descriptor is ready (so host_wait would
// return at once again) it sleeps the rest in short slices instead of spinning. On the test
// clock it returns at once, the clock moved on by ms.
void host_pause_ms(int ms);

// Kinds of call the fault seam can fail. `open_for_writing` is an open of an existing file
// that asks for writing (modes 1 and 2), as a file the door may only read refuses it; such an
// open counts as an `open` too.
enum class host_fs_call {
  open, create, read, write, seek, close, remove, rename, lock, truncate, open_for_writing,
  write_through, count_
};

// Test seam: the next `times` calls of `call` fail with `err` (an errno) without reaching the
// operating system.
void host_fs_inject(host_fs_call call, int err, int times = 1);

// Test seam: the next `times` reads or writes transfer at most `max_bytes` bytes.
void host_fs_inject_short(host_fs_call call, std::size_t max_bytes, int times = 1);

// How many calls of a kind were made since the last host_fs_reset (injected failures included).
int host_fs_calls(host_fs_call call);

// Clears injected faults and call counts.
void host_fs_reset();

}  // namespace vorla
