// SPDX-License-Identifier: MIT
// Copying and moving files: buffer sizing from free DOS memory, files that end on a buffer
// boundary, a full disk and a failed read leaving no destination, the rename with its date
// refresh, and the copy that stands in for a rename DOS refuses.
#include "framework/policy/filecopy.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cerrno>

#include "framework/base/memory.h"
#include "framework/base/reader.h"
#include "host/fs.h"
#include "tests/unit/display/display_fixture.h"

namespace vorla::display_test {
namespace {

namespace fs = std::filesystem;

// Starts each test with an arena of default size, reset file call counts and a caller log in the
// scratch directory. Tests pass bare names to copy_file and move_file and check the result through
// dir.
class FileCopy : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    memory_reset(default_memory_kib);
    host_fs_reset();
    savestr(pcbdat.caller_log, "CALLER");
  }
  void TearDown() override {
    host_fs_reset();
    // leave_largest_block may have left an arena of a few KiB with a block that is not freed, so
    // it is rebuilt here.
    memory_reset(default_memory_kib);
    DisplayTest::TearDown();
  }

  // A file of `size` bytes that differ from position to position.
  static std::string pattern_bytes(std::size_t size) {
    std::string s(size, '\0');
    // i * 7 alone repeats every 256 bytes, and a 32768-byte buffer is a multiple of that, so
    // swapped or repeated buffers would go unnoticed. The i / 251 term breaks the repeat: byte 0
    // is 0, byte 32768 is 130.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
  }
  static void write_file(const fs::path& p, std::string_view bytes) { test::spit(p, bytes); }
  // Leaves `bytes` as the largest free block of the arena: a KiB-sized arena with its first
  // part taken by a block that is never released.
  static void leave_largest_block(std::uint32_t bytes) {
    // Adding one KiB leaves a filler of at least one byte. For 2064 the arena is 3 KiB and the
    // filler 3072 - 2064 = 1008 bytes.
    const std::uint32_t kib = bytes / 1024 + 1;
    memory_reset(kib);
    std::uint8_t* filler = nullptr;
    dos_getmem(filler, kib * 1024 - bytes);
    // A failed ASSERT leaves this helper only; the calling test still runs on.
    ASSERT_EQ(largest_block(), bytes);
  }
  static std::string caller_log() { return slurp("CALLER"); }
};

// The expected buffer is the largest free block less 2048 bytes, at most 32768: 4096 free gives
// 2048, 2064 gives 16, and 40960 would give 38912 but is capped.
TEST_F(FileCopy, CopiesEveryByteWithTheBufferFreeMemoryAllows) {
  struct copy_case {
    const char* name;
    std::uint32_t largest;  // largest free block before the copy
    std::size_t size;       // bytes in the source
    int reads;              // reads the copy makes, the last one finding nothing or a rest
  };
  // A read that fills the buffer is followed by another, and a shorter one ends the copy. 6144
  // bytes by 2048 take three full reads and one of 0; 5000 take 2048, 2048 and 904.
  constexpr copy_case cases[] = {
      {"empty file", 512 * 1024, 0, 1},
      {"one byte", 512 * 1024, 1, 1},
      {"one buffer exactly: a read of 0 ends it", 512 * 1024, 32768, 2},
      {"two buffers exactly", 512 * 1024, 65536, 3},
      {"a buffer and a rest", 512 * 1024, 40000, 2},
      {"memory for a 2048-byte buffer, three exactly", 4096, 6144, 4},
      {"memory for a 2048-byte buffer and a rest", 4096, 5000, 3},
      {"a 16-byte buffer, the smallest there is", 2064, 100, 7},
      {"largest block just above 32768 + 2048 still gives 32768", 40960, 70000, 3},
  };
  const fs::path out = dir / "OUT.DAT";
  for (const copy_case& c : cases) {
    SCOPED_TRACE(c.name);
    leave_largest_block(c.largest);
    // Sets the call counts back, so that c.reads is compared with this case's reads alone.
    host_fs_reset();
    const std::string bytes = pattern_bytes(c.size);
    write_file(dir / "IN.DAT", bytes);
    EXPECT_TRUE(copy_file("IN.DAT", "OUT.DAT"));
    EXPECT_EQ(slurp(out), bytes);
    EXPECT_EQ(host_fs_calls(host_fs_call::read), c.reads);
    EXPECT_EQ(largest_block(), c.largest) << "the buffer was not released";
    EXPECT_EQ(rec.shown, "");
  }
}

TEST_F(FileCopy, AnExistingDestinationIsReplacedWhole) {
  write_file(dir / "IN.DAT", "new");
  // The old contents are longer than the new, so a destination that was not truncated would show
  // its tail.
  write_file(dir / "OUT.DAT", "much longer old contents");
  EXPECT_TRUE(copy_file("IN.DAT", "OUT.DAT"));
  EXPECT_EQ(slurp(dir / "OUT.DAT"), "new");
}

TEST_F(FileCopy, NoBufferBelowTwoKilobytesFreeLeavesAnEmptyDestination) {
  const std::string message = "Can't allocate COPY_FILE buffer!";
  for (const std::uint32_t largest : {2048u, 1024u}) {
    SCOPED_TRACE(largest);
    leave_largest_block(largest);
    rec.shown.clear();
    write_file(dir / "IN.DAT", "payload");
    EXPECT_FALSE(copy_file("IN.DAT", "OUT.DAT"));
    EXPECT_NE(rec.shown.find(message), std::string::npos);
    EXPECT_EQ(slurp(dir / "IN.DAT"), "payload");
    // The destination is created before the buffer is asked for, so this failure leaves an empty
    // file behind.
    EXPECT_TRUE(fs::exists(dir / "OUT.DAT"));
    EXPECT_EQ(fs::file_size(dir / "OUT.DAT"), 0u);
    EXPECT_EQ(largest_block(), largest);
  }
  // One log line per pass: 6 blanks, the 32-character message and 24 blanks make 62 columns before
  // the line end.
  EXPECT_EQ(caller_log(), std::string(6, ' ') + message + std::string(62 - 6 - message.size(), ' ') +
                              "\r\n" + std::string(6, ' ') + message +
                              std::string(62 - 6 - message.size(), ' ') + "\r\n");
}

TEST_F(FileCopy, AShortWriteDeletesTheDestinationAndSaysTheDiskIsFull) {
  write_file(dir / "IN.DAT", pattern_bytes(100000));
  // The write takes fewer bytes than it was given without reporting an error, and copy_file must
  // read that as a full disk.
  host_fs_inject_short(host_fs_call::write, 1000);
  EXPECT_FALSE(copy_file("IN.DAT", "OUT.DAT"));
  EXPECT_FALSE(fs::exists(dir / "OUT.DAT"));
  EXPECT_NE(rec.shown.find("Sorry, no disk space for OUT.DAT"), std::string::npos);
  EXPECT_NE(caller_log().find("      Sorry, no disk space for OUT.DAT"), std::string::npos);
  EXPECT_EQ(slurp(dir / "IN.DAT"), pattern_bytes(100000));
  EXPECT_EQ(largest_block(), default_memory_kib * 1024);
}

// A real file-size limit: the first 32768 bytes are written, the second piece stops short.
TEST_F(FileCopy, ADiskThatFillsMidCopyLeavesNoPartialFile) {
  // The source is larger than the limit set below, so it has to be written first.
  write_file(dir / "IN.DAT", pattern_bytes(100000));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ ends the process by default; ignored, it lets the write come back short or with an
  // error.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered, so the old value can be set again without privileges.
  rlimit small = old;
  small.rlim_cur = 50000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later, so the limit and the handler are restored first.
  const bool copied = copy_file("IN.DAT", "OUT.DAT");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(copied);
  EXPECT_GE(host_fs_calls(host_fs_call::write), 2);
  EXPECT_FALSE(fs::exists(dir / "OUT.DAT"));
  EXPECT_NE(rec.shown.find("Sorry, no disk space for OUT.DAT"), std::string::npos);
}

TEST_F(FileCopy, AFailedReadDeletesTheDestinationWithoutTheDiskMessage) {
  std::string trace;
  // The sink holds a reference to the local string and must be removed before the test returns.
  set_trace_sink([&trace](std::string_view line) { trace.append(line); });
  write_file(dir / "IN.DAT", pattern_bytes(5000));
  host_fs_inject(host_fs_call::read, EIO);
  EXPECT_FALSE(copy_file("IN.DAT", "OUT.DAT"));
  EXPECT_FALSE(fs::exists(dir / "OUT.DAT"));
  EXPECT_EQ(rec.shown.find("no disk space"), std::string::npos);
  EXPECT_NE(trace.find("during [READ]"), std::string::npos);
  EXPECT_EQ(largest_block(), default_memory_kib * 1024);
  set_trace_sink(nullptr);
}

TEST_F(FileCopy, AMissingSourceOrAnImpossibleDestinationCopiesNothing) {
  const auto open_descriptors = [] {
    // The directory iterator's own descriptor is counted too, but equally in both counts.
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto descriptors = open_descriptors();
  EXPECT_FALSE(copy_file("NONE.DAT", "OUT.DAT"));
  EXPECT_FALSE(fs::exists(dir / "OUT.DAT"));
  write_file(dir / "IN.DAT", "payload");
  // Here the source can be opened and the destination cannot, so the source handle has to be
  // closed on the way out.
  EXPECT_FALSE(copy_file("IN.DAT", "NODIR/OUT.DAT"));
  EXPECT_EQ(slurp(dir / "IN.DAT"), "payload");
  EXPECT_EQ(open_descriptors(), descriptors) << "a handle was left open";
}

// File names match without regard to case, so both names mean one file, and creating the
// destination would empty the source.
TEST_F(FileCopy, AFileIsNeverCopiedOntoItself) {
  write_file(dir / "in.dat", "payload");
  EXPECT_FALSE(copy_file("in.dat", "IN.DAT"));
  EXPECT_EQ(slurp(dir / "in.dat"), "payload");
}

// ---- move_file ----

using file_clock = fs::file_time_type::clock;

TEST_F(FileCopy, ARenameMovesTheFileAndGivesItTheCurrentDate) {
  write_file(dir / "EVENT.SYS", "@echo event\r\n");
  const auto old_time = file_clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(dir / "EVENT.SYS", old_time);
  move_file("EVENT.SYS", "EVENT.BAT");
  EXPECT_FALSE(fs::exists(dir / "EVENT.SYS"));
  EXPECT_EQ(slurp(dir / "EVENT.BAT"), "@echo event\r\n");
  EXPECT_EQ(host_fs_calls(host_fs_call::create), 0) << "renamed, not copied";
  EXPECT_GT(fs::last_write_time(dir / "EVENT.BAT"), file_clock::now() - std::chrono::minutes(5));
}

// The date refresh of a rename has no effect on a file without contents.
TEST_F(FileCopy, AnEmptyFileKeepsItsDateWhenRenamed) {
  write_file(dir / "EVENT.SYS", "");
  const auto old_time = file_clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(dir / "EVENT.SYS", old_time);
  move_file("EVENT.SYS", "EVENT.BAT");
  ASSERT_TRUE(fs::exists(dir / "EVENT.BAT"));
  EXPECT_EQ(fs::last_write_time(dir / "EVENT.BAT"), old_time);
  EXPECT_EQ(fs::file_size(dir / "EVENT.BAT"), 0u);
}

TEST_F(FileCopy, AnExistingDestinationIsCopiedOverAndTheSourceDeleted) {
  write_file(dir / "EVENT.SYS", "new event");
  write_file(dir / "event.bat", "old event, longer");
  struct stat before{};
  ASSERT_EQ(::stat((dir / "event.bat").c_str(), &before), 0);
  move_file("EVENT.SYS", "EVENT.BAT");
  EXPECT_FALSE(fs::exists(dir / "EVENT.SYS"));
  EXPECT_EQ(slurp(dir / "event.bat"), "new event");
  struct stat after{};
  ASSERT_EQ(::stat((dir / "event.bat").c_str(), &after), 0);
  // An equal inode number shows that the existing file was written in place, which is also why its
  // lower-case name remains.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the destination was replaced, not written";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST_F(FileCopy, TheSourceStaysWhenTheFallbackCopyFails) {
  write_file(dir / "EVENT.SYS", pattern_bytes(40000));
  write_file(dir / "EVENT.BAT", "old");
  // The destination exists, so the move falls back to the copy, which this short write makes fail.
  // The source may be deleted only after a complete copy.
  host_fs_inject_short(host_fs_call::write, 100);
  move_file("EVENT.SYS", "EVENT.BAT");
  EXPECT_EQ(slurp(dir / "EVENT.SYS"), pattern_bytes(40000));
  EXPECT_FALSE(fs::exists(dir / "EVENT.BAT"));
  EXPECT_NE(rec.shown.find("Sorry, no disk space for EVENT.BAT"), std::string::npos);

  // A destination directory that does not exist: neither the rename nor the copy can be made.
  move_file("EVENT.SYS", "NODIR/EVENT.BAT");
  EXPECT_EQ(slurp(dir / "EVENT.SYS"), pattern_bytes(40000));
}

// Falling back to copy and delete would lose the only copy here.
TEST_F(FileCopy, MovingAFileOntoItselfKeepsIt) {
  write_file(dir / "event.sys", "payload");
  move_file("EVENT.SYS", "event.sys");
  EXPECT_EQ(slurp(dir / "event.sys"), "payload");
}

TEST_F(FileCopy, AMoveToAnotherFileSystemCopiesAndDeletes) {
  const fs::path other = "/dev/shm";
  struct stat here{}, there{};
  // A rename cannot cross file systems, so the test needs two different device numbers.
  if (::stat(dir.c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system at " << other;
  }
  // The process id keeps test runs going on at the same time from using one file.
  const fs::path target = other / ("vorla-move-" + std::to_string(::getpid()));
  write_file(dir / "EVENT.SYS", "payload");
  move_file("EVENT.SYS", target.string());
  EXPECT_FALSE(fs::exists(dir / "EVENT.SYS"));
  EXPECT_EQ(slurp(target), "payload");
  // The target is outside the scratch directory and has to be removed by hand.
  fs::remove(target);
}

}  // namespace
}  // namespace vorla::display_test
