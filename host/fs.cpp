// SPDX-License-Identifier: MIT
#include "host/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

#include "host/clock.h"
#include "host/deadline.h"
#include "host/settings.h"
#include "host/wait.h"

namespace vorla {
namespace {

constexpr int lock_poll_ms = 20;   // between attempts while another open file holds a lock
constexpr int pause_slice_ms = 10;  // sleeps of host_pause_ms while a watched descriptor is ready

// An error and a transfer cap exclude each other: seam acts only on a nonzero `err`, seam_cap only
// when `err` is 0. Both count `times` down.
struct fs_fault {
  int err = 0;                            // errno to fail with, 0 for none
  int times = 0;                          // calls still to fail or cut
  std::optional<std::size_t> max_bytes;   // transfer cap of a short read or write
};

struct fs_state {
  std::array<fs_fault, static_cast<std::size_t>(host_fs_call::count_)> faults{};
  std::array<int, static_cast<std::size_t>(host_fs_call::count_)> calls{};
  unsigned temp_counter = 0;
  // Whether each descriptor opened here lies on a networked file system, learnt from the
  // device of the open's fstat (each device asked of fstatfs once), so that the shared-file
  // calls on a local disk cost no system call.
  std::map<int, bool> networked_fd;
  std::map<dev_t, bool> networked_dev;
  // The door's own directory (host_fs_own_directory): its device and inode, 0 for none.
  dev_t own_dev = 0;
  ino_t own_ino = 0;
  // While a host_name_memory lives (a start): the directories found without regard to case,
  // by the directory they were looked for in and the name asked for, so that each is listed
  // once. Emptied whenever the door itself makes, removes or renames an entry, or changes its
  // current directory (relative names are kept by the text of their path).
  int remembering = 0;
  std::map<std::string, std::string, std::less<>> found_directories;  // key: directory NUL name
  // And the names each directory listed then held, in byte order.
  std::map<std::string, std::vector<std::string>, std::less<>> listings;
};
fs_state fs;

fs_fault& fault_of(host_fs_call call) { return fs.faults[static_cast<std::size_t>(call)]; }

// Counts the call; an injected error returns its errno, else 0.
int seam(host_fs_call call) {
  ++fs.calls[static_cast<std::size_t>(call)];
  fs_fault& f = fault_of(call);
  // A fault without an errno is a transfer cap; its count is left for seam_cap, so one read or
  // write uses up one count, not two.
  if (f.times <= 0 || f.err == 0) return 0;
  --f.times;
  return f.err;
}

// An injected transfer cap for this call, else n.
std::size_t seam_cap(host_fs_call call, std::size_t n) {
  fs_fault& f = fault_of(call);
  if (f.times <= 0 || f.err != 0 || !f.max_bytes) return n;
  --f.times;
  return std::min(n, *f.max_bytes);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Only ASCII letters are folded, whatever the locale; bytes of UTF-8 characters must match
// exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// DOS wildcard match without regard to case: `?` one character, `*` any run.
bool wildcard_match(std::string_view pattern, std::string_view name) {
  // In DOS this pattern means every name; the matching below would demand a dot.
  if (pattern == "*.*") return true;
  // `star` is the place of the last `*` in the pattern and `mark` the place in the name where its
  // run ends. On a mismatch the run grows by one character and matching resumes after the star.
  // With "a*c" and "abcc" the star first takes "b", the pattern ends one character early, the star
  // then takes "bc" and the last "c" matches.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || ascii_lower(pattern[p]) == ascii_lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// An empty base stands for the current directory, so the component stays relative; a base that
// ends in a slash, such as the root, gets no second one.
std::string join(const std::string& base, std::string_view component) {
  if (base.empty()) return std::string(component);
  if (base.back() == '/') return base + std::string(component);
  return base + "/" + std::string(component);
}

// stat follows links, so a dangling link does not exist here; match_component can still find its
// name in the directory listing.
bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// False with errno set: the stat's error, or ENOTDIR for another kind of file.
bool is_directory(const std::string& path) {
  struct stat st{};
  if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

// Names in `dir` that satisfy `match`, in byte order.
template <typename Match>
std::vector<std::string> names_in(const std::string& dir, Match match) {
  std::vector<std::string> found;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  // A directory that cannot be opened looks the same as one without a match.
  if (d == nullptr) return found;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (match(name)) found.emplace_back(name);
  }
  ::closedir(d);
  // readdir gives no fixed order; sorting makes the choice in match_component repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

// The first name in `dir` that equals `component` without regard to case; a directory already
// listed in this start (see fs_state::listings) is not listed again.
std::optional<std::string> first_case_match(const std::string& dir, std::string_view component) {
  const auto same = [&](std::string_view name) { return same_ignoring_case(name, component); };
  if (fs.remembering == 0) {
    std::vector<std::string> found = names_in(dir, same);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
  }
  auto listing = fs.listings.find(dir);
  if (listing == fs.listings.end()) {
    listing = fs.listings.emplace(dir, names_in(dir, [](std::string_view) { return true; })).first;
  }
  const auto hit = std::find_if(listing->second.begin(), listing->second.end(), same);
  if (hit == listing->second.end()) return std::nullopt;
  return *hit;
}

// A component as it exists in a directory.
struct component_match {
  std::string name;
  bool listed = false;     // found by listing the directory, without regard to case
  bool directory = false;  // known to be a directory (from the look that found it)
};

// The component as it exists in `dir`: exactly, else without regard to case. `exact_missing`
// says a look has just found no entry of exactly that name.
std::optional<component_match> match_component(const std::string& dir, std::string_view component,
                                               bool exact_missing) {
  if (component == "." || component == "..") return component_match{std::string(component)};
  struct stat st{};
  if (!exact_missing && ::stat(join(dir, component).c_str(), &st) == 0) {
    return component_match{std::string(component), false, S_ISDIR(st.st_mode)};
  }
  std::optional<std::string> found = first_case_match(dir, component);
  if (!found) return std::nullopt;
  return component_match{std::move(*found), true, false};
}

// Forgets the directories remembered (see fs_state::found_directories): the door changed an
// entry, or where relative names start.
void forget_found_directories() {
  fs.found_directories.clear();
  fs.listings.clear();
}

// The key of a directory remembered: the directory looked in and the name asked for.
std::string found_key(std::string_view dir, std::string_view name) {
  std::string key(dir);
  key += '\0';
  key += name;
  return key;
}

// The path of `parts[i...]` joined onto `path`.
std::string joined(std::string path, const std::vector<std::string_view>& parts, std::size_t i) {
  for (; i < parts.size(); ++i) path = join(path, parts[i]);
  return path;
}

// Both separators count, and runs of them leave no empty parts: `\a//b\` gives "a" and "b". The
// parts are views into the caller's text.
std::vector<std::string_view> split(std::string_view rest) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_separator(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !is_separator(rest[j])) ++j;
    if (j > i) parts.push_back(rest.substr(i, j - i));
    i = j;
  }
  return parts;
}

// The base a name starts from, with the drive or leading separator taken off `rest`;
// nullopt for a drive that is not mapped.
std::optional<std::string> base_of(std::string_view name, std::string_view& rest) {
  rest = name;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    // There is no current directory per drive: `C:X` and `C:\X` both start at the drive's root,
    // since split drops the separator.
    rest = name.substr(2);
    std::string root = host_drive_root(name[0]);
    if (root.empty()) return std::nullopt;
    return root;
  }
  if (!name.empty() && is_separator(name.front())) return std::string("/");
  return std::string();
}

int map_errno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EAGAIN:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
    case EISDIR:
      return 5;
    case EBADF:
      return 6;
    case EMFILE:
    case ENFILE:
      return 4;
    case ENOTDIR:
      return 3;
    case EIO:  // its number is DOS's "access denied": shown and treated as DOS's general failure
      return 31;
    case ELOOP:  // a link where a file is written: refused, as DOS refuses what it may not touch
      return 5;
    case ENOTCONN:      // a FUSE mount whose daemon is gone: DOS's "drive not ready"
    case ECONNABORTED:  // (the first call after the daemon went gets this)
      return host_error_gone;
    default:
      return err;
  }
}

host_fs_result failure(int dos_error) { return host_fs_result{-1, dos_error}; }

host_fs_result success(std::int64_t value) { return host_fs_result{value, 0}; }

host_fs_result failure_on(int err, std::string_view name) {
  return failure(host_dos_error(err, name));
}

// Opens the resolved name; a directory is refused as DOS refuses it.
// The file system's own answer: fstatfs's type.
bool on_networked_fs(int fd) {
  struct statfs sf{};
  // A descriptor that cannot be asked counts as local, so host_file_refresh and
  // host_file_write_through do nothing for it.
  if (::fstatfs(fd, &sf) != 0) return false;
  // File systems whose clients cache pages and sizes that another machine's writes outdate.
  constexpr std::uint32_t networked[] = {
      0x65735546,  // FUSE (GlusterFS, sshfs, ...)
      NFS_SUPER_MAGIC,
      SMB_SUPER_MAGIC,
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      CEPH_SUPER_MAGIC,
      AFS_SUPER_MAGIC,
      V9FS_MAGIC,
  };
  // The width and sign of f_type differ between platforms; cut to 32 unsigned bits, numbers with
  // the top bit set, such as 0xFF534D42, still compare equal.
  const auto type = static_cast<std::uint32_t>(sf.f_type);
  return std::find(std::begin(networked), std::end(networked), type) != std::end(networked);
}

// The directory part of a resolved path ("." for a bare name).
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// True for a file `st` in the door's own directory `dir` that the door must not take as its
// own: it belongs to a user other than the door's and the directory's owner, in a directory
// users beyond its owner may write, so another user made it there beforehand.
bool planted_in_own_directory(const struct stat& st, const struct stat& dir) {
  if (st.st_uid == ::geteuid() || fs.own_ino == 0) return false;
  if (dir.st_dev != fs.own_dev || dir.st_ino != fs.own_ino) return false;
  return st.st_uid != dir.st_uid && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool planted_at(const std::string& path, const struct stat& st) {
  if (st.st_uid == ::geteuid() || fs.own_ino == 0) return false;
  struct stat dir{};
  return ::stat(parent_of(path).c_str(), &dir) == 0 && planted_in_own_directory(st, dir);
}

host_fs_result open_resolved(host_fs_call call, std::string_view name, int flags) {
  if (const int err = seam(call)) return failure_on(err, name);
  const host_path where = host_resolve_path(name);
  if (where.missing == 3 || where.missing == host_error_gone) return failure(where.missing);
  int fd;
  // Opened without waiting, so that a FIFO put at the name cannot hold the door in open();
  // a FIFO is then refused like a directory (its reads or writes would block the door for
  // good), and the descriptor made blocking again.
  // Cut only once the file is known to be one the door may take (below).
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const int open_flags = writing ? flags & ~O_TRUNC : flags;
  do {
    fd = ::open(where.path.c_str(), open_flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if ((flags & O_CREAT) != 0) {
    const int err = errno;
    forget_found_directories();  // the file may have been made
    errno = err;
  }
  if (fd < 0) return errno == ENXIO ? failure(5) : failure_on(errno, name);
  struct stat st{};
  const bool stated = ::fstat(fd, &st) == 0;
  if (stated && (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) ||
                 (writing && planted_at(where.path, st)))) {
    ::close(fd);
    return failure(5);
  }
  if (writing && (flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0 && S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd);
    return failure_on(err, name);
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  const auto known = fs.networked_dev.find(st.st_dev);
  fs.networked_fd[fd] = known != fs.networked_dev.end()
                            ? known->second
                            : (fs.networked_dev[st.st_dev] = on_networked_fs(fd));
  return success(fd);
}

// One attempt without waiting; `err` is set only when it fails. An open-file lock belongs to the
// open file and not to the process, so two opens within one process exclude each other too. The
// record must start zeroed, as the kernel demands a zero l_pid for these locks.
bool try_lock(int fd, bool exclusive, int& err) {
  struct flock fl{};
  fl.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // the whole file, however long it grows
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
  err = errno;
  if (err == EINVAL) {  // a kernel without open-file locks
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
    err = errno;
  }
  return false;
}

// A descriptor switched to direct transfers by host_file_refresh, on a file system that wants
// them aligned after all: switched back, so the transfer is made again the ordinary way. False
// when the descriptor made no direct transfers (the EINVAL is the call's own).
bool plain_again(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_DIRECT) == 0) return false;
  return ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0;
}

void sleep_ms(int ms) {
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000L};
  // nanosleep stores the time left in `ts`, so after a signal only the rest is slept.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

// Drive D, for example, is read from the setting drive_d. Only C has a default, the root; for the
// others an empty answer means not mapped.
std::string host_drive_root(char letter) {
  const char lower = ascii_lower(letter);
  const std::string setting = std::string("drive_") + lower;
  return host_setting_or(setting, lower == 'c' ? "/" : "");
}

host_path host_resolve_path(std::string_view name) {
  const host_deadline_guard guard("resolve", name);
  std::string_view rest;
  std::optional<std::string> base = base_of(name, rest);
  const std::vector<std::string_view> parts = split(rest);
  if (!base) {
    std::string path = std::string(1, static_cast<char>(ascii_lower(name[0]))) + ":";
    for (auto p : parts) path = join(path, p);
    return host_path{path, 3};
  }
  std::string path = *base;
  std::size_t i = 0;
  // Directories already found without regard to case in this start.
  for (; i < parts.size() && fs.remembering > 0; ++i) {
    const auto known = fs.found_directories.find(found_key(path, parts[i]));
    if (known == fs.found_directories.end()) break;
    path = join(path, known->second);
  }
  if (i == parts.size() && i > 0) return host_path{path, 0};
  // The rest as given: when it exists whole, each of its components matched exactly, which is
  // what the walk below would find, at one look instead of two a component.
  bool last_missing = false;  // the look found that only the last component is missing
  if (i < parts.size()) {
    const std::string whole = joined(path, parts, i);
    struct stat st{};
    if (::stat(whole.c_str(), &st) == 0) return host_path{whole, 0};
    last_missing = errno == ENOENT && i + 1 == parts.size();
  }
  // Component by component: each matched exactly, else without regard to case.
  bool known_directory = false;  // `path` was just seen to be a directory
  std::optional<std::pair<std::string, std::string>> listed;  // key and name of a listed match
  for (; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const bool directory = known_directory || is_directory(path);
    if (!directory && map_errno(errno) == host_error_gone) {  // no name on it resolves again
      return host_path{joined(path, parts, i), host_error_gone};
    }
    if (directory && listed && fs.remembering > 0) {
      fs.found_directories[std::move(listed->first)] = std::move(listed->second);
    }
    listed.reset();
    const std::optional<component_match> found =
        directory ? match_component(path, parts[i], last && last_missing) : std::nullopt;
    if (!found) {
      const int missing = (last && directory) ? 2 : 3;
      return host_path{joined(path, parts, i), missing};
    }
    if (found->listed) listed.emplace(found_key(path, parts[i]), found->name);
    path = join(path, found->name);
    known_directory = found->directory;
  }
  if (listed && fs.remembering > 0 && is_directory(path)) {
    fs.found_directories[std::move(listed->first)] = std::move(listed->second);
  }
  if (path.empty()) path = ".";
  return host_path{path, 0};
}

host_name_memory::host_name_memory() {
  if (fs.remembering++ == 0) forget_found_directories();
}

host_name_memory::~host_name_memory() {
  if (fs.remembering > 0 && --fs.remembering == 0) forget_found_directories();
}

bool host_path_is_native(std::string_view name) {
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return !drive && name.find('/') != std::string_view::npos;
}

int host_dos_error(int err, std::string_view name) {
  const host_deadline_guard guard("look-up", name);
  if (err == ENOENT) {
    const int missing = host_resolve_path(name).missing;
    return missing == 3 || missing == host_error_gone ? missing : 2;
  }
  return map_errno(err);
}

host_fs_result host_file_open(std::string_view name, int mode) {
  const host_deadline_guard guard("open", name);
  const int access = mode == 1 ? O_WRONLY | O_NOFOLLOW : mode == 2 ? O_RDWR | O_NOFOLLOW : O_RDONLY;
  if (access != O_RDONLY) {
    if (const int err = seam(host_fs_call::open_for_writing)) {
      (void)seam(host_fs_call::open);
      return failure_on(err, name);
    }
  }
  return open_resolved(host_fs_call::open, name, access);
}

host_fs_result host_file_create(std::string_view name) {
  const host_deadline_guard guard("create", name);
  return open_resolved(host_fs_call::create, name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW);
}

host_fs_result host_file_open_or_create(std::string_view name) {
  const host_deadline_guard guard("create", name);
  return open_resolved(host_fs_call::create, name, O_RDWR | O_CREAT | O_NOFOLLOW);
}

host_fs_result host_file_open_append(std::string_view name, bool create) {
  const host_deadline_guard guard("open", name);
  if (create) return open_resolved(host_fs_call::create, name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW);
  if (const int err = seam(host_fs_call::open_for_writing)) {
    (void)seam(host_fs_call::open);
    return failure_on(err, name);
  }
  return open_resolved(host_fs_call::open, name, O_RDWR | O_APPEND | O_NOFOLLOW);
}

bool host_file_is_networked(int fd) {
  const host_deadline_guard guard("statfs", {}, fd);
  const auto known = fs.networked_fd.find(fd);
  return known != fs.networked_fd.end() ? known->second : on_networked_fs(fd);
}

void host_file_refresh(int fd, std::int64_t offset, std::int64_t length) {
  const host_deadline_guard guard("refresh", {}, fd);
  if (!host_file_is_networked(fd)) return;
  // Only whole pages are dropped: the range is widened to whole pages (of up to 64 KiB) around
  // it, as a record rarely starts or ends on a page's edge.
  constexpr std::int64_t page = 65536;
  const std::int64_t start = std::max<std::int64_t>(offset, 0) / page * page;
  const std::int64_t span = length <= 0 ? 0 : (offset + length - start + page - 1) / page * page;
  (void)::posix_fadvise(fd, static_cast<off_t>(start), static_cast<off_t>(span),
                        POSIX_FADV_DONTNEED);
  // The drop leaves the pages that another process on this machine holds mapped, reads or
  // rewrites meanwhile, and the next read would be served from them. Direct reads go to the
  // server whatever this machine caches. An append descriptor keeps its ordinary writes.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & (O_APPEND | O_DIRECT)) == 0)
    (void)::fcntl(fd, F_SETFL, flags | O_DIRECT);
}

host_fs_result host_file_write_through(int fd) {
  const host_deadline_guard guard("sync", {}, fd);
  if (const int err = seam(host_fs_call::write_through)) return failure(map_errno(err));
  if (!host_file_is_networked(fd)) return success(0);
  int rc;
  do {
    rc = ::fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINVAL) return failure(map_errno(errno));
  return success(0);
}

host_fs_result host_file_read(int fd, void* buffer, std::size_t n) {
  const host_deadline_guard guard("read", {}, fd);
  if (const int err = seam(host_fs_call::read)) return failure(map_errno(err));
  n = seam_cap(host_fs_call::read, n);
  ssize_t got;
  do {
    got = ::read(fd, buffer, n);
  } while ((got < 0 && errno == EINTR) || (got < 0 && errno == EINVAL && plain_again(fd)));
  if (got < 0) return failure(map_errno(errno));
  return success(got);
}

host_fs_result host_file_write(int fd, const void* buffer, std::size_t n) {
  const host_deadline_guard guard("write", {}, fd);
  if (const int err = seam(host_fs_call::write)) return failure(map_errno(err));
  const std::size_t cap = seam_cap(host_fs_call::write, n);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < cap) {
    const ssize_t put = ::write(fd, bytes + done, cap - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && (errno == EINTR || (errno == EINVAL && plain_again(fd)))) continue;
    if (put == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
    if (done > 0) break;  // the bytes already written count; the next write reports the fault
    return failure(map_errno(errno));
  }
  return success(static_cast<std::int64_t>(done));
}

host_fs_result host_file_seek(int fd, std::int64_t offset, int whence) {
  const host_deadline_guard guard("seek", {}, fd);
  if (const int err = seam(host_fs_call::seek)) return failure(map_errno(err));
  const int how = whence == 2 ? SEEK_END : whence == 1 ? SEEK_CUR : SEEK_SET;
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), how);
  if (at < 0) return failure(map_errno(errno));
  return success(at);
}

host_fs_result host_file_close(int fd) {
  const host_deadline_guard guard("close", {}, fd);
  if (const int err = seam(host_fs_call::close)) return failure(map_errno(err));
  fs.networked_fd.erase(fd);
  // A close interrupted by a signal has still released the descriptor on Linux: never retry.
  if (::close(fd) != 0 && errno != EINTR) return failure(map_errno(errno));
  return success(0);
}

host_fs_result host_file_truncate(int fd, std::int64_t size) {
  const host_deadline_guard guard("truncate", {}, fd);
  if (const int err = seam(host_fs_call::truncate)) return failure(map_errno(err));
  int rc;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return failure(map_errno(errno));
  return success(0);
}

host_fs_result host_file_size(int fd) {
  const host_deadline_guard guard("stat", {}, fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return failure(map_errno(errno));
  return success(st.st_size);
}

host_fs_result host_file_delete(std::string_view name) {
  const host_deadline_guard guard("delete", name);
  if (const int err = seam(host_fs_call::remove)) return failure_on(err, name);
  const host_path where = host_resolve_path(name);
  if (where.missing != 0) return failure(where.missing);
  if (is_directory(where.path)) return failure(5);
  const int removed = ::unlink(where.path.c_str()) == 0 ? 0 : errno;
  forget_found_directories();
  if (removed != 0) return failure_on(removed, name);
  return success(0);
}

host_fs_result host_file_rename(std::string_view from, std::string_view to) {
  const host_deadline_guard guard("rename", from);
  if (const int err = seam(host_fs_call::rename)) return failure_on(err, from);
  const host_path source = host_resolve_path(from);
  if (source.missing != 0) return failure(source.missing);
  const host_path target = host_resolve_path(to);
  if (target.missing == 3 || target.missing == host_error_gone) return failure(target.missing);
  const int renamed = ::rename(source.path.c_str(), target.path.c_str()) == 0 ? 0 : errno;
  forget_found_directories();
  if (renamed != 0) return failure_on(renamed, from);
  return success(0);
}

bool host_file_exists(std::string_view name) {
  const host_deadline_guard guard("look-up", name);
  std::string_view rest;
  if (!base_of(name, rest)) return false;
  const std::size_t cut = rest.find_last_of("\\/");
  const std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
  if (last.find_first_of("*?") == std::string_view::npos) {
    return host_resolve_path(name).missing == 0;
  }
  const std::string_view dir_part = name.substr(0, name.size() - last.size());
  const host_path dir = dir_part.empty() ? host_path{".", 0} : host_resolve_path(dir_part);
  if (dir.missing != 0 || !is_directory(dir.path)) return false;
  return !names_in(dir.path, [&](std::string_view n) { return wildcard_match(last, n); }).empty();
}

std::vector<std::string> host_file_names(std::string_view pattern) {
  const host_deadline_guard guard("directory", pattern);
  std::string_view rest;
  if (!base_of(pattern, rest)) return {};
  const std::size_t cut = rest.find_last_of("\\/");
  const std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
  const std::string_view dir_part = pattern.substr(0, pattern.size() - last.size());
  const host_path dir = dir_part.empty() ? host_path{".", 0} : host_resolve_path(dir_part);
  if (dir.missing != 0 || !is_directory(dir.path)) return {};
  return names_in(dir.path, [&](std::string_view n) { return wildcard_match(last, n); });
}

host_fs_result host_file_lock(int fd, int timeout_ms) {
  if (const int err = seam(host_fs_call::lock)) return failure(map_errno(err));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return failure(map_errno(errno));
  const bool exclusive = (flags & O_ACCMODE) != O_RDONLY;
  const std::int64_t deadline = host_monotonic_ms() + std::max(timeout_ms, 0);
  for (;;) {
    int err = 0;
    bool locked;
    {  // each attempt is a file call; the pauses between them are not
      const host_deadline_guard guard("lock", {}, fd);
      locked = try_lock(fd, exclusive, err);
    }
    if (locked) return success(0);
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EACCES && err != EWOULDBLOCK) return failure(map_errno(err));
    const std::int64_t left = deadline - host_monotonic_ms();
    if (left <= 0) return failure(5);
    host_pause_ms(static_cast<int>(std::min<std::int64_t>(left, lock_poll_ms)));
  }
}

bool host_file_others_can_read(std::string_view name) {
  const host_deadline_guard guard("stat", name);
  const host_path where = host_resolve_path(name);
  struct stat st{};
  return where.missing == 0 && ::stat(where.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & S_IROTH) != 0;
}

host_fs_result host_file_unlock(int fd) {
  const host_deadline_guard guard("unlock", {}, fd);
  struct flock fl{};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINVAL || ::flock(fd, LOCK_UN) != 0) return failure(map_errno(errno));
  }
  return success(0);
}

namespace {

// A name for a temporary file beside `base`: hidden, with the process and a random part, so no
// other process can foresee it (an exclusive create never opens what is planted anyway).
std::string temp_name_for(const std::string& dir, const std::string& base) {
  std::uint32_t noise = 0;
  // Without waiting, as the kernel's random source may not be ready early after boot; the clock
  // then supplies the last part of the name.
  if (::getrandom(&noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
    noise = static_cast<std::uint32_t>(host_monotonic_ms()) * 2654435761u;
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, "%08x", noise);
  // For "data/" and "users.dat" this gives a name like "data/.users.dat.1234.1.0badf00d.tmp".
  return dir + "." + base + "." + std::to_string(::getpid()) + "." +
         std::to_string(++fs.temp_counter) + "." + tail + ".tmp";
}

// The absolute path without links of an existing file or directory, as realpath gives it, or
// nullopt. The kernel's own name for a descriptor opened on it (O_PATH: nothing is opened for
// reading, a FIFO does not wait) is one look however deep the path; realpath, which reads each
// component as a possible link, is the way where /proc is missing.
std::optional<std::string> real_path_of(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return std::nullopt;  // so would realpath
  if (fd >= 0) {
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    std::array<char, 4096> name{};
    const ssize_t n = ::readlink(self, name.data(), name.size());
    ::close(fd);
    const std::string_view got(name.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    // A file removed meanwhile is named "... (deleted)": realpath says it is gone.
    if (n > 0 && static_cast<std::size_t>(n) < name.size() && got.front() == '/' &&
        !got.ends_with(" (deleted)")) {
      return std::string(got);
    }
  }
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string out = real;
  std::free(real);
  return out;
}

// Where a name's symbolic links lead, followed one by one from the name (a dangling one to the
// name it points at); the name itself when it is no link.
std::string link_end(const std::string& path) {
  std::string at = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(at.c_str(), link.data(), link.size() - 1);
    if (n <= 0) break;
    std::string next(link.data(), static_cast<std::size_t>(n));
    if (next.front() != '/') {
      const std::size_t slash = at.find_last_of('/');
      next = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + next;
    }
    at = next;
  }
  return at;
}

// The real file a name stands for: a symbolic link followed to its end (a dangling one to the
// name it points at, so a new file appears where the link leads).
std::string real_target(const std::string& path) {
  if (std::optional<std::string> real = real_path_of(path)) return std::move(*real);
  return link_end(path);
}

// The last component of a path.
std::string base_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_file(const struct stat& st, const host_file_id& id) {
  return S_ISREG(st.st_mode) && st.st_dev == id.dev && st.st_ino == id.ino;
}

// Closes the replacement's directory.
void close_dir(host_replace& replace) {
  if (replace.dir_fd >= 0) ::close(replace.dir_fd);
  replace.dir_fd = -1;
}

// Opens the existing target to be rewritten in place (the fallback of an unwritable directory);
// with `expected`, only when what opens is that file.
host_fs_result begin_in_place(std::string_view name, host_replace& replace,
                              const host_file_id* expected) {
  if (const int err = seam(host_fs_call::open)) {
    close_dir(replace);
    return failure_on(err, name);
  }
  const std::string base = base_of(replace.target);
  int fd;
  do {
    fd = ::openat(replace.dir_fd, base.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    close_dir(replace);
    if (expected && err == ELOOP) return failure(host_error_other_file);
    return failure_on(err, name);
  }
  struct stat st{};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode) || (expected && !is_file(st, *expected))) {
    ::close(fd);
    close_dir(replace);
    return failure(stated && expected ? host_error_other_file : 5);
  }
  replace.fd = fd;
  replace.temp.clear();
  return success(fd);
}

}  // namespace

void host_fs_own_directory(std::string_view dir) {
  const host_deadline_guard guard("stat", dir);
  struct stat st{};
  const host_path where = host_resolve_path(dir);
  const bool found = !dir.empty() && ::stat(where.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  fs.own_dev = found ? st.st_dev : 0;
  fs.own_ino = found ? st.st_ino : 0;
}

host_file_id host_file_identity(int fd) {
  const host_deadline_guard guard("stat", {}, fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

host_fs_result host_replace_begin(std::string_view name, host_replace& replace,
                                  const host_file_id* expected) {
  const host_deadline_guard guard("create", name);
  replace = host_replace{};
  if (const int err = seam(host_fs_call::create)) return failure_on(err, name);
  const host_path where = host_resolve_path(name);
  if (where.missing == 3 || where.missing == host_error_gone) return failure(where.missing);
  replace.target = real_target(where.path);
  const std::size_t slash = replace.target.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? std::string() : replace.target.substr(0, slash + 1);
  const std::string base = base_of(replace.target);
  // Every later step works in this directory: one on the way swapped for a link afterwards
  // changes nothing.
  replace.dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (replace.dir_fd < 0) return failure_on(errno, name);
  struct stat old{};
  const int look = expected ? AT_SYMLINK_NOFOLLOW : 0;
  const bool had_file = ::fstatat(replace.dir_fd, base.c_str(), &old, look) == 0;
  if (expected && (!had_file || !is_file(old, *expected))) {
    close_dir(replace);
    return failure(host_error_other_file);
  }
  struct stat dir_st{};
  const bool planted = had_file && fs.own_ino != 0 && ::fstat(replace.dir_fd, &dir_st) == 0 &&
                       planted_in_own_directory(old, dir_st);
  if (had_file && (S_ISDIR(old.st_mode) || planted)) {
    close_dir(replace);
    return failure(5);
  }

  int fd = -1;
  int err = 0;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    replace.temp = temp_name_for(dir, base);
    // 0600 until the old mode is set: the contents are never readable by more than they were.
    fd = ::openat(replace.dir_fd, base_of(replace.temp).c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  had_file ? 0600 : 0666);
    err = fd < 0 ? errno : 0;
    if (fd < 0 && err != EEXIST && err != EINTR) break;
  }
  forget_found_directories();  // a temporary file was made
  if (fd < 0) {
    replace.temp.clear();
    const bool unwritable_dir = err == EACCES || err == EPERM || err == EROFS || err == ENAMETOOLONG;
    if (had_file && unwritable_dir) return begin_in_place(name, replace, expected);
    close_dir(replace);
    return err == EEXIST ? failure(5) : failure_on(err, name);
  }
  if (had_file) {
    struct stat now{};
    bool kept = ::fchmod(fd, old.st_mode & 07777) == 0 && ::fstat(fd, &now) == 0;
    if (kept && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
      kept = ::fchown(fd, old.st_uid, old.st_gid) == 0;
    }
    if (!kept) {  // a new file would change who may read the old one's bytes: rewrite it instead
      ::close(fd);
      ::unlinkat(replace.dir_fd, base_of(replace.temp).c_str(), 0);
      replace.temp.clear();
      return begin_in_place(name, replace, expected);
    }
  }
  replace.fd = fd;
  return success(fd);
}

host_fs_result host_replace_commit(host_replace& replace) {
  const host_deadline_guard guard("replace", replace.target);
  const int fd = replace.fd;
  replace.fd = -1;
  if (fd < 0) {
    close_dir(replace);
    return failure(6);
  }
  host_fs_result outcome = success(0);
  if (replace.temp.empty()) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(fd, end) != 0) outcome = failure(map_errno(errno));
  }
  if (outcome.ok() && ::fsync(fd) != 0 && errno != EINVAL) outcome = failure(map_errno(errno));
  ::close(fd);
  if (replace.temp.empty()) {
    close_dir(replace);
    return outcome;
  }
  const std::string temp = base_of(replace.temp);
  if (outcome.ok()) {
    if (const int err = seam(host_fs_call::rename)) {
      outcome = failure(map_errno(err));
    } else if (::renameat(replace.dir_fd, temp.c_str(), replace.dir_fd,
                          base_of(replace.target).c_str()) != 0) {
      outcome = failure(map_errno(errno));
    }
  }
  if (outcome.ok()) {
    (void)::fsync(replace.dir_fd);
  } else {
    ::unlinkat(replace.dir_fd, temp.c_str(), 0);
  }
  forget_found_directories();  // the temporary file took the target's name, or is gone
  replace.temp.clear();
  close_dir(replace);
  return outcome;
}

void host_replace_abort(host_replace& replace) {
  const host_deadline_guard guard("replace", replace.target);
  if (replace.fd >= 0) ::close(replace.fd);
  replace.fd = -1;
  if (!replace.temp.empty() && replace.dir_fd >= 0) {
    ::unlinkat(replace.dir_fd, base_of(replace.temp).c_str(), 0);
    forget_found_directories();
  }
  replace.temp.clear();
  close_dir(replace);
}

host_fs_result host_write_file_atomic(std::string_view name, std::string_view bytes,
                                      const host_file_id* expected) {
  const host_deadline_guard guard("replace", name);
  host_replace replace;
  const host_fs_result begun = host_replace_begin(name, replace, expected);
  if (!begun.ok()) return begun;
  const host_fs_result put = host_file_write(replace.fd, bytes.data(), bytes.size());
  if (!put.ok() || put.value != static_cast<std::int64_t>(bytes.size())) {
    host_replace_abort(replace);
    return put.ok() ? failure(map_errno(ENOSPC)) : put;
  }
  const host_fs_result done = host_replace_commit(replace);
  if (!done.ok()) return done;
  return success(static_cast<std::int64_t>(bytes.size()));
}

std::optional<unsigned> host_parse_umask(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned mask = 0;
  for (const char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    // Read as octal: "022" gives 2 * 8 + 2 = 18. Four digits allow a leading zero; "1000" is 512
    // and is refused below as above 0777.
    mask = mask * 8 + static_cast<unsigned>(c - '0');
  }
  if (mask > 0777) return std::nullopt;
  return mask;
}

void host_set_umask(unsigned mask) { ::umask(static_cast<mode_t>(mask & 0777)); }

std::string host_current_directory() {
  const host_deadline_guard guard("getcwd");
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

host_fs_result host_change_directory(std::string_view name) {
  const host_deadline_guard guard("chdir", name);
  const host_path where = host_resolve_path(name);
  if (where.missing != 0) return failure(where.missing == host_error_gone ? host_error_gone : 3);
  const int changed = ::chdir(where.path.c_str()) == 0 ? 0 : errno;
  forget_found_directories();  // relative names are remembered by their text
  if (changed != 0) return failure_on(changed, name);
  return success(0);
}

void host_pause_ms(int ms) {
  if (ms <= 0) return;
  const std::int64_t end = host_monotonic_ms() + ms;
  for (;;) {
    const std::int64_t left = end - host_monotonic_ms();
    if (left <= 0) return;
    if (host_wait(static_cast<int>(left))) {
      if (host_clock_is_test()) {
        // With the test clock no real time needs to pass: the remainder is added to the clock at
        // once.
        host_clock_advance_ms(left);
        return;
      }
      // host_wait can return true before the time is up and might do so again at once; a short
      // sleep keeps the loop from spinning.
      sleep_ms(static_cast<int>(std::min<std::int64_t>(left, pause_slice_ms)));
    }
  }
}

void host_fs_inject(host_fs_call call, int err, int times) {
  // Each call has one slot, so a new fault replaces the earlier one, a transfer cap included.
  fault_of(call) = fs_fault{err, times, std::nullopt};
}

void host_fs_inject_short(host_fs_call call, std::size_t max_bytes, int times) {
  // `err` must be 0 for seam_cap to apply. With max_bytes 3 and times 1, a write of 10 bytes
  // reports 3 and the next one is whole.
  fault_of(call) = fs_fault{0, times, max_bytes};
}

int host_fs_calls(host_fs_call call) { return fs.calls[static_cast<std::size_t>(call)]; }

void host_fs_reset() {
  // The counter outlives the reset, so temporary names made before and after it in one process
  // still differ.
  const unsigned counter = fs.temp_counter;
  fs = fs_state{};
  fs.temp_counter = counter;
}

std::string host_real_path(std::string_view name) {
  const host_deadline_guard guard("resolve", name);
  const host_path resolved = host_resolve_path(name);
  const std::string at = resolved.path.empty() ? std::string(".") : resolved.path;
  if (std::optional<std::string> real = real_path_of(at)) return std::move(*real);
  std::string path = link_end(at);
  if (!path.empty() && path.front() == '/' && exists(path)) return path;
  // A file not made yet: its directory's real path and its own name.
  const std::size_t cut = path.find_last_of('/');
  const std::string dir = cut == std::string::npos ? std::string(".")
                          : cut == 0                ? std::string("/")
                                                    : path.substr(0, cut);
  const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  const std::optional<std::string> real = real_path_of(dir);
  if (!real) return path;
  return join(*real, base);
}

}  // namespace vorla
