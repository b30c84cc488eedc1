// SPDX-License-Identifier: MIT
#include "door/list_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/unit/fixture.h"

namespace vorla {
namespace {

TEST(ListLock, SideFilesShareTheDataFilesBaseName) {
  struct side_case {
    const char* data;
    const char* want;
  };
  const side_case cases[] = {
      {"BOARDS.TXT", "BOARDS.OWN"},
      {"lists/telnet.txt", "lists/telnet.OWN"},
      {"C:\\PCB\\LISTS\\BBS.LST", "C:\\PCB\\LISTS\\BBS.OWN"},
      {"lists.d/boards", "lists.d/boards.OWN"},  // a dot in a directory is no extension
      {"BOARDS", "BOARDS.OWN"},
      {".boards", ".boards.OWN"},               // a leading dot starts the name, not an extension
      {"a.b.c", "a.b.OWN"},
  };
  for (const side_case& c : cases) EXPECT_EQ(list_side_file(c.data, ".OWN"), c.want) << c.data;
}

TEST(ListLock, AnotherProcessWaitsUntilTheLockIsGivenBack) {
  const test::test_dir dir("listlock");
  list_lock lock;
  ASSERT_TRUE(list_lock_take(lock, "BOARDS.TXT", 0).ok());
  EXPECT_TRUE(std::filesystem::exists("BOARDS.LCK"));
  int to_parent[2], to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Refused while the parent holds it; taken within the wait once the parent lets go.
    list_lock other;
    const int first = list_lock_take(other, "BOARDS.TXT", 0).error;
    char go = 0;
    (void)!::write(to_parent[1], "x", 1);
    (void)!::read(to_child[0], &go, 1);
    const bool second = list_lock_take(other, "BOARDS.TXT", 5000).ok();
    ::_exit(first == 5 && second ? 0 : 1);
  }
  char ready = 0;
  ASSERT_EQ(::read(to_parent[0], &ready, 1), 1);
  lock.release();
  EXPECT_FALSE(lock.held());
  ASSERT_EQ(::write(to_child[1], "y", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}

TEST(ListLock, AReplacementKeepsTheModeAndIsNeverWrittenInPlaceOrThroughALink) {
  const test::test_dir dir("listlock");
  test::spit("BOARDS.OWN", "old\r\n");
  ASSERT_EQ(::chmod("BOARDS.OWN", 0640), 0);
  struct stat st{};
  ASSERT_EQ(::stat("BOARDS.OWN", &st), 0);
  const ino_t before = st.st_ino;
  ASSERT_TRUE(list_replace_file("BOARDS.OWN", "new\r\n").ok());
  ASSERT_EQ(::stat("BOARDS.OWN", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_NE(st.st_ino, before);  // a new file renamed over the old one
  EXPECT_EQ(test::slurp("BOARDS.OWN"), "new\r\n");
  const list_file_bytes read = list_read_file("BOARDS.OWN");
  EXPECT_EQ(read.bytes, "new\r\n");
  EXPECT_FALSE(read.missing);
  EXPECT_TRUE(list_read_file("BOARDS.NEW").missing);

  // A link at the name is refused; what it leads to stays as it was.
  test::spit("victim", "theirs\r\n");
  ASSERT_EQ(::symlink("victim", "BOARDS.NEW"), 0);
  EXPECT_EQ(list_replace_file("BOARDS.NEW", "planted\r\n").error, 5);
  EXPECT_EQ(test::slurp("victim"), "theirs\r\n");

  if (::geteuid() != 0) {  // root writes into any directory
    ASSERT_EQ(::chmod(".", 0500), 0);
    EXPECT_EQ(list_replace_file("BOARDS.OWN", "in place\r\n").error, 5);
    ASSERT_EQ(::chmod(".", 0700), 0);
    EXPECT_EQ(test::slurp("BOARDS.OWN"), "new\r\n");
  }
}

}  // namespace
}  // namespace vorla
