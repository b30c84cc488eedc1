// Mounts: which file system holds a directory, read from /proc/self/mountinfo, and whether it
// is a networked or FUSE file system whose client keeps file attributes (sizes, times) cached
// for a while, so that what another machine writes shows here late.
//
// Caching is judged by the mount's own options: NFS caches unless `noac` (or every ac* time 0),
// SMB/CIFS unless `actimeo=0` (or acregmax=0), a GlusterFS FUSE mount unless its client runs with
// `--attribute-timeout=0` (not in mountinfo: read from the glusterfs client's command line,
// whose last argument is the mount point). Other file systems are not judged.
#pragma once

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

// The same from given texts, for tests: the contents of /proc/self/mountinfo, an absolute path
// without links, and the argument vectors of the glusterfs clients that run.
std::optional<host_cached_mount> host_cached_mount_in(
    std::string_view mountinfo, std::string_view path,
    const std::vector<std::vector<std::string>>& gluster_clients);

}  // namespace vorla
