// SPDX-License-Identifier: MIT
#include "host/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdint>
#include <cstdlib>

namespace vorla {
namespace {

constexpr std::string_view glusterfs_default_timeout = "1";  // seconds, the client's default

// A mountinfo field with its octal escapes (\040 a blank, \011, \012, \134) undone.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const bool escape = field[i] == '\\' && i + 3 < field.size() &&
                        field.substr(i + 1, 3).find_first_not_of("01234567") == std::string_view::npos;
    if (!escape) {
      out += field[i];
      continue;
    }
    out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
    i += 3;
  }
  return out;
}

std::vector<std::string_view> split_on(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    const std::string_view part = text.substr(start, at == std::string_view::npos ? at : at - start);
    if (!part.empty()) parts.push_back(part);
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// True when `path` lies in the tree mounted at `mount`.
bool lies_under(std::string_view path, std::string_view mount) {
  if (mount == "/") return true;
  if (path.substr(0, mount.size()) != mount) return false;
  return path.size() == mount.size() || path[mount.size()] == '/';
}

// The value of "name=value" among comma-separated options; "" for a bare "name"; nullopt when
// the option is absent.
std::optional<std::string> option(std::string_view options, std::string_view name) {
  for (std::string_view o : split_on(options, ',')) {
    if (o == name) return std::string();
    if (o.size() > name.size() && o.substr(0, name.size()) == name && o[name.size()] == '=')
      return std::string(o.substr(name.size() + 1));
  }
  return std::nullopt;
}

// The value a glusterfs client was given for --NAME (as --NAME=V or --NAME V).
std::optional<std::string> client_option(const std::vector<std::string>& args, std::string_view name) {
  const std::string flag = "--" + std::string(name);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == flag && i + 1 < args.size()) return args[i + 1];
    if (args[i].rfind(flag + "=", 0) == 0) return args[i].substr(flag.size() + 1);
  }
  return std::nullopt;
}

bool is_zero(const std::optional<std::string>& v) {
  return v && !v->empty() && v->find_first_not_of("0.") == std::string::npos;
}

// The option keeping attribute caching on for this mount, or nullopt when it caches none.
std::optional<std::string> caching_setting(std::string_view type, std::string_view super_options,
                                           const std::string& mount_point,
                                           const host_gluster_cmdline& gluster_cmdline) {
  if (type == "nfs" || type == "nfs4") {
    if (option(super_options, "noac")) return std::nullopt;
    if (is_zero(option(super_options, "acregmin")) && is_zero(option(super_options, "acregmax")))
      return std::nullopt;
    return std::string("ac");
  }
  if (type == "cifs" || type == "smb3") {
    const auto actimeo = option(super_options, "actimeo");
    if (is_zero(actimeo) || is_zero(option(super_options, "acregmax"))) return std::nullopt;
    return "actimeo=" + actimeo.value_or("1");
  }
  if (type == "fuse.glusterfs") {
    const std::optional<std::string> text = gluster_cmdline ? gluster_cmdline(mount_point) : std::nullopt;
    const std::vector<std::string> args = text ? host_gluster_cmdline_args(*text) : std::vector<std::string>{};
    // The mount's client without an answer (or one that is not a glusterfs client's) caches.
    const auto timeout = args.empty() ? std::nullopt : client_option(args, "attribute-timeout");
    if (is_zero(timeout)) return std::nullopt;
    return "attribute-timeout=" + timeout.value_or(std::string(glusterfs_default_timeout));
  }
  return std::nullopt;
}

constexpr std::size_t gluster_cmdline_most = 64 * 1024;  // bytes of .meta/cmdline read at most

// The client's own account of its command line, read through the mount it serves.
std::optional<std::string> read_gluster_cmdline(const std::string& mount_point) {
  const std::string name = (mount_point == "/" ? std::string() : mount_point) + "/.meta/cmdline";
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text(gluster_cmdline_most, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  text.resize(used);
  return text;
}

}  // namespace

std::vector<std::string> host_gluster_cmdline_args(std::string_view text) {
  constexpr std::string_view key = "\"Cmdlinestr\":";
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t open = text.find('"', at + key.size());
  const std::size_t close = text.rfind('"');
  if (open == std::string_view::npos || close <= open) return {};
  std::vector<std::string> args;
  for (std::string_view a : split_on(text.substr(open + 1, close - open - 1), ' ')) args.emplace_back(a);
  return args;
}

std::optional<host_cached_mount> host_cached_mount_in(std::string_view mountinfo,
                                                      std::string_view path,
                                                      const host_gluster_cmdline& gluster_cmdline) {
  std::optional<host_cached_mount> best;
  std::size_t best_length = 0;
  bool best_caches = false;
  for (std::string_view line : split_on(mountinfo, '\n')) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::vector<std::string_view> head = split_on(line.substr(0, dash), ' ');
    const std::vector<std::string_view> tail = split_on(line.substr(dash + 3), ' ');
    if (head.size() < 5 || tail.size() < 2) continue;
    const std::string mount_point = unescape(head[4]);
    // The deepest mount holding the path wins; a later one at the same point covers an earlier.
    if (!lies_under(path, mount_point) || mount_point.size() < best_length) continue;
    best_length = mount_point.size();
    const std::string type(tail[0]);
    const std::string_view super_options = tail.size() >= 3 ? tail[2] : std::string_view{};
    const auto setting = caching_setting(type, super_options, mount_point, gluster_cmdline);
    best_caches = setting.has_value();
    if (best_caches) best = host_cached_mount{mount_point, type, *setting};
  }
  if (!best_caches) return std::nullopt;
  return best;
}

namespace {

// The text of /proc/self/mountinfo (empty when it cannot be read).
std::string read_mountinfo() {
  std::string text;
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// False when the file system holding `path` is known to be of none of the kinds judged (NFS,
// SMB/CIFS, FUSE, which GlusterFS's client is); true when it may be, or cannot be asked.
bool maybe_judged(const std::string& path) {
  struct statfs sf{};
  std::string where = path.empty() ? std::string(".") : path;
  // A file not made yet lies where its directory does.
  while (::statfs(where.c_str(), &sf) != 0) {
    const std::size_t slash = where.find_last_of('/');
    if ((errno != ENOENT && errno != ENOTDIR) || where == "/" || where == ".") return true;
    where = slash == std::string::npos ? "." : slash == 0 ? "/" : where.substr(0, slash);
  }
  constexpr std::uint32_t judged[] = {
      0x6969,      // NFS (nfs, nfs4)
      0xFF534D42,  // CIFS (cifs)
      0xFE534D42,  // SMB2 (smb3)
      0x65735546,  // FUSE (fuse.glusterfs)
  };
  const auto type = static_cast<std::uint32_t>(sf.f_type);
  return std::find(std::begin(judged), std::end(judged), type) != std::end(judged);
}

// The deepest part of a path that exists, without links; empty when none does.
std::string existing_real_part(std::string_view path) {
  std::string where(path);
  for (;;) {
    if (char* real = ::realpath(where.empty() ? "." : where.c_str(), nullptr)) {
      where = real;
      std::free(real);
      return where;
    }
    const std::size_t slash = where.find_last_of('/');
    if (where == "/" || where == ".") return {};
    where = slash == std::string::npos ? "." : slash == 0 ? "/" : where.substr(0, slash);
  }
}

}  // namespace

std::optional<host_cached_mount> host_cached_mount_of(std::string_view path) {
  return host_cached_mounts_of({std::string(path)}).front();
}

std::vector<std::optional<host_cached_mount>> host_cached_mounts_of(
    const std::vector<std::string>& paths) {
  std::vector<std::optional<host_cached_mount>> found(paths.size());
  // A path whose file system says it is of none of the judged kinds needs no mount table (the
  // kernel builds that text anew at every reading: most of the cost here).
  if (std::none_of(paths.begin(), paths.end(), maybe_judged)) return found;
  const std::string mountinfo = read_mountinfo();
  // Most machines have no mount of a kind that is judged: the paths need not be resolved then.
  constexpr std::string_view judged[] = {" - nfs ", " - nfs4 ", " - cifs ", " - smb3 ",
                                         " - fuse.glusterfs "};
  if (std::none_of(std::begin(judged), std::end(judged), [&](std::string_view type) {
        return mountinfo.find(type) != std::string::npos;
      })) {
    return found;
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string where = existing_real_part(paths[i]);
    if (!where.empty()) found[i] = host_cached_mount_in(mountinfo, where, read_gluster_cmdline);
  }
  return found;
}

}  // namespace vorla
