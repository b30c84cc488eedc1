// SPDX-License-Identifier: MIT
#include "framework/base/reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "framework/base/memory.h"
#include "framework/base/console.h"
#include "framework/base/heapstr.h"
#include "host/clock.h"
#include "host/fs.h"
#include "tests/unit/display/display_fixture.h"
#include "tests/unit/fixture.h"

namespace vorla {
namespace {

namespace fs = std::filesystem;

// The text the line and field readers return at the end of the data. It differs from the empty
// string, which is what a blank line gives.
const std::string z(1, ctrl_z);

// Tests the text and record readers against small files written to a scratch directory. The
// readers keep their state in globals: one open text file, one comment character, one end flag for
// record files. Each test therefore begins by resetting every layer below them and ends by
// resetting the readers, the file layer, the trace sink and the clock.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_clock_use_test({2024, 3, 5, 12, 0, 0, 0});  // DOS error pauses pass at once
    dosfile_reset();
    memory_reset(default_memory_kib);
    heapstr_reset();
    console_reset();
    reader_reset();
    host_fs_reset();
    // Taken after memory_reset, as the mark for leaks: once a file is closed, the largest free
    // block must be this size again.
    free_at_start_ = largest_block();
  }
  void TearDown() override {
    reader_reset();
    host_fs_reset();
    set_trace_sink({});
    host_clock_use_real();
  }

  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    test::spit(p, bytes);
    return p.string();
  }

  // The file of `records` records of `size` bytes, record r holding the byte r % 251 and, in
  // its first four bytes, r itself.
  std::string records_file(const std::string& name, std::uint32_t records, std::size_t size) {
    std::string bytes;
    for (std::uint32_t r = 0; r < records; ++r) bytes += record_bytes(r, size);
    return file(name, bytes);
  }
  // The number is stored low byte first. Record 300 begins with 2C 01 00 00 and goes on with bytes
  // of 49, since 300 % 251 is 49. A record read from the wrong offset is thus recognised.
  static std::string record_bytes(std::uint32_t r, std::size_t size) {
    std::string rec(size, static_cast<char>(r % 251));
    for (std::size_t i = 0; i < 4 && i < size; ++i) rec[i] = static_cast<char>(r >> (8 * i));
    return rec;
  }

  // Must stay declared before dir_, which is initialised from its path; members are built in the
  // order of declaration.
  test::test_dir scratch_{"reader", false};
  const fs::path dir_ = scratch_.path;
  std::uint32_t free_at_start_ = 0;
};

// ---- fast_readln, over every buffer size, so that each refill boundary is crossed ----

struct readln_case {
  const char* name;
  std::string bytes;
  // One more than the number of characters kept: a max of 5 keeps 4. When a fifth character comes
  // it is dropped, and the next call goes on behind it, so "abcdefgh" reads as "abcd" and "fgh".
  int max;
  std::vector<std::string> lines;  // what successive calls return
};

TEST_F(ReaderTest, FastReadlnAtEveryBufferSize) {
  const readln_case cases[] = {
      {"CR LF lines", "abc\r\ndef\n", 256, {"abc", "def", z, z}},
      {"CR is skipped anywhere", "a\rb\r\r\n", 256, {"ab", z}},
      {"an empty line is empty, not the end", "\n\n", 256, {"", "", z}},
      {"no final line end", "abc", 256, {"abc", z}},
      {"ABC then ^Z", "ABC\x1A", 256, {"ABC", z, z}},
      {"^Z in the middle ends the line", "x\x1Ay\n", 256, {"x", "y", z}},
      {"^Z alone", "\x1A", 256, {z, z}},
      {"NUL and control bytes are kept", std::string("a\0b\x01\x07\n", 6), 256, {std::string("a\0b\x01\x07", 5), z}},
      {"over the limit: one byte dropped", "abcdefgh\n", 5, {"abcd", "fgh", z}},
      {"exactly the limit", "abcd\r\n", 5, {"abcd", z}},
      {"limit then CR LF", "abcde\r\nx", 5, {"abcd", "", "x", z}},
      {"max of 1 keeps nothing", "ab\n", 1, {"", "", "", z}},
      {"empty file", "", 256, {z, z}},
  };
  for (const auto& c : cases) {
    const std::string path = file("READLN.TXT", c.bytes);
    // A size of 1 forces a refill before every byte, while 8704 holds each of these files whole.
    // The small sizes between them split CR LF pairs and the limit at different places.
    for (const std::size_t size : {1, 2, 3, 5, 7, 128, 8704}) {
      // Declared before the file because the file reads through it until it is closed.
      std::vector<std::uint8_t> buf(size);
      text_file f;
      text_assign(f, path);
      ASSERT_EQ(text_reset(f), text_ok);
      text_set_buffer(f, buf.data(), buf.size());
      std::string s;
      for (std::size_t i = 0; i < c.lines.size(); ++i) {
        fast_readln(f, s, c.max);
        EXPECT_EQ(s, c.lines[i]) << c.name << ", buffer " << size << ", call " << i;
      }
      text_close(f);
    }
  }
}

TEST_F(ReaderTest, FastReadlnEndsAtAReadError) {
  text_file f;
  text_assign(f, file("FAIL.TXT", "read later\n"));
  ASSERT_EQ(text_reset(f), text_ok);
  // Makes the coming read fail once. The failed call must replace the old text by the end mark,
  // and the call after it must find the line complete, with no bytes lost.
  host_fs_inject(host_fs_call::read, EIO);
  std::string s = "old";
  fast_readln(f, s, 256);
  EXPECT_EQ(s, z);
  fast_readln(f, s, 256);  // the failure was the read's, not the file's
  EXPECT_EQ(s, "read later");
  text_close(f);
}

TEST_F(ReaderTest, OneReadPerBufferNotPerLine) {
  std::string bytes;
  // Starting at 1000 keeps every number at four digits, so the file is exactly 11000 bytes: one
  // full buffer of 8704, one of 2296, and a read that finds nothing.
  for (int i = 0; i < 1000; ++i) bytes += "line " + std::to_string(1000 + i) + "\r\n";  // 11 bytes
  openfile(file("MANY.TXT", bytes));
  // Clears the call counts, so that what opening the file did is not counted.
  host_fs_reset();
  int lines = 0;
  while (!endfile()) {
    EXPECT_EQ(getline(256), "line " + std::to_string(1000 + lines));
    ++lines;
  }
  EXPECT_EQ(lines, 1000);
  EXPECT_EQ(host_fs_calls(host_fs_call::read), 3);  // two buffers of 8704 bytes, then the end
  closefile();
}

// ---- READBAS ----

TEST_F(ReaderTest, GetlineOfLongLines) {
  const std::string line300(300, 'x');
  std::string first = line300;
  // A repeating run of digits instead of one letter, so that a piece taken from the wrong position
  // would show.
  for (int i = 0; i < 300; ++i) first[i] = static_cast<char>('0' + i % 10);
  openfile(file("LONG.TXT", first + "\r\n12345678901\r\nnext\r\n"));
  ASSERT_TRUE(openfile_ok());
  // 255 characters are kept and the 256th is consumed without being returned, which is why the
  // next call starts at index 256.
  EXPECT_EQ(getline(256), first.substr(0, 255));
  EXPECT_EQ(getline(256), first.substr(256));  // characters 257 to 300
  EXPECT_EQ(getline(10), "123456789");
  EXPECT_EQ(getline(256), "next");
  EXPECT_TRUE(endfile());
  EXPECT_EQ(getline(256), z);
  EXPECT_EQ(getline(256), z);
  closefile();
}

TEST_F(ReaderTest, EmptyAndMarkerOnlyFilesReadAsTheEnd) {
  // No bytes at all, the marker alone, and data behind the marker must look the same to every
  // reader. The file does open; it is just at its end from the start. Text readers then give the
  // end mark, numbers give 0 and the flag gives false.
  for (const std::string& bytes : {std::string(), z, z + "garbage after the marker\r\n"}) {
    openfile(file("EMPTY.TXT", bytes));
    ASSERT_TRUE(openfile_ok());
    EXPECT_TRUE(endfile());
    EXPECT_EQ(getline(256), z);
    EXPECT_EQ(getstr(255), z);
    EXPECT_FALSE(getflag());
    EXPECT_EQ(getint(), 0);
    EXPECT_EQ(gettoken(20), z);
    EXPECT_EQ(getpath(), z);
    EXPECT_EQ(getnum(), 0);
    // Skipping at the end must return and not wait for lines that never come.
    skiplines(3);
    heap_string h = nullptr;
    getsave(h);
    EXPECT_EQ(heap_text(h), z);
    free_string(h);
    closefile();
  }
}

TEST_F(ReaderTest, LineReadings) {
  openfile(file("LINES.TXT",
                "   value  # comment\r\n"
                "\t x\r\n"
                "#all comment\r\n"
                "a#b\r\n"
                "-1\r\n"
                "Y\r\n"
                " 0\r\n"
                "y\r\n"
                "first\r\nsecond\r\nthird\r\nfourth\r\n"));
  // Blanks and tabs are removed in front, the comment is cut off, and the blanks left before it go
  // too.
  EXPECT_EQ(getstr(255), "value");
  EXPECT_EQ(getstr(255), "x");
  // A line that is all comment still counts as a line and reads as empty, unlike in gettoken,
  // which passes over it.
  EXPECT_EQ(getstr(255), "");
  EXPECT_EQ(getstr(255), "a");
  // The four lines read here are "-1", "Y", " 0" and "y". The first two mean true; a small y does
  // not.
  EXPECT_TRUE(getflag());
  EXPECT_TRUE(getflag());
  EXPECT_FALSE(getflag());
  EXPECT_FALSE(getflag());
  skiplines(0);
  // Zero and negative counts skip nothing, so the three lines skipped next are "first" to "third".
  skiplines(-2);
  skiplines(3);
  EXPECT_EQ(getline(256), "fourth");
  closefile();
}

TEST_F(ReaderTest, CommentCharacterCanChange) {
  set_comment_char(';');
  openfile(file("SEMI.TXT", "a#b ; c\r\n;x,y\r\nz\r\n"));
  // With ';' chosen, '#' is ordinary text.
  EXPECT_EQ(getstr(255), "a#b");
  EXPECT_EQ(gettoken(20), "z");  // the ';' line is skipped as a comment
  closefile();
  // The comment character outlives closefile; resetting the reader brings back '#'.
  reader_reset();
  EXPECT_EQ(comment_char(), '#');
}

TEST_F(ReaderTest, GetintTakesASignedNumberOnly) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"42", 42},   {"   42", 42}, {"-17", -17}, {"+5", 5},   {"12a", 0},        {"42 ", 0},
      {"", 0},      {"abc", 0},    {"  -", 0},   {"0", 0},    {"-99999999", -99999999},
      {"12345678901", 123456789},  // nine characters only
  };
  std::string bytes;
  for (const auto& [line, v] : cases) bytes += std::string(line) + "\r\n";
  openfile(file("INTS.TXT", bytes));
  for (const auto& [line, v] : cases) EXPECT_EQ(getint(), v) << '"' << line << '"';
  EXPECT_EQ(getint(), 0);  // the end
  closefile();
}

TEST_F(ReaderTest, GettokenBlanksAndComments) {
  openfile(file("SEC.LST",
                "# download security\r\n"
                "  C:\\DL\\ , *.ZIP,10,FREE\r\n"
                "   # indented comment, with a comma\r\n"
                "d:\\files\\,x.zip,Lvl 1a2,secret\n"
                "ABCDEFGHIJ,,\r\n"
                "# last line is a comment\r\n"));
  EXPECT_EQ(gettoken(65), "C:\\DL\\ ");  // only leading blanks are skipped
  EXPECT_EQ(gettoken(65), "*.ZIP");
  EXPECT_EQ(gettoken(10), "10");
  EXPECT_EQ(gettoken(65), "FREE");
  // getpath turns the field to capitals and drops the closing backslash.
  EXPECT_EQ(getpath(), "D:\\FILES");  // a bare LF ends the last field too
  EXPECT_EQ(getpath(), "X.ZIP");
  // getnum gathers the digits and ignores the rest: "Lvl 1a2" gives 1 and 2, hence 12.
  EXPECT_EQ(getnum(), 12);
  EXPECT_EQ(gettoken(65), "secret");
  EXPECT_EQ(gettoken(4), "ABCD");  // cut to n, the rest of the field consumed
  // The two commas end the cut field and an empty one, and the line end closes another empty one.
  // Only after both does the comment line get skipped and the end appear.
  EXPECT_EQ(gettoken(4), "");
  EXPECT_EQ(gettoken(4), "");
  EXPECT_EQ(gettoken(65), z);
  EXPECT_EQ(gettoken(65), z);
  closefile();
}

TEST_F(ReaderTest, GetsaveKeeps254Characters) {
  openfile(file("SAVE.TXT", std::string(300, 's') + "\r\nC:\\PCB\\USERS\r\n"));
  heap_string a = nullptr;
  heap_string b = nullptr;
  getsave(a);
  // getsave took 254 of the 300 characters and left the others in the file. Without this call the
  // second getsave would pick them up instead of the path.
  getline(256);  // the rest of the long line
  getsave(b);
  EXPECT_EQ(heap_text(a), std::string(254, 's'));
  EXPECT_EQ(heap_text(b), "C:\\PCB\\USERS");
  free_string(a);
  free_string(b);
  closefile();
}

TEST_F(ReaderTest, BufferExistsExactlyWhileAFileIsOpen) {
  openfile(file("A.TXT", "a\r\n"));
  ASSERT_TRUE(openfile_ok());
  // The buffer comes from the DOS memory pool, so its presence can be seen in the largest free
  // block.
  EXPECT_EQ(largest_block(), free_at_start_ - readbas_buffer_size);
  closefile();
  EXPECT_EQ(largest_block(), free_at_start_);
  closefile();  // twice is harmless
  EXPECT_EQ(getline(256), z);
}

TEST_F(ReaderTest, OpeningASecondFileWarnsAndClosesTheFirst) {
  const std::string a = file("A.TXT", "from a\r\n");
  const std::string b = file("B.TXT", "from b\r\n");
  openfile(a);
  EXPECT_EQ(console_dump_text().find("?READBAS"), std::string::npos);
  openfile(b);
  std::string screen = console_dump_text();
  std::erase(screen, '\n');  // the warning wraps at 80 columns
  EXPECT_NE(screen.find("?READBAS: openfile " + b + " during " + a + "!"), std::string::npos) << screen;
  EXPECT_TRUE(openfile_ok());
  EXPECT_EQ(getline(256), "from b");
  // The first file's buffer must have been given back before the second one was taken.
  EXPECT_EQ(largest_block(), free_at_start_ - readbas_buffer_size);  // one buffer, not two
  closefile();
  EXPECT_EQ(largest_block(), free_at_start_);
}

TEST_F(ReaderTest, MissingOrEmptyNameFailsQuietly) {
  openfile((dir_ / "NOSUCH.TXT").string());
  EXPECT_FALSE(openfile_ok());
  EXPECT_EQ(console_dump_text().find_first_not_of(" \n"), std::string::npos);  // nothing shown
  // With no file open, reading behaves as at the end of a file, so callers need no separate check
  // before their loops.
  EXPECT_TRUE(endfile());
  EXPECT_EQ(getline(256), z);
  EXPECT_EQ(gettoken(10), z);
  EXPECT_EQ(largest_block(), free_at_start_);
  openfile("");
  EXPECT_FALSE(openfile_ok());
  closefile();
}

// Bad input: every reader ends, never reads more than the file holds, and never hangs.
TEST_F(ReaderTest, ArbitraryBytesNeverHangOrOverRead) {
  // The fixed seed makes a failing input come back on the next run.
  std::mt19937 rng(1234);
  std::string garbage(64 * 1024, '\0');
  for (char& c : garbage) c = static_cast<char>(rng());
  std::string skewed;  // many line ends, commas, CRs, blanks and markers
  constexpr char specials[] = {'\r', '\n', ',', ' ', '#', '\x1A', '\0', 'a'};
  for (int i = 0; i < 20000; ++i) skewed.push_back(specials[rng() % sizeof specials]);
  const std::pair<const char*, std::string> inputs[] = {
      {"binary garbage", garbage},
      {"separators", skewed},
      {"a 1 MB line", std::string(1 << 20, 'L')},
      {"NUL bytes", std::string(5000, '\0')},
      {"no final line end", "one\r\ntwo"},
      {"a lone CR at the end", "x,\r"},
  };
  for (const auto& [name, bytes] : inputs) {
    const std::string path = file("BAD.DAT", bytes);
    // Lines: each call takes at least one byte until the end.
    openfile(path);
    std::size_t calls = 0, chars = 0;
    // The bound on the calls turns a reader that stands still into a failed check instead of an
    // endless loop. The check after the loop then tells whether the end was really reached.
    while (!endfile() && calls <= bytes.size()) {
      const std::string s = getline(256);
      EXPECT_LE(s.size(), 255U);
      chars += s.size();
      ++calls;
    }
    EXPECT_TRUE(endfile()) << name;
    EXPECT_LE(chars, bytes.size()) << name;
    closefile();
    // Fields, then every other reading, likewise.
    openfile(path);
    calls = 0;
    while (gettoken(65) != z && calls <= bytes.size()) ++calls;
    EXPECT_TRUE(endfile()) << name;
    closefile();
    openfile(path);
    // Mixes the readers on one file without looking at their values; they only have to return.
    // Short inputs run out early, so most of their calls are made at the end.
    for (int i = 0; i < 50; ++i) {
      (void)getstr(255);
      (void)getint();
      (void)getflag();
      (void)getpath();
      (void)getnum();
    }
    closefile();
  }
  EXPECT_EQ(largest_block(), free_at_start_);
}

// ---- bfile ----

TEST_F(ReaderTest, BfileDeliversEveryRecordThenEnds) {
  bfile f;
  bfile_open(f, records_file("NODES.DAT", 7, 53), 20, 53);
  EXPECT_FALSE(bfile_end());
  // 20 records of 53 bytes are 1060 bytes, rounded up to 67 paragraphs or 1072 bytes; the 12 is
  // the difference.
  EXPECT_EQ(largest_block(), free_at_start_ - 20 * 53 - 12);  // whole paragraphs
  std::vector<char> rec(53);
  for (std::uint32_t r = 0; r < 7; ++r) {
    bfile_read(f, rec.data());
    ASSERT_FALSE(bfile_end()) << r;
    EXPECT_EQ(std::string(rec.begin(), rec.end()), record_bytes(r, 53)) << r;
    EXPECT_EQ(bfile_pos(f), r + 1);
  }
  bfile_read(f, rec.data());
  EXPECT_TRUE(bfile_end());
  // Reading again at the end must leave the flag set.
  bfile_read(f, rec.data());
  EXPECT_TRUE(bfile_end());
  bfile_close(f);
  EXPECT_EQ(largest_block(), free_at_start_);
}

TEST_F(ReaderTest, BfileSeeksForwardAndBackward) {
  bfile f;
  bfile_open(f, records_file("NODES.DAT", 100, 53), 20, 53);
  std::vector<char> rec(53);
  auto read_number = [&] {
    bfile_read(f, rec.data());
    EXPECT_FALSE(bfile_end());
    // The first byte is enough, as the 100 record numbers all fit in it.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(rec[0]));
  };
  // A forward seek fills from the wanted record on.
  bfile_seek(f, 60);
  EXPECT_EQ(read_number(), 60U);
  EXPECT_EQ(f.base, 60U);
  EXPECT_EQ(f.count, 20U);
  // Backwards out of the buffer: records 25 to 44 are read, 30 comes next.
  bfile_seek(f, 30);
  EXPECT_EQ(bfile_pos(f), 30U);
  EXPECT_EQ(read_number(), 30U);
  // A backward fill starts a quarter of the buffer before the wanted record: 20 / 4 = 5, so 30 - 5
  // = 25. Further short steps back then stay inside the buffer.
  EXPECT_EQ(f.base, 25U);
  EXPECT_EQ(f.count, 20U);
  // Inside the buffer only the index moves; reading on to 44 needs no new fill.
  bfile_seek(f, 40);
  for (std::uint32_t r = 40; r <= 44; ++r) EXPECT_EQ(read_number(), r);
  EXPECT_EQ(f.base, 25U);
  // Forward fills continue where the buffer ended.
  EXPECT_EQ(read_number(), 45U);
  EXPECT_EQ(f.base, 45U);
  // Near the start the backward fill begins at record 0.
  bfile_seek(f, 3);
  EXPECT_EQ(read_number(), 3U);
  // 3 - 5 would fall below zero, so the start is held at 0.
  EXPECT_EQ(f.base, 0U);
  // Past the end: no record.
  bfile_seek(f, 500);
  bfile_read(f, rec.data());
  EXPECT_TRUE(bfile_end());
  // Going past the end is not final: a seek back to a real record makes reading work again.
  bfile_seek(f, 99);
  EXPECT_EQ(read_number(), 99U);
  bfile_read(f, rec.data());
  EXPECT_TRUE(bfile_end());
  bfile_close(f);
}

TEST_F(ReaderTest, BfileFirstFillIsAQuarterEarly) {
  bfile f;
  bfile_open(f, records_file("NODES.DAT", 100, 53), 20, 53);
  std::vector<char> rec(53);
  bfile_seek(f, 0);
  bfile_read(f, rec.data());
  EXPECT_EQ(rec[0], 0);
  EXPECT_EQ(f.base, 0U);
  bfile_close(f);
  // Opened afresh, a seek back from 60 to 50 fills from 45 on.
  bfile_open(f, records_file("NODES.DAT", 100, 53), 20, 53);
  bfile_seek(f, 60);
  // No read lies between the two seeks. The second still counts as a step back from 60, so the
  // fill begins at 50 - 5 = 45.
  bfile_seek(f, 50);
  bfile_read(f, rec.data());
  EXPECT_EQ(rec[0], 50);
  EXPECT_EQ(f.base, 45U);
  bfile_close(f);
}

TEST_F(ReaderTest, BfileOfAMissingFile) {
  bfile f;
  bfile_open(f, (dir_ / "NONE.DAT").string(), 20, 53);
  EXPECT_TRUE(bfile_end());
  EXPECT_EQ(f.handle, -1);
  EXPECT_EQ(f.buffer, nullptr);
  // Filled with a known letter to show that a read without a file leaves the caller's record
  // alone.
  std::vector<char> rec(53, 'k');
  bfile_seek(f, 5);
  bfile_read(f, rec.data());
  EXPECT_TRUE(bfile_end());
  EXPECT_EQ(rec[0], 'k');
  bfile_close(f);
  EXPECT_EQ(largest_block(), free_at_start_);
}

TEST_F(ReaderTest, BfileBufferSizing) {
  struct sizing_case {
    int recs, size;
    std::uint16_t max_recs;
  };
  // The buffer may not exceed 65024 bytes. For 53-byte records that is 1226 of them, or 64978
  // bytes, since one more would need 65031. A record larger than the limit, or a size or count of
  // 0, gives no buffer at all.
  const sizing_case cases[] = {{20, 53, 20}, {2000, 53, 1226}, {100, 65024, 1}, {5, 65025, 0}, {5, 0, 0}, {0, 53, 0}};
  const std::string path = records_file("SIZES.DAT", 3, 53);
  for (const auto& c : cases) {
    bfile f;
    bfile_open(f, path, c.recs, c.size);
    EXPECT_EQ(f.max_recs, c.max_recs) << c.recs << "x" << c.size;
    EXPECT_EQ(f.buf_bytes, c.max_recs * std::uint32_t(std::max(c.size, 0)));
    std::vector<char> rec(static_cast<std::size_t>(std::max(c.size, 1)));
    bfile_read(f, rec.data());
    // The file holds 3 * 53 = 159 bytes. With a size of 65024 there is room for one record but the
    // file can't fill it, so this too counts as the end.
    EXPECT_EQ(bfile_end(), c.max_recs == 0 || c.size != 53) << c.recs << "x" << c.size;
    bfile_close(f);
  }
  EXPECT_EQ(largest_block(), free_at_start_);
}

TEST_F(ReaderTest, BfilePartialLastRecordAndReadError) {
  bfile f;
  std::string bytes;
  for (std::uint32_t r = 0; r < 3; ++r) bytes += record_bytes(r, 53);
  bfile_open(f, file("PART.DAT", bytes + "half a record"), 20, 53);
  std::vector<char> rec(53);
  for (int r = 0; r < 3; ++r) {
    bfile_read(f, rec.data());
    EXPECT_FALSE(bfile_end());
  }
  // The 13 bytes left over are not a whole record and are not delivered.
  bfile_read(f, rec.data());
  EXPECT_TRUE(bfile_end());
  bfile_close(f);

  // A read that fails is reported by the file layer and ends the data.
  std::vector<std::string> traced;
  set_trace_sink([&](std::string_view line) { traced.emplace_back(line); });
  bfile g;
  bfile_open(g, file("FAIL.DAT", bytes), 20, 53);
  // Set after the open, so that the failure hits the first fill. Exactly one trace line is
  // expected for it.
  host_fs_inject(host_fs_call::read, EBADF);
  bfile_read(g, rec.data());
  EXPECT_TRUE(bfile_end());
  ASSERT_EQ(traced.size(), 1U);
  EXPECT_NE(traced[0].find("during [READ]"), std::string::npos) << traced[0];
  bfile_close(g);
}

TEST_F(ReaderTest, BfileFillAfterOneEndingInsideARecord) {
  std::vector<char> rec(53);
  auto read_number = [&](bfile& f) {
    bfile_read(f, rec.data());
    EXPECT_FALSE(bfile_end());
    std::uint32_t n = 0;
    // Puts the number together from four bytes, low byte first, the reverse of record_bytes.
    for (int i = 0; i < 4; ++i) n |= std::uint32_t(static_cast<std::uint8_t>(rec[i])) << (8 * i);
    return n;
  };

  // A read that brings a record and a half: the next fill starts at the second record.
  bfile f;
  bfile_open(f, records_file("SHORT.DAT", 10, 53), 20, 53);
  // 80 bytes are record 0 and 27 bytes of record 1. The next fill must go back to byte 53; going
  // on from byte 80 would shift every later record.
  host_fs_inject_short(host_fs_call::read, 80);
  EXPECT_EQ(read_number(f), 0U);
  for (std::uint32_t r = 1; r < 10; ++r) EXPECT_EQ(read_number(f), r);
  bfile_close(f);

  // Another node completes the half record at the end and adds one while the file is read.
  std::string bytes;
  for (std::uint32_t r = 0; r < 5; ++r) bytes += record_bytes(r, 53);
  const std::string path = file("GROWING.DAT", bytes.substr(0, 3 * 53 + 20));
  bfile g;
  bfile_open(g, path, 20, 53);
  for (std::uint32_t r = 0; r < 3; ++r) EXPECT_EQ(read_number(g), r);
  // The file had 179 bytes when first read, 20 of them from record 3. Now that it is complete,
  // record 3 must be read from its own start, not joined to the earlier piece.
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes.substr(3 * 53 + 20);
  EXPECT_EQ(read_number(g), 3U);
  EXPECT_EQ(read_number(g), 4U);
  bfile_close(g);

  // The first record still being written when the file is first read.
  const std::string first = file("FIRST.DAT", bytes.substr(0, 20));
  bfile h;
  bfile_open(h, first, 20, 53);
  bfile_read(h, rec.data());
  EXPECT_TRUE(bfile_end());
  // Brings the file to 106 bytes, two whole records. The end reported before must not stick, and
  // the position must still be record 0.
  std::ofstream(first, std::ios::binary | std::ios::app) << bytes.substr(20, 2 * 53 - 20);
  EXPECT_EQ(read_number(h), 0U);
  EXPECT_EQ(read_number(h), 1U);
  bfile_close(h);
}

// With the door's layers in place, the warning is a caller-log entry shown to the caller.
using ReaderWarning = display_test::DisplayTest;

TEST_F(ReaderWarning, OpeningASecondFileIsALogEntryShownToTheCaller) {
  remote_caller(false);
  savestr(pcbdat.caller_log, "CALLER");
  test::spit("A.TXT", "from a\r\n");
  test::spit("B.TXT", "from b\r\n");
  openfile("A.TXT");
  openfile("B.TXT");
  const std::string warning = "?READBAS: openfile B.TXT during A.TXT!";
  EXPECT_NE(display_test::rec.sent.find(warning + "\r\n"), std::string::npos)
      << display_test::rec.sent;
  // The log line is 62 characters wide before the line end: 6 blanks, the warning's 38 characters
  // and 18 blanks of filling.
  EXPECT_EQ(test::slurp("CALLER"), "      " + warning + std::string(62 - 6 - warning.size(), ' ') +
                                       "\r\n");
  EXPECT_EQ(getline(256), "from b");
  closefile();
}

}  // namespace
}  // namespace vorla
