// SPDX-License-Identifier: MIT
#include "host/mounts.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorla {
namespace {

constexpr std::string_view mountinfo =
    "22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "40 22 0:44 / /srv/bbs rw,relatime - fuse.glusterfs host:/bbs rw,user_id=0,group_id=0,default_permissions,allow_other,max_read=131072\n"
    "41 22 0:45 / /srv/tuned rw,relatime - fuse.glusterfs host:/bbs rw,user_id=0,group_id=0\n"
    "42 40 254:1 / /srv/bbs/local rw - ext4 /dev/vdb rw\n"
    "43 22 0:50 / /nfs/ac rw - nfs4 host:/x rw,vers=4.2,rsize=1048576,hard,proto=tcp\n"
    "44 22 0:51 / /nfs/noac rw - nfs4 host:/x rw,sync,vers=4.2,noac,hard\n"
    "45 22 0:52 / /nfs/zero rw - nfs host:/x rw,acregmin=0,acregmax=0,acdirmin=0,acdirmax=0\n"
    "46 22 0:53 / /smb/default rw - cifs //h/s rw,vers=3.1.1,cache=strict,actimeo=1\n"
    "47 22 0:54 / /smb/off rw - cifs //h/s rw,vers=3.1.1,cache=strict,actimeo=0\n"
    "48 22 0:55 / /with\\040blank rw - nfs4 host:/y rw,vers=4.2\n"
    "49 22 0:56 / /sshfs rw - fuse.sshfs u@h: rw\n";

// What each GlusterFS mount's client answers at `.meta/cmdline`; every mount point asked is noted.
struct gluster_answers {
  std::map<std::string, std::string> texts;
  std::vector<std::string> asked;
  host_gluster_cmdline reader() {
    return [this](const std::string& mount_point) -> std::optional<std::string> {
      asked.push_back(mount_point);
      const auto it = texts.find(mount_point);
      if (it == texts.end()) return std::nullopt;
      return it->second;
    };
  }
};

gluster_answers clients() {
  return {{{"/srv/bbs",
            "{ \n  \"Cmdlinestr\": \"/usr/sbin/glusterfs --process-name fuse --volfile-server=host "
            "--volfile-id=/bbs /srv/bbs\"\n}"},
           {"/srv/tuned",
            "{ \n  \"Cmdlinestr\": \"/usr/sbin/glusterfs --attribute-timeout=0 --entry-timeout 0 "
            "--volfile-id=bbs /srv/tuned\"\n}"}},
          {}};
}

TEST(Mounts, AttributeCachingByFileSystemAndOptions) {
  struct mount_case {
    const char* path;
    std::optional<host_cached_mount> want;
  };
  const mount_case cases[] = {
      {"/home/sysop", std::nullopt},  // a local disk
      {"/srv/bbs/pcb/USERS", host_cached_mount{"/srv/bbs", "fuse.glusterfs", "attribute-timeout=1"}},
      {"/srv/bbs", host_cached_mount{"/srv/bbs", "fuse.glusterfs", "attribute-timeout=1"}},
      {"/srv/bbsx/pcb", std::nullopt},  // a sibling sharing the prefix is not under it
      {"/srv/tuned/pcb", std::nullopt},  // its client runs with the timeout 0
      {"/srv/bbs/local/node1", std::nullopt},  // a local disk mounted inside the volume
      {"/nfs/ac/pcb", host_cached_mount{"/nfs/ac", "nfs4", "ac"}},
      {"/nfs/noac/pcb", std::nullopt},
      {"/nfs/zero/pcb", std::nullopt},
      {"/smb/default/pcb", host_cached_mount{"/smb/default", "cifs", "actimeo=1"}},
      {"/smb/off/pcb", std::nullopt},
      {"/with blank/pcb", host_cached_mount{"/with blank", "nfs4", "ac"}},
      {"/sshfs/pcb", std::nullopt},  // other FUSE file systems are not judged
  };
  gluster_answers answers = clients();
  for (const auto& c : cases) {
    EXPECT_EQ(host_cached_mount_in(mountinfo, c.path, answers.reader()), c.want) << c.path;
  }
  // A GlusterFS mount whose client does not answer (or answers nonsense) is taken at the
  // client's default.
  gluster_answers silent;
  EXPECT_EQ(host_cached_mount_in(mountinfo, "/srv/tuned/pcb", silent.reader()),
            (host_cached_mount{"/srv/tuned", "fuse.glusterfs", "attribute-timeout=1"}));
  silent.texts["/srv/tuned"] = "--attribute-timeout=0";
  EXPECT_EQ(host_cached_mount_in(mountinfo, "/srv/tuned/pcb", silent.reader()),
            (host_cached_mount{"/srv/tuned", "fuse.glusterfs", "attribute-timeout=1"}));
  EXPECT_EQ(host_cached_mount_in(mountinfo, "/srv/tuned/pcb", nullptr),
            (host_cached_mount{"/srv/tuned", "fuse.glusterfs", "attribute-timeout=1"}));
}

TEST(Mounts, OnlyTheGlusterMountHoldingThePathIsAsked) {
  // Its own client is asked through the mount; nothing else (no other process) is consulted.
  gluster_answers answers = clients();
  (void)host_cached_mount_in(mountinfo, "/srv/tuned/pcb", answers.reader());
  EXPECT_EQ(answers.asked, std::vector<std::string>{"/srv/tuned"});
  answers.asked.clear();
  (void)host_cached_mount_in(mountinfo, "/home/sysop", answers.reader());
  (void)host_cached_mount_in(mountinfo, "/nfs/ac/pcb", answers.reader());
  EXPECT_EQ(answers.asked, std::vector<std::string>{});
}

TEST(Mounts, TheClientsCommandLineIsReadFromItsMetaText) {
  EXPECT_EQ(host_gluster_cmdline_args("{ \n  \"Cmdlinestr\": \"/usr/sbin/glusterfs --attribute-timeout=0 /m\"\n}"),
            (std::vector<std::string>{"/usr/sbin/glusterfs", "--attribute-timeout=0", "/m"}));
  for (const std::string_view bad : {"", "{}", "\"Cmdlinestr\":", "\"Cmdlinestr\": \"", "glusterfs /m"}) {
    EXPECT_EQ(host_gluster_cmdline_args(bad), std::vector<std::string>{}) << bad;
  }
}

TEST(Mounts, MalformedLinesAreSkipped) {
  gluster_answers answers = clients();
  EXPECT_EQ(host_cached_mount_in("garbage\n1 2 3\n - \n\n", "/x", answers.reader()), std::nullopt);
  EXPECT_EQ(host_cached_mount_in("", "/x", answers.reader()), std::nullopt);
}

TEST(Mounts, ThisProcessMountsAreRead) {
  // The build tree lies on whatever this machine has; a missing path's existing parent is used.
  EXPECT_NO_FATAL_FAILURE((void)host_cached_mount_of("/no/such/dir/at/all"));
  EXPECT_EQ(host_cached_mount_of("/proc/self"), std::nullopt);
  // Several paths from one reading: an answer for each, in their order.
  const auto each = host_cached_mounts_of({"/proc/self", "/no/such/dir", "/proc"});
  ASSERT_EQ(each.size(), 3u);
  EXPECT_EQ(each[0], std::nullopt);
  EXPECT_EQ(each[2], std::nullopt);
}

}  // namespace
}  // namespace vorla
