// SPDX-License-Identifier: MIT
// Mounts: which file system holds a directory, read from /proc/self/mountinfo, and whether it
// is a networked or FUSE file system whose client keeps file attributes (sizes, times) cached
// for a while, so that what another machine writes shows here late.
//
// Caching is judged by the mount's own options: NFS caches unless `noac` (or every ac* time 0),
// SMB/CIFS unless `actimeo=0` (or acregmax=0), a GlusterFS FUSE mount unless its client runs with
// `--attribute-timeout=0`. That option is not in mountinfo: the client tells its own command line
// through the mount itself (the file `.meta/cmdline` at the mount's root, which the client
// answers from memory), so no other process is looked at. A client that does not answer is
// taken at its default timeout, which caches. Other file systems are not judged.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla {

// A mount that caches attributes.
struct host_cached_mount {
  std::string mount_point;  // where it is mounted
  std::string fs_type;      // "fuse.glusterfs", "nfs4", "cifs", ...
  std::string setting;      // the option that keeps the cache on, e.g. "attribute-timeout=1"
  bool operator==(const host_cached_mount&) const = default;
};

// The caching mount that holds the host path `path` (a directory or a file), or nullopt when it
// lies on a mount that caches no attributes (or none is found).
std::optional<host_cached_mount> host_cached_mount_of(std::string_view path);

// The same for several paths at once, in their order, from one reading of the mount table.
std::vector<std::optional<host_cached_mount>> host_cached_mounts_of(
    const std::vector<std::string>& paths);

// What a GlusterFS mount's client says of itself (the text of `.meta/cmdline` under the mount
// point given), or nullopt when it says nothing.
using host_gluster_cmdline = std::function<std::optional<std::string>(const std::string&)>;

// The same from given texts, for tests: the contents of /proc/self/mountinfo, an absolute path
// without links, and how a GlusterFS client's command line is found.
std::optional<host_cached_mount> host_cached_mount_in(std::string_view mountinfo,
                                                      std::string_view path,
                                                      const host_gluster_cmdline& gluster_cmdline);

// The argument vector in a `.meta/cmdline` text ({ "Cmdlinestr": "ARGS" }, ARGS joined by
// blanks); empty when the text is not of that form.
std::vector<std::string> host_gluster_cmdline_args(std::string_view text);

}  // namespace vorla
