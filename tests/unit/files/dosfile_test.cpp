// SPDX-License-Identifier: MIT
#include "framework/base/dosfile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/base/memory.h"
#include "host/clock.h"
#include "host/fs.h"
#include "host/settings.h"
#include "tests/unit/fixture.h"

namespace vorla {
namespace {

namespace fsys = std::filesystem;

using test::slurp;
using test::spit;

// Builds the whole text of one expected report, leading space included, so tests can compare
// complete trace lines: line_of("6", "DATA", "READ") gives " DOS error [6] on file [DATA] during
// [READ]".
std::string line_of(std::string_view error, std::string_view file, std::string_view op) {
  return " DOS error [" + std::string(error) + "] on file [" + std::string(file) + "] during [" +
         std::string(op) + "]";
}

// Each test runs in a directory of its own on the test clock, with the trace output captured.
class DosFile : public ::testing::Test {
 protected:
  // Environment, settings, injected host faults and the clock are shared by the whole process, so
  // they are put back to a known state before a test starts. The sink goes in last; tests that
  // call dosfile_init() afterwards install it again before they look at traces.
  void SetUp() override {
    ::unsetenv("RETRY_COUNT");
    ::unsetenv("DUNDEBUG");
    host_settings_reset();
    host_fs_reset();
    dosfile_reset();
    // On the test clock a pause shows up as a jump in now() and costs no real time, which lets
    // tests check waits of several seconds to the millisecond.
    host_clock_use_test(host_time{});
    fsys::create_directories(dir / "logs");
    set_trace_sink([this](std::string_view line) { traces.emplace_back(line); });
  }
  void TearDown() override {
    ::unsetenv("RETRY_COUNT");
    ::unsetenv("DUNDEBUG");
    dosfile_reset();
    host_fs_reset();
    host_clock_use_real();
  }
  std::int64_t now() const { return host_monotonic_ms(); }

  // Must stay declared before dir: members are initialised in declaration order, and dir copies
  // its path from here.
  test::test_dir scratch{"dos"};  // the current directory while the test runs
  const fsys::path dir = scratch.path;
  std::vector<std::string> traces;
};

// Error 2 is an ordinary answer to callers that probe for a file, so it must cost one host call
// and leave no report and no pause. A missing directory, tested next, is treated differently.
TEST_F(DosFile, MissingFileFailsAtOnceSilently) {
  const auto start = now();
  EXPECT_EQ(file_open("LOGS\\NONE.DAT", 0), -1);
  EXPECT_EQ(last_error(), 2);
  EXPECT_TRUE(traces.empty());
  EXPECT_EQ(now(), start);
  EXPECT_EQ(host_fs_calls(host_fs_call::open), 1);
}

// Error 3 is reported and followed by one 3000 ms pause, yet the single open call shows that the
// pause does not lead to another attempt.
TEST_F(DosFile, MissingDirectoryIsReportedOnceWithoutRetry) {
  const auto start = now();
  EXPECT_EQ(file_open("NODIR\\X.DAT", 2), -1);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0], line_of("DIR NOT FOUND", "NODIR\\X.DAT", "OPEN"));
  EXPECT_EQ(now() - start, 3000);
  EXPECT_EQ(host_fs_calls(host_fs_call::open), 1);
  EXPECT_EQ(last_error(), 3);
}

// The count is the total number of attempts, not the extra ones after the first. With 2 there are
// two host opens, two reports and two pauses of 3000 ms, hence 6000.
TEST_F(DosFile, AKeptLockIsRetriedRetryCountTimes) {
  ::setenv("RETRY_COUNT", "2", 1);
  dosfile_init();
  set_trace_sink([this](std::string_view line) { traces.emplace_back(line); });
  spit(dir / "USERS", "x");
  // A thousand pending faults outlast the attempts, so the lock never clears within the call.
  // EAGAIN is reported under the same words as EACCES, "ACCESS DENIED".
  host_fs_inject(host_fs_call::open, EAGAIN, 1000);
  const auto start = now();
  EXPECT_EQ(file_open("USERS", 2), -1);
  EXPECT_EQ(traces, (std::vector<std::string>{line_of("ACCESS DENIED", "USERS", "OPEN"),
                                              line_of("ACCESS DENIED", "USERS", "OPEN")}));
  EXPECT_EQ(now() - start, 6000);
  EXPECT_EQ(host_fs_calls(host_fs_call::open), 2);
}

// A mount whose file system daemon is gone answers ENOTCONN to everything and will not come
// back within the call: each failure is reported once as error 21, with no retry and no pause,
// so the caller's fatal handling follows at once.
TEST_F(DosFile, AGoneMountFailsAtOnceWithoutRetryOrPause) {
  spit(dir / "USERS", "abc");
  struct gone_case {
    const char* label;
    host_fs_call call;
    const char* op;
  };
  // Each row names the host call that fails and the operation word its report must carry; the
  // create row also uses a file name of its own, NEW.
  const gone_case cases[] = {{"open", host_fs_call::open, "OPEN"},
                             {"create", host_fs_call::create, "CREAT"},
                             {"read", host_fs_call::read, "READ"},
                             {"write", host_fs_call::write, "WRITE"}};
  for (const auto& c : cases) {
    traces.clear();
    host_fs_reset();
    // Opened before the fault goes in, because the read and write cases need a live handle. This
    // open also counts as a host call.
    const int h = file_open("USERS", 2);
    ASSERT_GE(h, 0) << c.label;
    host_fs_inject(c.call, ENOTCONN, 1000);
    const auto start = now();
    char buffer[3] = {};
    switch (c.call) {
      case host_fs_call::open: EXPECT_EQ(file_open("USERS", 2), -1); break;
      case host_fs_call::create: EXPECT_EQ(file_create("NEW"), -1); break;
      case host_fs_call::read: EXPECT_EQ(file_read(h, buffer, 3), -1); break;
      default: EXPECT_EQ(file_write(h, "xyz", 3), -1); break;
    }
    EXPECT_EQ(now(), start) << c.label;
    EXPECT_EQ(last_error(), dos_drive_not_ready) << c.label;
    // The open case sees 2 calls: the one that produced h, made after the counters were reset, and
    // the failing one. The other calls happen once, which proves there was no retry.
    EXPECT_EQ(host_fs_calls(c.call), c.call == host_fs_call::open ? 2 : 1) << c.label;
    EXPECT_EQ(traces, (std::vector<std::string>{
                          line_of("21", c.call == host_fs_call::create ? "NEW" : "USERS", c.op)}))
        << c.label;
    // Drops the faults still pending, so that neither the close nor the next round's opening of
    // USERS runs into them.
    host_fs_reset();
    file_close(h);
  }
  EXPECT_EQ(slurp(dir / "USERS"), "abc");
}

TEST_F(DosFile, ALockThatClearsOpensOnALaterAttempt) {
  spit(dir / "USERS", "x");
  // Two refusals and then success: attempts one and two each leave a report, and the third returns
  // the handle, well inside the default of 5 attempts.
  host_fs_inject(host_fs_call::open, EACCES, 2);
  const int h = file_open("USERS", 0);
  EXPECT_GE(h, 0);
  EXPECT_EQ(traces.size(), 2u);
  EXPECT_EQ(handle_name(h), "USERS");
  file_close(h);
  // The name kept for a handle goes away with the close, so a later report cannot name a file that
  // is no longer open.
  EXPECT_EQ(handle_name(h), "");
}

// An error other than access denied still gets its report and the 3000 ms pause, but the read is
// not repeated. A refused region is read again, and the caller sees just the full count of the
// successful attempt.
TEST_F(DosFile, ReadsRetryOnlyAccessDenied) {
  spit(dir / "DATA", "0123456789");
  const int h = file_open("DATA", 0);
  ASSERT_GE(h, 0);
  char buf[16];

  host_fs_inject(host_fs_call::read, EBADF);  // invalid handle
  auto start = now();
  EXPECT_EQ(file_read(h, buf, 4), -1);
  EXPECT_EQ(traces, (std::vector<std::string>{line_of("6", "DATA", "READ")}));
  EXPECT_EQ(now() - start, 3000);
  EXPECT_EQ(host_fs_calls(host_fs_call::read), 1);

  traces.clear();
  host_fs_inject(host_fs_call::read, EAGAIN, 1);  // a locked region that clears
  EXPECT_EQ(file_read(h, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(traces, (std::vector<std::string>{line_of("ACCESS DENIED", "DATA", "READ")}));
  file_close(h);
}

// Accepted values are whole numbers from 1 to 32767, with a leading blank or plus sign allowed.
// Zero, negatives, trailing letters as in "2x" and values past 32767 such as 40000 fall back to 5
// instead of being clamped.
TEST_F(DosFile, RetryCountFromTheEnvironment) {
  struct retry_case {
    const char* value;  // nullptr: unset
    int count;
  };
  const retry_case cases[] = {{nullptr, 5}, {"", 5},   {"0", 5},     {"abc", 5},   {"2x", 5},
                              {"-3", 5},    {"3", 3},  {" 7", 7},    {"+4", 4},    {"40000", 5},
                              {"32767", 32767}};
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("RETRY_COUNT", c.value, 1);
    } else {
      ::unsetenv("RETRY_COUNT");
    }
    dosfile_init();
    EXPECT_EQ(retry_count(), c.count) << (c.value ? c.value : "unset");
  }
}

TEST_F(DosFile, TracingOnlyForExactlyOn) {
  struct trace_case {
    const char* value;
    bool on;
  };
  const trace_case cases[] = {{"ON", true}, {"on", false}, {"On", false}, {"ON ", false}, {"1", false}};
  for (const auto& c : cases) {
    ::setenv("DUNDEBUG", c.value, 1);
    dosfile_init();
    EXPECT_EQ(trace_on(), c.on) << c.value;
  }
  // The dosfile_init() calls in the loop make it necessary to install the sink again, and the last
  // case left tracing off, so it is switched on by hand below.
  set_trace_sink([this](std::string_view line) { traces.emplace_back(line); });
  set_trace_on(true);
  spit(dir / "DUNMORE", "x");
  // The lower-case name finds DUNMORE on disk, and the trace line shows the name after trimming,
  // in the case the caller used.
  EXPECT_TRUE(dos_exists("dunmore  "));  // trailing blanks are not part of the name
  EXPECT_FALSE(dos_exists("DUNCHAT"));
  EXPECT_TRUE(dos_exists("LOGS"));  // directories count
  // An empty name is answered without a trace line, which is why three lines are expected for four
  // calls.
  EXPECT_FALSE(dos_exists(""));
  EXPECT_EQ(traces, (std::vector<std::string>{"dos_exists(dunmore)? -> TRUE",
                                              "dos_exists(DUNCHAT)? -> FALSE",
                                              "dos_exists(LOGS)? -> TRUE"}));
}

// A plain name is cut to 64 characters, so the 71 given here lose the last seven. Blanks, tabs and
// line ends are trimmed from the end.
TEST_F(DosFile, NamesAreCutAndTrimmed) {
  set_current_file(std::string(70, 'A') + "B");
  EXPECT_EQ(current_file(), std::string(64, 'A'));
  set_current_file("LOG.TXT \t\r\n");
  EXPECT_EQ(current_file(), "LOG.TXT");
  EXPECT_EQ(file_open("   ", 0), -1);
  EXPECT_EQ(file_create(""), -1);
  // Names that are empty after trimming must be refused before the host is asked; an empty path
  // handed on could otherwise resolve to the current directory.
  EXPECT_EQ(host_fs_calls(host_fs_call::open) + host_fs_calls(host_fs_call::create), 0);
  EXPECT_FALSE(file_delete(""));
}

// Counterpart of the 64-character cut: a path over 200 characters must survive create, open,
// rename and delete unshortened, since a cut path would name some other file.
TEST_F(DosFile, HostPathsOfAnyLengthAreKeptWhole) {
  // A directory more than 200 characters deep, named the way a host names its own.
  const std::filesystem::path deep = dir / std::string(100, 'n') / std::string(100, 'm');
  std::filesystem::create_directories(deep);
  const std::string file = (deep / "PCBOARD.SYS").string();
  ASSERT_GT(file.size(), 200U);
  const int out = file_create(file);
  ASSERT_NE(out, -1);
  EXPECT_EQ(current_file(), file);
  EXPECT_EQ(file_write(out, "abc", 3), 3);
  file_close(out);
  EXPECT_EQ(slurp(deep / "PCBOARD.SYS"), "abc");
  const int in = file_open(file, 0);
  ASSERT_NE(in, -1);
  file_close(in);
  EXPECT_TRUE(file_rename(file, (deep / "PCBOARD.OLD").string()));
  EXPECT_TRUE(std::filesystem::exists(deep / "PCBOARD.OLD"));
  EXPECT_TRUE(file_delete((deep / "PCBOARD.OLD").string()));
}

// Each case runs twice on fresh contents, first through file_cut_ctrlz() on a bare handle and then
// through text_append(). The returned position is both the new file length and the place where the
// appended text begins.
TEST_F(DosFile, AppendCutsTheFileAtTheFirstCtrlZOfTheLastBlock) {
  struct ctrlz_case {
    const char* label;
    std::string contents;
    std::int64_t position;
  };
  std::string with_early_z(300, 'a');
  with_early_z[10] = 26;  // outside the last 128-byte block
  std::string mid_z(200, 'b');
  // Two marks in the last block: the cut has to fall at 150, so the later one at 170 goes away
  // with everything after the first.
  mid_z[150] = 26;
  mid_z[170] = 26;
  const ctrlz_case cases[] = {
      {"300 bytes ending in ^Z", std::string(299, 'x') + '\x1a', 299},
      {"256 bytes without ^Z", std::string(256, 'y'), 256},
      {"128 bytes ending in ^Z", std::string(127, 'z') + '\x1a', 127},
      {"first ^Z of the last block", mid_z, 150},
      {"^Z only in an earlier block", with_early_z, 300},
      {"empty file", "", 0},
  };
  for (const auto& c : cases) {
    spit(dir / "LOG", c.contents);
    const int h = file_open("LOG", 2);
    ASSERT_GE(h, 0);
    EXPECT_EQ(file_cut_ctrlz(h), c.position) << c.label;
    file_close(h);
    EXPECT_EQ(slurp(dir / "LOG"), c.contents.substr(0, static_cast<std::size_t>(c.position)))
        << c.label;

    // The first half may have shortened the file, so the contents are written again before the
    // append is tried.
    spit(dir / "LOG", c.contents);
    text_file f;
    text_assign(f, "LOG");
    ASSERT_EQ(text_append(f), 0) << c.label;
    text_write(f, "N");
    EXPECT_EQ(text_close(f), 0);
    EXPECT_EQ(slurp(dir / "LOG"), c.contents.substr(0, static_cast<std::size_t>(c.position)) + "N")
        << c.label;
  }
  EXPECT_TRUE(traces.empty());
}

TEST_F(DosFile, AFailedCtrlZReadNeverCutsUnreadBytes) {
  const std::string contents = std::string(299, 'x') + '\x1a';
  spit(dir / "LOG", contents);
  const int h = file_open("LOG", 2);
  ASSERT_GE(h, 0);
  host_fs_inject(host_fs_call::read, EIO);
  // With the block unread there is no telling where a ^Z stands, so the full size of 300 comes
  // back and the file stays as it was, its final ^Z included.
  EXPECT_EQ(file_cut_ctrlz(h), 300);
  EXPECT_EQ(traces, (std::vector<std::string>{line_of("31", "LOG", "READ")}));
  file_close(h);
  EXPECT_EQ(slurp(dir / "LOG"), contents);
}

// Bytes that reach the file after the append looked at its end (another machine's entry that
// this machine's cached size does not show yet) are never written over: the entry follows them.
TEST_F(DosFile, AppendWritesAtTheEndTheFileHasWhenWritten) {
  spit(dir / "LOG", "first\r\n\x1a");
  text_file f;
  text_assign(f, "LOG");
  // Opening already removes the ^Z at offset 7. The other writer's line then starts there, and
  // "mine" must land at offset 14 instead of the 7 seen at opening.
  ASSERT_EQ(text_append_entry(f), 0);
  {
    std::ofstream other(dir / "LOG", std::ios::binary | std::ios::app);
    other << "other\r\n";
  }
  text_write_line(f, "mine");
  EXPECT_EQ(text_close(f), 0);
  EXPECT_EQ(slurp(dir / "LOG"), "first\r\nother\r\nmine\r\n");
}

// The flag describes the latest write alone: a failed or partial write sets it, and a complete one
// clears it, even one of zero bytes. It is the way to notice a full disk, for which no report is
// made.
TEST_F(DosFile, ShortWriteFlag) {
  spit(dir / "RO", "abc");
  const int ro = file_open("RO", 0);
  ASSERT_GE(ro, 0);
  EXPECT_EQ(file_write(ro, "xyz", 3), -1);  // the handle is not open for writing
  EXPECT_TRUE(file_short_write());
  EXPECT_EQ(traces, (std::vector<std::string>{line_of("6", "RO", "WRITE")}));
  file_close(ro);

  traces.clear();
  const int h = file_create("OUT");
  ASSERT_GE(h, 0);
  EXPECT_EQ(file_write(h, "abcdef", 6), 6);
  EXPECT_FALSE(file_short_write());
  host_fs_inject_short(host_fs_call::write, 2);  // the disk fills up
  EXPECT_EQ(file_write(h, "ghijkl", 6), 2);
  EXPECT_TRUE(file_short_write());
  EXPECT_TRUE(traces.empty());  // a full disk writes short without a report
  EXPECT_EQ(file_write(h, "", 0), 0);
  EXPECT_FALSE(file_short_write());
  file_close(h);
  // Six bytes from the first write plus the two that fitted from the second.
  EXPECT_EQ(slurp(dir / "OUT"), "abcdefgh");
}

// A successful seek leaves its result in file_position() and a failed one leaves -1, so a stale
// offset cannot be mistaken for the current one.
TEST_F(DosFile, SeeksAndThePositionTheyLeave) {
  spit(dir / "USERS", std::string(4000, 'u'));
  const int h = file_open("USERS", 2);
  ASSERT_GE(h, 0);
  EXPECT_EQ(file_seek(h, 0, 2), 4000);
  EXPECT_EQ(file_position(), 4000);
  // Record 9 of 400 bytes starts at 9 * 400 + 0 = 3600; records are numbered from 0.
  EXPECT_EQ(file_seek_record(h, 9, 400, 0), 3600);
  EXPECT_EQ(file_position(), 3600);
  EXPECT_EQ(file_seek(h, -10, 0), -1);
  EXPECT_EQ(file_position(), -1);
  EXPECT_EQ(traces, (std::vector<std::string>{line_of("22", "USERS", "LSEEK")}));
  file_close(h);
  traces.clear();
  // The handle is closed by now. The report carries RSEEK, not LSEEK, so record seeks can be told
  // apart from plain ones.
  EXPECT_EQ(file_seek_record(h, 1, 10, 0), -1);
  EXPECT_EQ(traces.size(), 1u);
  EXPECT_NE(traces[0].find("during [RSEEK]"), std::string::npos);
}

TEST_F(DosFile, CreateDeleteAndEmptyFiles) {
  EXPECT_EQ(file_create("NODIR\\NEW"), -1);
  EXPECT_EQ(traces, (std::vector<std::string>{line_of("DIR NOT FOUND", "NODIR\\NEW", "CREAT")}));
  spit(dir / "logs" / "old.txt", "contents");
  // The DOS name has to find the existing lower-case logs/old.txt and empty that file, not create
  // a second one beside it in capitals.
  make_empty_file("LOGS\\OLD.TXT");
  EXPECT_EQ(fsys::file_size(dir / "logs" / "old.txt"), 0u);
  EXPECT_TRUE(file_delete("LOGS\\OLD.TXT"));
  EXPECT_FALSE(fsys::exists(dir / "logs" / "old.txt"));
  EXPECT_FALSE(file_delete("LOGS\\OLD.TXT"));
  EXPECT_EQ(traces.size(), 1u);  // deletes are never reported
}

// Writes through the inline buffer, then reads the same file back twice, once with a large buffer
// supplied by the caller and once with the inline one.
TEST_F(DosFile, TextFilesWriteLinesAndReadBuffers) {
  text_file out;
  text_assign(out, "LOGS\\CALLER");
  ASSERT_EQ(text_rewrite(out), 0);
  const std::string long_line(300, 'L');  // more than the inline buffer holds
  text_write_line(out, "first");
  text_write_line(out, long_line);
  EXPECT_EQ(text_close(out), 0);
  EXPECT_EQ(out.handle, -1);
  const std::string expected = "first\r\n" + long_line + "\r\n";
  EXPECT_EQ(slurp(dir / "logs" / "CALLER"), expected);

  text_file in;
  text_assign(in, "logs\\caller");
  ASSERT_EQ(text_reset(in), 0);
  memory_reset(64);
  std::uint8_t* block = nullptr;
  dos_getmem(block, 8704);
  text_set_buffer(in, block, 8704);
  // The 8704-byte block takes the whole file in one fill: 7 bytes for the first line and 302 for
  // the second, 309 in all. The next fill finds the end and returns false.
  ASSERT_TRUE(text_fill(in));
  EXPECT_EQ(in.buf, block);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in.buf + in.pos), in.end - in.pos), expected);
  EXPECT_FALSE(text_fill(in));
  // Closed before the block is released, because in.buf still points into it.
  text_close(in);
  release_mem(block);

  text_file small;
  text_assign(small, "LOGS\\CALLER");
  ASSERT_EQ(text_reset(small), 0);
  ASSERT_TRUE(text_fill(small));
  // Without a supplied buffer a fill brings 128 bytes of the 309, leaving the handle at offset 128
  // with enough behind it for the raw read below.
  EXPECT_EQ(small.end, 128u);
  char raw[8];
  EXPECT_EQ(file_read_raw(small.handle, raw, sizeof raw), 8);
  text_close(small);
  // After the close the handle is -1; the raw read fails on it without a report, unlike
  // file_read().
  EXPECT_EQ(file_read_raw(small.handle, raw, sizeof raw), -1);
  EXPECT_TRUE(traces.empty());
}

// A missing file gives its DOS error 2, while a missing directory gives 65535 from reset, rewrite
// and append alike. Append treats a missing file as an empty one and creates it.
TEST_F(DosFile, TextOpenResults) {
  text_file f;
  text_assign(f, "NONE.TXT");
  EXPECT_EQ(text_reset(f), 2);
  text_assign(f, "NODIR\\NONE.TXT");
  EXPECT_EQ(text_reset(f), 65535);
  EXPECT_EQ(text_rewrite(f), 65535);
  EXPECT_EQ(text_append(f), 65535);
  text_assign(f, "LOGS\\NEW.LOG");
  EXPECT_EQ(text_append(f), 0);  // created
  text_write_line(f, "entry");
  EXPECT_EQ(text_close(f), 0);
  EXPECT_EQ(slurp(dir / "logs" / "NEW.LOG"), "entry\r\n");
}

TEST_F(DosFile, AShortBufferedWriteMarksTheTextFile) {
  text_file f;
  text_assign(f, "FULL.LOG");
  ASSERT_EQ(text_rewrite(f), 0);
  text_write(f, "entry");
  // Five characters are still waiting in the buffer, so the fault set here hits the write that
  // text_close() makes. Callers learn of lost text from the result of the close.
  host_fs_inject_short(host_fs_call::write, 1);
  EXPECT_EQ(text_close(f), text_write_fault);
}

TEST_F(DosFile, AnEntryTheDiskDoesNotTakeWholeIsCutBackOut) {
  spit(dir / "CALLER.LOG", "old entry\r\n\x1a");
  const std::string entry(200, 'e');  // more than one buffer: the second write comes up short
  text_file log;
  text_assign(log, "CALLER.LOG");
  ASSERT_EQ(text_append_entry(log), 0);
  text_write(log, entry);
  // The first 128 characters reached the disk during text_write(). This fault catches the
  // remaining 72 at the close, of which 10 get through, so the entry is already partly on disk
  // when it has to be taken back.
  host_fs_inject_short(host_fs_call::write, 10);
  EXPECT_EQ(text_close(log), text_write_fault);
  EXPECT_EQ(slurp(dir / "CALLER.LOG"), "old entry\r\n") << "no part of the entry is left";

  // A file appended to as a stream keeps what reached it.
  text_file capture;
  text_assign(capture, "CAPTURE.OUT");
  ASSERT_EQ(text_append(capture), 0);
  text_write(capture, entry);
  host_fs_inject_short(host_fs_call::write, 10);
  EXPECT_EQ(text_close(capture), text_write_fault);
  // 128 from the full buffer plus 10 from the short write; text_append() leaves them in place
  // where text_append_entry() would cut them out.
  EXPECT_EQ(slurp(dir / "CAPTURE.OUT"), entry.substr(0, 138));

  // An entry that goes whole is kept, after the entries before it.
  ASSERT_EQ(text_append_entry(log), 0);
  text_write_line(log, "next entry");
  EXPECT_EQ(text_close(log), 0);
  EXPECT_EQ(slurp(dir / "CALLER.LOG"), "old entry\r\nnext entry\r\n");
}

TEST_F(DosFile, ResettingAStateRecordClosesItsTextFile) {
  struct holder {
    text_file f;
  } h;
  text_assign(h.f, "HELD.LOG");
  ASSERT_EQ(text_append(h.f), 0);
  text_write(h.f, "kept");
  // Assigning a fresh record must first write out and close the file the old one holds; simply
  // overwriting the fields would lose "kept" and leak the handle.
  h = holder{};
  EXPECT_EQ(h.f.handle, -1);
  // The buffer pointer must refer to this object's own inline buffer. A pointer copied from the
  // temporary would dangle as soon as the statement ends.
  EXPECT_EQ(h.f.buf, h.f.inline_buf.data());
  EXPECT_EQ(slurp(dir / "HELD.LOG"), "kept");
}

// Two nodes append to one caller log at once: the second waits for the first's entry.
TEST_F(DosFile, ConcurrentAppendsNeverOverwriteEachOther) {
  // The lock is released by another process, so waiting for it has to take real time.
  host_clock_use_real();
  spit(dir / "CALLER.LOG", std::string("start\r\n") + '\x1a');
  text_file mine;
  text_assign(mine, "CALLER.LOG");
  ASSERT_EQ(text_append(mine), 0);
  text_write_line(mine, "first node");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status and leaves with _exit(), so it does not run the
  // fixture's teardown or the remaining tests a second time.
  if (child == 0) {
    text_file theirs;
    text_assign(theirs, "CALLER.LOG");
    const int opened = text_append(theirs);
    text_write_line(theirs, "second node");
    ::_exit(opened == 0 && text_close(theirs) == 0 ? 0 : 1);
  }
  ::usleep(200'000);  // the other node is now waiting for the lock
  // Closing writes the buffered entry and gives up the lock, which lets the child go on.
  EXPECT_EQ(text_close(mine), 0);
  int status = 0;
  // Waiting for the child comes before reading the log, since its entry is complete only when it
  // has closed the file.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(slurp(dir / "CALLER.LOG"), "start\r\nfirst node\r\nsecond node\r\n");
}

// The lock must hold between two open files of the same process as well. The second opener waits
// about 2 seconds, reports once and then appends without the lock, because a log entry matters
// more than strict turns.
TEST_F(DosFile, AnAppendLockHeldTooLongIsReportedOnceAndEveryEntryStillWritten) {
  text_file first, second;
  text_assign(first, "SHARED.LOG");
  ASSERT_EQ(text_append(first), 0);
  text_assign(second, "SHARED.LOG");
  auto start = now();
  ASSERT_EQ(text_append(second), 0);
  EXPECT_GE(now() - start, 2'000);
  EXPECT_LT(now() - start, 2'500) << "no pause follows the report: nothing is retried";
  EXPECT_EQ(traces, (std::vector<std::string>{line_of("ACCESS DENIED", "SHARED.LOG", "LOCK")}));
  text_write(second, "late ");
  text_close(second);

  // The holder is stuck: the next entry is neither waited for nor reported again.
  start = now();
  ASSERT_EQ(text_append(second), 0);
  // The earlier timeout is remembered, so a stuck holder costs one wait and not one for each
  // entry.
  EXPECT_EQ(now() - start, 0);
  EXPECT_EQ(traces.size(), 1u);
  text_write(second, "later");
  text_close(second);
  text_close(first);
  EXPECT_EQ(slurp(dir / "SHARED.LOG"), "late later");

  // Once the lock is free again it is taken as before.
  ASSERT_EQ(text_append(second), 0);
  // The flag tells a real lock from an append that went ahead without one; giving up earlier must
  // not switch locking off for good.
  EXPECT_TRUE(second.locked);
  text_close(second);
}

// A report made with no file in use has empty brackets for the name. Code 0 produces no line and
// also leaves last_error() at the earlier 33.
TEST_F(DosFile, ReportsGoToTheSinkInForce) {
  set_trace_sink({});
  std::vector<std::string> capture;
  set_trace_sink([&](std::string_view line) { capture.emplace_back(line); });
  report_dos_error(dos_op::unlck, 33);
  report_dos_error(dos_op::times, 0);  // no error, no report
  EXPECT_EQ(capture, (std::vector<std::string>{line_of("33", "", "UNLCK")}));
  EXPECT_EQ(last_error(), 33);
}

}  // namespace
}  // namespace vorla
