// SPDX-License-Identifier: MIT
#include "host/privilege.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vorla {

namespace {

// Reports who owns a path and lets a root process become a directory's owner for good.
// host_become_owner_of stats the directory, names its owner, then gives up supplementary groups,
// group and user in that order; the other functions only look. name_of falls back to the decimal
// uid when no passwd entry is found, so callers get a printable name either way.
std::string name_of(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_name != nullptr)
    return found->pw_name;
  return std::to_string(uid);
}

}  // namespace

host_owner_switch host_become_owner_of(std::string_view dir) {
  host_owner_switch out;
  struct stat st{};
  // An empty name means the current directory; the copy also supplies the terminating NUL that
  // stat needs.
  const std::string path(dir.empty() ? std::string_view(".") : dir);
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    out.result = host_owner_switch::outcome::no_directory;
    out.error = errno;
    return out;
  }
  out.user = name_of(st.st_uid);
  out.named = out.user != std::to_string(st.st_uid);
  out.uid = st.st_uid;
  out.gid = st.st_gid;
  // The owner fields are already filled here, so an `unchanged` result still tells whose directory
  // it is.
  if (::geteuid() != 0 || st.st_uid == 0) return out;

  // Reads errno, so it must run straight after the call that failed.
  auto fail = [&]() {
    out.result = host_owner_switch::outcome::failed;
    out.error = errno;
    return out;
  };
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The directory's group serves only when the uid has no passwd entry: with directory group 100
  // and passwd group 1000, 1000 is taken.
  gid_t gid = st.st_gid;
  if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    gid = found->pw_gid;
    out.gid = gid;
    if (::initgroups(found->pw_name, gid) != 0) return fail();
  } else if (::setgroups(0, nullptr) != 0) {
    return fail();
  }
  // Groups go before the user: once the uid is no longer root, the process may not change them.
  if (::setresgid(gid, gid, gid) != 0) return fail();
  if (::setresuid(st.st_uid, st.st_uid, st.st_uid) != 0) return fail();
  // Root must be gone for good: a switch that could be undone has not happened.
  if (::setuid(0) == 0 || ::geteuid() != st.st_uid || ::getegid() != gid) {
    // A setuid(0) that succeeds sets no errno, so one is supplied for fail() to report.
    errno = EPERM;
    return fail();
  }
  out.result = host_owner_switch::outcome::switched;
  return out;
}

std::optional<unsigned> host_directory_owner(std::string_view dir) {
  struct stat st{};
  const std::string path(dir.empty() ? std::string_view(".") : dir);
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<unsigned>(st.st_uid);
}

bool host_is_root() { return ::geteuid() == 0; }

std::string host_user_name() { return name_of(::geteuid()); }

host_name_status host_name_status_of(std::string_view name) {
  host_name_status out;
  const host_path where = host_resolve_path(name);
  // Such a name is reported as not existing, without a look at the disk.
  if (where.missing != 0) return out;
  struct stat st{};
  if (::lstat(where.path.c_str(), &st) != 0) return out;
  out.exists = true;
  out.link = S_ISLNK(st.st_mode);
  out.regular = S_ISREG(st.st_mode);
  out.own = st.st_uid == ::geteuid();
  out.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return out;
}

}  // namespace vorla
