// SPDX-License-Identifier: MIT
#include "host/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "host/clock.h"
#include "host/settings.h"
#include "tests/unit/fixture.h"

namespace vorla {
namespace {

namespace fsys = std::filesystem;

using test::slurp;
using test::spit;

// A drive C: of its own holding PCB\Main\users, PCB\GEN\DATA.TXT and two names that differ only
// in case.
class HostFs : public ::testing::Test {
 protected:
  // The resets come first: clearing the settings after drive_c is set would lose the mapping that
  // the tests' C: names depend on.
  void SetUp() override {
    host_settings_reset();
    host_fs_reset();
    host_clock_use_real();
    fsys::create_directories(root / "pcb" / "Main");
    fsys::create_directories(root / "pcb" / "GEN");
    fsys::create_directories(root / "pcb" / "DUP");
    fsys::create_directories(root / "pcb" / "Dup");
    spit(root / "pcb" / "Main" / "users", "user records");
    spit(root / "pcb" / "GEN" / "DATA.TXT", "data");
    host_settings_set("drive_c", root.string());
    cwd = fsys::current_path();
  }
  void TearDown() override {
    // The working directory belongs to the process, so a test that changes it would otherwise move
    // the starting point of the next one.
    fsys::current_path(cwd);
    host_settings_reset();
    host_fs_reset();
    host_clock_use_real();
  }
  std::string at(const std::string& rel) const { return (root / rel).string(); }

  test::test_dir scratch{"fs", false};  // drive C:
  // Must stay declared after scratch, because members are initialised in declaration order and
  // this one copies scratch's path.
  const fsys::path root = scratch.path;
  fsys::path cwd;
};

TEST_F(HostFs, ResolvesDosAndHostFormsWithoutRegardToCase) {
  struct resolve_case {
    const char* label;
    std::string name;
    std::string path;  // relative to the drive's directory
    int missing;
  };
  const std::string host_abs = at("pcb/Main/users");
  const resolve_case cases[] = {
      {"backslashes, upper case", "C:\\PCB\\MAIN\\USERS", "pcb/Main/users", 0},
      {"forward slashes", "C:/PCB/MAIN/USERS", "pcb/Main/users", 0},
      {"lower-case drive and names", "c:\\pcb\\main\\users", "pcb/Main/users", 0},
      {"doubled separators", "C:\\\\PCB\\\\GEN\\\\data.txt", "pcb/GEN/DATA.TXT", 0},
      {"drive without a leading separator", "C:PCB\\GEN\\DATA.TXT", "pcb/GEN/DATA.TXT", 0},
      {"a directory with a trailing separator", "C:\\PCB\\MAIN\\", "pcb/Main", 0},
      {"exact match wins", "C:\\PCB\\Dup", "pcb/Dup", 0},
      {"several case matches: first in byte order", "C:\\PCB\\dup", "pcb/DUP", 0},
      {"new file in a matched directory", "C:\\PCB\\MAIN\\NEW.TXT", "pcb/Main/NEW.TXT", 2},
      {"missing directory", "C:\\PCB\\NOPE\\NEW.TXT", "pcb/NOPE/NEW.TXT", 3},
      {"a file taken for a directory", "C:\\PCB\\MAIN\\USERS\\X", "pcb/Main/users/X", 3},
      {"exact names with a step up", "C:\\pcb\\GEN\\..\\Main\\users", "pcb/GEN/../Main/users", 0},
      {"a step up from a file", "C:\\pcb\\Main\\users\\..\\users", "pcb/Main/users/../users", 3},
  };
  for (const auto& c : cases) {
    const host_path got = host_resolve_path(c.name);
    EXPECT_EQ(got.path, at(c.path)) << c.label;
    EXPECT_EQ(got.missing, c.missing) << c.label;
  }
  const host_path abs = host_resolve_path(host_abs);
  EXPECT_EQ(abs.path, host_abs);
  EXPECT_EQ(abs.missing, 0);
}

// A link whose target is missing is still an entry of that name: found as it is, in any case.
TEST_F(HostFs, ADanglingLinkIsFoundByItsName) {
  fsys::create_symlink(root / "nowhere", root / "pcb" / "Main" / "old");
  for (const char* name : {"C:\\PCB\\MAIN\\old", "C:\\PCB\\MAIN\\OLD", "C:\\pcb\\Main\\OLD"}) {
    const host_path got = host_resolve_path(name);
    EXPECT_EQ(got.path, at("pcb/Main/old")) << name;
    EXPECT_EQ(got.missing, 0) << name;
  }
}

// While a start lasts (a host_name_memory), a directory found without regard to case is found
// again without looking: a directory another program makes meanwhile is not seen until the door
// itself changes an entry, and once the start is over every name is looked up afresh.
TEST_F(HostFs, DirectoriesFoundByCaseAreRememberedOnlyForTheStartAndUntilTheDoorChangesAnEntry) {
  const std::string name = "C:\\PCB\\gen\\DATA.TXT";
  {
    const host_name_memory start;
    EXPECT_EQ(host_resolve_path(name).path, at("pcb/GEN/DATA.TXT"));
    fsys::create_directory(root / "pcb" / "gen");  // the exact name, made behind the door's back
    EXPECT_EQ(host_resolve_path(name).path, at("pcb/GEN/DATA.TXT"));
    EXPECT_EQ(host_resolve_path("C:\\PCB\\gen").path, at("pcb/GEN"));
    const host_fs_result made = host_file_create("C:\\PCB\\MAIN\\NEW.TXT");
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(host_file_close(static_cast<int>(made.value)).ok());
    const host_path after = host_resolve_path(name);
    EXPECT_EQ(after.path, at("pcb/gen/DATA.TXT"));
    EXPECT_EQ(after.missing, 2);
    fsys::remove(root / "pcb" / "gen");
    ASSERT_TRUE(host_file_delete("C:\\PCB\\MAIN\\NEW.TXT").ok());
    EXPECT_EQ(host_resolve_path(name).path, at("pcb/GEN/DATA.TXT"));
  }
  fsys::create_directory(root / "pcb" / "gen");
  EXPECT_EQ(host_resolve_path(name).path, at("pcb/gen/DATA.TXT"));
  fsys::remove(root / "pcb" / "gen");
  EXPECT_EQ(host_resolve_path(name).path, at("pcb/GEN/DATA.TXT"));
  // What a listing found (a name missing in any case) holds until the door makes, renames or
  // removes an entry, whichever way.
  {
    const host_name_memory start;
    const char* later = "C:\\PCB\\GEN\\later.txt";
    EXPECT_EQ(host_resolve_path(later).missing, 2);
    ASSERT_TRUE(host_write_file_atomic("C:\\PCB\\GEN\\LATER.TXT", "x").ok());
    EXPECT_EQ(host_resolve_path(later).path, at("pcb/GEN/LATER.TXT"));
    EXPECT_EQ(host_resolve_path(later).missing, 0);
    EXPECT_EQ(host_resolve_path("C:\\PCB\\GEN\\moved.txt").missing, 2);
    ASSERT_TRUE(host_file_rename(later, "C:\\PCB\\GEN\\MOVED.TXT").ok());
    EXPECT_EQ(host_resolve_path(later).missing, 2);
    EXPECT_EQ(host_resolve_path("C:\\PCB\\GEN\\moved.txt").path, at("pcb/GEN/MOVED.TXT"));
    ASSERT_TRUE(host_file_delete("C:\\PCB\\GEN\\moved.txt").ok());
    EXPECT_EQ(host_resolve_path("C:\\PCB\\GEN\\moved.txt").missing, 2);
    const host_fs_result made = host_file_open_or_create("C:\\PCB\\GEN\\LATER.TXT");
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(host_file_close(static_cast<int>(made.value)).ok());
    EXPECT_EQ(host_resolve_path(later).path, at("pcb/GEN/LATER.TXT"));
    ASSERT_TRUE(host_change_directory("C:\\PCB").ok());
    EXPECT_EQ(host_resolve_path("gen").path, "GEN");
    ASSERT_TRUE(host_change_directory("MAIN").ok());
    EXPECT_EQ(host_resolve_path("gen").missing, 2);  // relative to the new directory
  }
}

// Real paths: links followed to their end, a name not made yet under its directory's real path.
TEST_F(HostFs, RealPathsFollowLinksToTheirEnd) {
  const std::string real_root = fsys::canonical(root).string();
  fsys::create_directory_symlink(root / "pcb" / "GEN", root / "gen-link");
  fsys::create_symlink(root / "pcb" / "Main" / "users", root / "users-link");
  EXPECT_EQ(host_real_path("C:\\PCB\\MAIN\\USERS"), real_root + "/pcb/Main/users");
  EXPECT_EQ(host_real_path("C:\\USERS-LINK"), real_root + "/pcb/Main/users");
  EXPECT_EQ(host_real_path("C:\\GEN-LINK\\DATA.TXT"), real_root + "/pcb/GEN/DATA.TXT");
  EXPECT_EQ(host_real_path("C:\\GEN-LINK\\NEW.TXT"), real_root + "/pcb/GEN/NEW.TXT");
  EXPECT_EQ(host_real_path("C:\\GEN-LINK"), real_root + "/pcb/GEN");
  EXPECT_EQ(host_real_path(at("pcb/GEN/../Main/users")), real_root + "/pcb/Main/users");
  // A dangling link: where it points, under that directory's real path.
  fsys::create_symlink(root / "gen-link" / "later.txt", root / "dangling");
  EXPECT_EQ(host_real_path("C:\\DANGLING"), real_root + "/pcb/GEN/later.txt");
  ASSERT_TRUE(host_change_directory("C:\\GEN-LINK").ok());
  EXPECT_EQ(host_real_path("DATA.TXT"), real_root + "/pcb/GEN/DATA.TXT");
  EXPECT_EQ(host_real_path(host_current_directory()), real_root + "/pcb/GEN");
}

TEST_F(HostFs, DriveDefaultsAndMappings) {
  // Drops the mapping made in SetUp so that the defaults show: C: is the host's root directory,
  // while D: has no directory and names on it report a missing path.
  host_settings_reset();
  EXPECT_EQ(host_drive_root('C'), "/");
  EXPECT_EQ(host_resolve_path("C:\\").path, "/");
  EXPECT_EQ(host_drive_root('d'), "");
  EXPECT_EQ(host_resolve_path("D:\\FILES\\X.ZIP").missing, 3);
  host_settings_set("drive_d", root.string());
  EXPECT_EQ(host_resolve_path("d:\\pcb\\gen\\data.txt").path, at("pcb/GEN/DATA.TXT"));
}

TEST_F(HostFs, RelativeNamesStartAtTheCurrentDirectory) {
  ASSERT_TRUE(host_change_directory("C:\\PCB").ok());
  // The expected side is made canonical because the system reports the current directory with
  // links resolved, and the scratch path may contain some.
  EXPECT_EQ(fsys::path(host_current_directory()), fsys::canonical(root / "pcb"));
  const host_path got = host_resolve_path("main\\USERS");
  EXPECT_EQ(got.path, "Main/users");
  EXPECT_EQ(got.missing, 0);
  // The ".." is kept in the result and GEN is still matched. Folding the two away as text would
  // give another place if GEN were a link.
  EXPECT_EQ(host_resolve_path("GEN\\..\\MAIN\\USERS").path, "GEN/../Main/users");
}

TEST_F(HostFs, CreateUsesTheMatchedNameOrTheNameAsGiven) {
  auto made = host_file_create("C:\\PCB\\MAIN\\NEW.TXT");
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(host_file_close(static_cast<int>(made.value)).ok());
  EXPECT_TRUE(fsys::exists(root / "pcb" / "Main" / "NEW.TXT"));

  auto cut = host_file_create("C:\\PCB\\MAIN\\USERS");  // the existing lower-case file
  ASSERT_TRUE(cut.ok());
  ASSERT_TRUE(host_file_close(static_cast<int>(cut.value)).ok());
  // Size zero shows that the create cut the existing lower-case file. The next check shows that no
  // second file, differing only in case, was made beside it.
  EXPECT_EQ(fsys::file_size(root / "pcb" / "Main" / "users"), 0u);
  EXPECT_FALSE(fsys::exists(root / "pcb" / "Main" / "USERS"));
}

TEST_F(HostFs, OpenFailuresCarryDosCodes) {
  EXPECT_EQ(host_file_open("C:\\PCB\\MAIN\\NONE.DAT", 0).error, 2);
  EXPECT_EQ(host_file_open("C:\\PCB\\NONE\\NONE.DAT", 0).error, 3);
  EXPECT_EQ(host_file_open("C:\\PCB\\MAIN", 0).error, 5);  // a directory
  EXPECT_EQ(host_file_create("C:\\PCB\\NONE\\NEW.DAT").error, 3);

  struct errno_case {
    int err;
    int dos;
  };
  const errno_case cases[] = {{EACCES, 5}, {EPERM, 5}, {EAGAIN, 5}, {EROFS, 5}, {EBUSY, 5},
                              {EBADF, 6},  {EMFILE, 4}, {ENOTDIR, 3}, {EIO, 31},   {ENOTCONN, 21}, {ECONNABORTED, 21}, {ENOSPC, ENOSPC}};
  for (const auto& c : cases) EXPECT_EQ(host_dos_error(c.err, "X"), c.dos) << c.err;
  EXPECT_EQ(host_dos_error(ENOENT, "C:\\PCB\\MAIN\\NONE"), 2);
  EXPECT_EQ(host_dos_error(ENOENT, "C:\\PCB\\NONE\\NONE"), 3);
}

TEST_F(HostFs, FindFirstSeesFilesDirectoriesAndWildcards) {
  struct exists_case {
    const char* name;
    bool found;
  };
  // Directories count as found, and a missing directory or an unmapped drive is simply not found.
  // In D?TA.TXT the question mark stands for the one letter A.
  const exists_case cases[] = {
      {"C:\\PCB\\MAIN\\USERS", true},   {"C:\\PCB\\MAIN", true},
      {"C:\\PCB\\GEN\\*.TXT", true},    {"C:\\PCB\\GEN\\*.DOC", false},
      {"C:\\PCB\\GEN\\D?TA.TXT", true}, {"C:\\PCB\\GEN\\*.*", true},
      {"C:\\PCB\\NONE\\*.*", false},    {"C:\\PCB\\MAIN\\NONE", false},
      {"D:\\ANY", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_file_exists(c.name), c.found) << c.name;
}

TEST_F(HostFs, WritesContinueAfterPartsAndAFullDiskWritesShort) {
  auto fd = host_file_create("C:\\OUT.TXT");
  ASSERT_TRUE(fd.ok());
  const int h = static_cast<int>(fd.value);
  // The next write takes only 3 of its 6 bytes yet still succeeds, so a caller must compare the
  // returned count with what it asked for.
  host_fs_inject_short(host_fs_call::write, 3);
  auto put = host_file_write(h, "abcdef", 6);
  EXPECT_TRUE(put.ok());
  EXPECT_EQ(put.value, 3);
  // The handle stands at offset 3, where the short write stopped, so xyz follows abc. The
  // unwritten def is not kept anywhere; sending it again is up to the caller.
  put = host_file_write(h, "xyz", 3);
  EXPECT_EQ(put.value, 3);
  ASSERT_TRUE(host_file_close(h).ok());
  EXPECT_EQ(slurp(root / "OUT.TXT"), "abcxyz");
  EXPECT_EQ(host_file_write(h, "x", 1).error, 6);  // closed
}

TEST_F(HostFs, TheSeamFailsTheNextCallsAndCountsThem) {
  host_fs_inject(host_fs_call::open, EAGAIN, 2);
  EXPECT_EQ(host_file_open("C:\\PCB\\GEN\\DATA.TXT", 0).error, 5);
  EXPECT_EQ(host_file_open("C:\\PCB\\GEN\\DATA.TXT", 0).error, 5);
  auto fd = host_file_open("C:\\PCB\\GEN\\DATA.TXT", 0);
  ASSERT_TRUE(fd.ok());
  // Failed calls are counted too: two injected failures and one real open make 3.
  EXPECT_EQ(host_fs_calls(host_fs_call::open), 3);
  // Without a count the failure applies to one call. It happens before any data is taken, so the
  // second read still starts at the first byte.
  host_fs_inject(host_fs_call::read, EBADF);
  char buf[8];
  EXPECT_EQ(host_file_read(static_cast<int>(fd.value), buf, sizeof buf).error, 6);
  const auto got = host_file_read(static_cast<int>(fd.value), buf, sizeof buf);
  // Only 4 of the 8 bytes asked for exist; reaching the end gives a smaller count and no error.
  EXPECT_EQ(got.value, 4);
  EXPECT_EQ(std::string(buf, 4), "data");
  ASSERT_TRUE(host_file_close(static_cast<int>(fd.value)).ok());
}

TEST_F(HostFs, AtomicWriteReplacesWholeAndKeepsModeAndLinks) {
  const fsys::path sys = root / "pcb" / "PCBOARD.SYS";
  spit(sys, "old contents");
  ::chmod(sys.c_str(), 0640);
  fsys::create_symlink(sys, root / "link.sys");

  // The name matches link.sys, and the new text must land in the file it points to. Replacing the
  // link itself would leave PCBOARD.SYS with its old contents.
  auto put = host_write_file_atomic("C:\\LINK.SYS", "new");
  ASSERT_TRUE(put.ok());
  EXPECT_EQ(slurp(sys), "new");
  EXPECT_TRUE(fsys::is_symlink(root / "link.sys"));
  EXPECT_EQ(fsys::status(sys).permissions() & fsys::perms::mask,
            fsys::perms::owner_read | fsys::perms::owner_write | fsys::perms::group_read);

  // A write that fails at once and one that stops after 2 of 4 bytes must both leave the target
  // untouched, the second reporting a full disk.
  host_fs_inject(host_fs_call::write, ENOSPC);
  EXPECT_FALSE(host_write_file_atomic("C:\\PCB\\pcboard.sys", "lost").ok());
  EXPECT_EQ(slurp(sys), "new");
  host_fs_inject_short(host_fs_call::write, 2);
  EXPECT_EQ(host_write_file_atomic("C:\\PCB\\pcboard.sys", "lost").error, ENOSPC);
  EXPECT_EQ(slurp(sys), "new");
  // Counted after both failures, so a leftover temporary file would make 6, as would a second file
  // spelled pcboard.sys.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fsys::directory_iterator(root / "pcb")) ++entries;
  EXPECT_EQ(entries, 5);  // Main, GEN, DUP, Dup, PCBOARD.SYS: no temporary file left

  // A target that does not exist yet is created, but a missing directory is not.
  EXPECT_TRUE(host_write_file_atomic("C:\\PCB\\MAIN\\FRESH.SYS", "x").ok());
  EXPECT_EQ(slurp(root / "pcb" / "Main" / "FRESH.SYS"), "x");
  EXPECT_EQ(host_write_file_atomic("C:\\NONE\\X.SYS", "x").error, 3);
}

TEST_F(HostFs, AReplacementToldWhichFileReplacesOnlyThatFile) {
  const fsys::path drop = root / "pcb" / "DOOR.SYS";
  const fsys::path victim = root / "ZSEND.BAT";
  spit(victim, "sz $1\n");
  const auto identity_of = [](const fsys::path& path) {
    const host_fs_result fd = host_file_open(path.string(), 0);
    const host_file_id id = fd.ok() ? host_file_identity(static_cast<int>(fd.value)) : host_file_id{};
    if (fd.ok()) (void)host_file_close(static_cast<int>(fd.value));
    return id;
  };
  spit(drop, "read at start-up");
  const host_file_id read = identity_of(drop);
  ASSERT_TRUE(read.known());
  EXPECT_EQ(identity_of(drop), read);
  EXPECT_NE(identity_of(victim), read);
  // The file read stays on disk under a second name, so no file made below can be given its
  // inode number again (a freed one is soon reused, and the identity would then match).
  fsys::create_hard_link(drop, root / "pcb" / "read-at-start-up");

  // The name leads to another file by now: a link to the door's batch file, a fresh file, a FIFO.
  fsys::remove(drop);
  fsys::create_symlink(victim, drop);
  EXPECT_EQ(host_write_file_atomic(drop.string(), "payload", &read).error, host_error_other_file);
  EXPECT_EQ(slurp(victim), "sz $1\n");
  EXPECT_TRUE(fsys::is_symlink(drop));
  spit(root / "pcb" / "new", "the host's own");  // another inode
  fsys::rename(root / "pcb" / "new", drop);
  EXPECT_EQ(host_write_file_atomic(drop.string(), "payload", &read).error, host_error_other_file);
  EXPECT_EQ(slurp(drop), "the host's own");
  fsys::remove(drop);
  ASSERT_EQ(::mkfifo(drop.c_str(), 0600), 0);
  EXPECT_EQ(host_write_file_atomic(drop.string(), "payload", &read).error, host_error_other_file);
  fsys::remove(drop);
  EXPECT_EQ(host_write_file_atomic(drop.string(), "payload", &read).error, host_error_other_file);
  EXPECT_FALSE(fsys::exists(drop));

  // The file read, reached directly or through a link that was there from the start.
  spit(drop, "read at start-up");
  const host_file_id again = identity_of(drop);
  ASSERT_TRUE(host_write_file_atomic(drop.string(), "written back", &again).ok());
  EXPECT_EQ(slurp(drop), "written back");
  fsys::create_symlink(drop, root / "door.lnk");
  const host_file_id now = identity_of(drop);
  ASSERT_TRUE(host_write_file_atomic((root / "door.lnk").string(), "through the link", &now).ok());
  EXPECT_EQ(slurp(drop), "through the link");
  EXPECT_TRUE(fsys::is_symlink(root / "door.lnk"));
  int temporaries = 0;
  for (const auto& e : fsys::directory_iterator(root / "pcb"))
    temporaries += e.path().extension() == ".tmp" ? 1 : 0;
  EXPECT_EQ(temporaries, 0);
}

// Another user (65534) made VORLA.DWN beforehand in the door's own directory. Where users beyond
// the directory's owner may write it, no write reaches that file and it is never cut; reading
// it, a file of the door's own user or of the directory's owner, and a directory only its owner
// may write are as ever.
TEST_F(HostFs, AFileAnotherUserMadeInTheDoorsSharedDirectoryIsNotTakenAsItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const fsys::path door = root / "door";
  fsys::create_directories(door);
  const std::string dwn = (door / "VORLA.DWN").string();
  const auto planted = [&](uid_t owner) {
    spit(dwn, "the other user's");
    return ::chown(dwn.c_str(), owner, owner) == 0 && ::chmod(dwn.c_str(), 0666) == 0;
  };
  const auto writes_refused = [&] {
    const std::string writes[] = {"open", "create", "open_or_create", "append", "replace"};
    int refused = 0;
    for (const std::string& how : writes) {
      host_fs_result r;
      if (how == "open") r = host_file_open(dwn, 2);
      if (how == "create") r = host_file_create(dwn);
      if (how == "open_or_create") r = host_file_open_or_create(dwn);
      if (how == "append") r = host_file_open_append(dwn, true);
      if (how == "replace") r = host_write_file_atomic(dwn, "results");
      if (r.ok() && how != "replace") (void)host_file_close(static_cast<int>(r.value));
      if (!r.ok()) {
        EXPECT_EQ(r.error, 5) << how;
        ++refused;
      }
    }
    return refused;
  };
  host_fs_own_directory(door.string());
  struct dir_case {
    const char* name;
    mode_t mode;
    uid_t file_owner;
    int refused;  // of the five writes
  };
  const dir_case cases[] = {
      {"group may write", 0770, 65534, 5},
      {"sticky and shared, like /tmp", 01777, 65534, 5},
      {"only its owner may write", 0755, 65534, 0},
      {"the door's own file", 0777, 0, 0},
  };
  for (const dir_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(door.c_str(), c.mode), 0);
    ASSERT_TRUE(planted(c.file_owner));
    EXPECT_EQ(writes_refused(), c.refused);
    if (c.refused == 5) {
      EXPECT_EQ(slurp(dwn), "the other user's");
      const host_fs_result read = host_file_open(dwn, 0);
      ASSERT_TRUE(read.ok());
      (void)host_file_close(static_cast<int>(read.value));
    }
  }
  // The directory's owner's files are the door's to write, and so is a file elsewhere.
  ASSERT_EQ(::chmod(door.c_str(), 0770), 0);
  ASSERT_EQ(::chown(door.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(planted(65534));
  EXPECT_EQ(writes_refused(), 0);
  ASSERT_EQ(::chown(door.c_str(), 0, 0), 0);
  ASSERT_TRUE(planted(65534));
  host_fs_own_directory("");
  EXPECT_EQ(writes_refused(), 0);
}

// Runs `body` as an unprivileged user: in a child that drops to nobody (65534) when the tests
// run as root, else here. The child's result is whether every check in it held.
bool as_unprivileged(const std::function<bool()>& body) {
  if (::geteuid() != 0) return body();
  // The child has its own copy of memory, so a failed EXPECT there would never reach the parent;
  // body therefore returns a bool that travels as the exit status. Leaving through _exit skips
  // destructors and exit handlers, which keeps the child from cleaning up what the parent still
  // uses.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Groups go first and the user id last: once the process is no longer root it may not change
    // its groups.
    const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
    ::_exit(dropped && body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status and counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Counts links as entries without following them; "." and ".." are not listed by the iterator.
int entries_in(const fsys::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fsys::directory_iterator(dir)) ++n;
  return n;
}

TEST_F(HostFs, ReplaceWritesThroughALinkAndNeverOpensAPlantedOne) {
  // PCBOARD.SYS a link to the host's own file in another directory, and a link planted at the
  // name an older door used for its temporary file, pointing at the users file.
  fsys::create_directories(root / "node1");
  const fsys::path real = root / "node1" / "pcboard.sys";
  spit(real, "old record");
  fsys::create_symlink(real, root / "pcb" / "PCBOARD.SYS");
  fsys::create_symlink(root / "pcb" / "Main" / "users", root / "pcb" / "PCBOARD.$$$");

  ASSERT_TRUE(host_write_file_atomic("C:\\PCB\\PCBOARD.SYS", "new record").ok());
  // Renaming a new file over the link would have turned it into a regular file and left the real
  // one stale.
  EXPECT_TRUE(fsys::is_symlink(root / "pcb" / "PCBOARD.SYS"));
  EXPECT_EQ(slurp(real), "new record");
  // Had the planted name been opened for the temporary file, the new record would have landed
  // here.
  EXPECT_EQ(slurp(root / "pcb" / "Main" / "users"), "user records");
  EXPECT_EQ(entries_in(root / "node1"), 1);  // no temporary file left beside the target
  EXPECT_EQ(entries_in(root / "pcb"), 6);    // Main, GEN, DUP, Dup and the two links

  // A dangling link: the new file appears where it leads.
  fsys::create_symlink(root / "node1" / "later.sys", root / "pcb" / "LATER.SYS");
  ASSERT_TRUE(host_write_file_atomic("C:\\PCB\\LATER.SYS", "made").ok());
  EXPECT_TRUE(fsys::is_symlink(root / "pcb" / "LATER.SYS"));
  EXPECT_EQ(slurp(root / "node1" / "later.sys"), "made");
}

TEST_F(HostFs, ReplaceKeepsModeAndOwner) {
  const fsys::path sys = root / "pcb" / "PCBOARD.SYS";
  spit(sys, "old record");
  ASSERT_EQ(::chmod(sys.c_str(), 0640), 0);
  struct stat before{};
  // Only root may give a file away. For other users the ids are already their own, and the owner
  // checks below hold without proving much.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(sys.c_str(), 4321, 8765), 0);
  }
  // Taken after the chown, so that the ids compared are those the replacement has to reproduce.
  ASSERT_EQ(::stat(sys.c_str(), &before), 0);

  ASSERT_TRUE(host_write_file_atomic("C:\\PCB\\PCBOARD.SYS", "new").ok());
  struct stat after{};
  ASSERT_EQ(::stat(sys.c_str(), &after), 0);
  // The mask removes the file type bits and leaves the permission bits with setuid, setgid and
  // sticky.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old
  EXPECT_EQ(slurp(sys), "new");
}

TEST_F(HostFs, ReplaceRewritesInPlaceWhereANewFileCannotTakeTheOldOnesPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files to another user";
  // The door's user (nobody) may write the file but not its directory.
  fsys::create_directories(root / "ro");
  const fsys::path sys = root / "ro" / "PCBOARD.SYS";
  spit(sys, "a longer old record");
  ASSERT_EQ(::chown(sys.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(sys.c_str(), 0600), 0);
  // A writable directory, but the file's group (root's) is one nobody cannot give a new file.
  const fsys::path grouped = root / "pcb" / "GROUPED.SYS";
  spit(grouped, "old");
  // Giving this directory to nobody makes a temporary file possible here, so the group of
  // GROUPED.SYS is the only obstacle left in the second case.
  ASSERT_EQ(::chown((root / "pcb").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(grouped.c_str(), 65534, 0), 0);
  ASSERT_EQ(::chmod(grouped.c_str(), 0660), 0);
  struct stat before{}, grouped_before{};
  ASSERT_EQ(::stat(sys.c_str(), &before), 0);
  ASSERT_EQ(::stat(grouped.c_str(), &grouped_before), 0);

  // Results are joined into one bool because the body may run in a child process. MISSING.SYS has
  // no old file to rewrite and its directory takes no new one, so it fails with 5.
  EXPECT_TRUE(as_unprivileged([&] {
    return host_write_file_atomic("C:\\RO\\PCBOARD.SYS", "new record").ok() &&
           host_write_file_atomic("C:\\PCB\\GROUPED.SYS", "new group").ok() &&
           host_write_file_atomic("C:\\RO\\MISSING.SYS", "x").error == 5;
  }));
  struct stat after{}, grouped_after{};
  ASSERT_EQ(::stat(sys.c_str(), &after), 0);
  ASSERT_EQ(::stat(grouped.c_str(), &grouped_after), 0);
  // The old text has 19 bytes and the new one 10; without the cut the file would read "new
  // recordld record".
  EXPECT_EQ(slurp(sys), "new record");  // cut to the new length
  // The same inode shows that the file was rewritten in place, where a rename would have brought
  // in a new one.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(slurp(grouped), "new group");
  EXPECT_EQ(grouped_after.st_ino, grouped_before.st_ino);
  // A replacement made by nobody could not have been given group 0, so the old group survives only
  // through the rewrite.
  EXPECT_EQ(grouped_after.st_gid, 0u);
  EXPECT_EQ(entries_in(root / "ro"), 1);
  EXPECT_FALSE(fsys::exists(root / "ro" / "MISSING.SYS"));
}

// A link planted where the door writes, to a file that must stay as it is, and another to a
// name that does not exist yet: every opening for writing is refused with 5, nothing is written
// or made through either link, and reading still follows a link.
TEST_F(HostFs, WritingOpensRefuseALinkAtTheNameAndReadsFollowIt) {
  const fsys::path secret = root / "secret";
  spit(secret, "keep me");
  ::chmod(secret.c_str(), 0600);
  fsys::create_symlink(secret, root / "pcb" / "VORLA.DWN");
  fsys::create_symlink(root / "made-through-link", root / "pcb" / "CALLER");
  // Lambdas without captures convert to plain function pointers, which lets the four ways of
  // opening for writing share one loop.
  struct opening {
    const char* what;
    host_fs_result (*open)(std::string_view);
  };
  constexpr opening openings[] = {
      {"write", [](std::string_view n) { return host_file_open(n, 1); }},
      {"read and write", [](std::string_view n) { return host_file_open(n, 2); }},
      {"create", [](std::string_view n) { return host_file_create(n); }},
      {"open or create", [](std::string_view n) { return host_file_open_or_create(n); }},
  };
  for (const opening& o : openings) {
    // The first link could let an opening cut or change an existing file, the second could let it
    // create one elsewhere.
    for (const char* name : {"C:\\PCB\\VORLA.DWN", "C:\\PCB\\CALLER"}) {
      const host_fs_result r = o.open(name);
      EXPECT_FALSE(r.ok()) << o.what << " " << name;
      EXPECT_EQ(r.error, 5) << o.what << " " << name;
      // Closes a handle that should not have been given, so a failed check does not leak
      // descriptors into the later rounds.
      if (r.ok()) (void)host_file_close(static_cast<int>(r.value));
    }
  }
  EXPECT_EQ(slurp(secret), "keep me");
  EXPECT_FALSE(fsys::exists(root / "made-through-link"));
  // ELOOP is what open reports when told not to follow a link at the last component.
  EXPECT_EQ(host_dos_error(ELOOP, "C:\\PCB\\VORLA.DWN"), 5);

  const host_fs_result read = host_file_open("C:\\PCB\\VORLA.DWN", 0);
  ASSERT_TRUE(read.ok());
  char buf[8];
  // Seven is the length of "keep me": the read went through the link to the file itself.
  EXPECT_EQ(host_file_read(static_cast<int>(read.value), buf, sizeof buf).value, 7);
  ASSERT_TRUE(host_file_close(static_cast<int>(read.value)).ok());
  // A linked directory on the way is followed: only the last component is refused.
  fsys::create_directory_symlink(root / "pcb" / "GEN", root / "gen-link");
  const host_fs_result through_dir = host_file_open("C:\\GEN-LINK\\DATA.TXT", 2);
  ASSERT_TRUE(through_dir.ok());
  ASSERT_TRUE(host_file_close(static_cast<int>(through_dir.value)).ok());
}

TEST_F(HostFs, AFifoAtTheNameIsRefusedWithoutWaitingForItsOtherEnd) {
  // A plain open of a FIFO waits for the other end, and nobody opens it here, so a regression
  // would hang this test and not merely fail it.
  ASSERT_EQ(::mkfifo((root / "pcb" / "CALLER").c_str(), 0666), 0);
  for (const int mode : {0, 1, 2}) EXPECT_EQ(host_file_open("C:\\PCB\\CALLER", mode).error, 5) << mode;
  EXPECT_EQ(host_file_open_or_create("C:\\PCB\\CALLER").error, 5);
  EXPECT_EQ(host_file_create("C:\\PCB\\CALLER").error, 5);
  // A regular file comes back blocking, as it always was.
  const host_fs_result fd = host_file_open("C:\\PCB\\GEN\\DATA.TXT", 2);
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(::fcntl(static_cast<int>(fd.value), F_GETFL) & O_NONBLOCK, 0);
  ASSERT_TRUE(host_file_close(static_cast<int>(fd.value)).ok());
}

TEST_F(HostFs, UmaskTextsAreOctalMasksUpTo777) {
  EXPECT_EQ(host_default_umask, 07u);
  // Digits are octal with or without a leading zero: "22" gives 022, which is 18 in decimal.
  for (const auto& [text, mask] : {std::pair{"007", 07u}, {"0", 0u}, {"0777", 0777u}, {"22", 022u},
                                   {"027", 027u}}) {
    EXPECT_EQ(host_parse_umask(text), std::optional<unsigned>(mask)) << text;
  }
  // Refusal is by form as well as value: 1000 is above 777, while 00007 is a small number written
  // with too many digits. An empty result keeps failure apart from the valid mask 0.
  for (const char* bad : {"", "8", "1000", "07777", "00007", "-7", "0x1f", " 7", "abc"}) {
    EXPECT_EQ(host_parse_umask(bad), std::nullopt) << bad;
  }
}

TEST_F(HostFs, LockBelongsToTheOpenFileAndWaitsOnTheTestClock) {
  // With the test clock the 1500 ms wait below passes without real time.
  host_clock_use_test(host_time{});
  auto a = host_file_open("C:\\PCB\\GEN\\DATA.TXT", 2);
  // A second open of the same file in the same process. Locks owned by the process would not
  // conflict here; these belong to each open file, so the second handle must wait.
  auto b = host_file_open("C:\\PCB\\GEN\\DATA.TXT", 2);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  ASSERT_TRUE(host_file_lock(static_cast<int>(a.value), 0).ok());
  const auto start = host_monotonic_ms();
  EXPECT_EQ(host_file_lock(static_cast<int>(b.value), 1500).error, 5);
  EXPECT_GE(host_monotonic_ms() - start, 1500);
  // Closing the holder releases its lock, so the other handle then gets it with no waiting time
  // allowed.
  ASSERT_TRUE(host_file_close(static_cast<int>(a.value)).ok());
  EXPECT_TRUE(host_file_lock(static_cast<int>(b.value), 0).ok());
  ASSERT_TRUE(host_file_close(static_cast<int>(b.value)).ok());
}

TEST_F(HostFs, PauseMovesTheTestClockWithoutWaiting) {
  host_clock_use_test(host_time{});
  const auto start = host_monotonic_ms();
  host_pause_ms(3000);
  EXPECT_EQ(host_monotonic_ms() - start, 3000);
}

TEST_F(HostFs, DeleteAndRename) {
  // The source is found despite its case, while the target, which matches nothing, is created
  // exactly as spelled.
  EXPECT_TRUE(host_file_rename("C:\\PCB\\GEN\\data.txt", "C:\\PCB\\GEN\\MOVED.TXT").ok());
  EXPECT_TRUE(fsys::exists(root / "pcb" / "GEN" / "MOVED.TXT"));
  EXPECT_EQ(host_file_rename("C:\\PCB\\GEN\\NONE", "C:\\PCB\\GEN\\X").error, 2);
  EXPECT_TRUE(host_file_delete("c:\\pcb\\gen\\moved.txt").ok());
  EXPECT_FALSE(fsys::exists(root / "pcb" / "GEN" / "MOVED.TXT"));
  EXPECT_EQ(host_file_delete("C:\\PCB\\GEN\\MOVED.TXT").error, 2);
  EXPECT_EQ(host_file_delete("C:\\PCB\\NONE\\X").error, 3);
  // A directory is not deleted by the file call; it reports access denied.
  EXPECT_EQ(host_file_delete("C:\\PCB\\GEN").error, 5);
}

}  // namespace
}  // namespace vorla
