// SPDX-License-Identifier: MIT
// The configuration reader over a file of any bytes, driven by a random sequence of its reads
// (getline, getstr, gettoken, getpath, getnum, getint, getflag, getsave, skipline, skiplines,
// and an open while the file is open) with random limits and comment characters. Every result keeps to its limit, every read before
// the end takes at least one byte (so a file of n bytes is read to its end by n reads of any
// kind), and the buffer is given back at the close.
//
// Input: the file's bytes, followed by the reads taken from the input's end (see
// FuzzedDataProvider: the integral values come from the back).
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/base/reader.h"
#include "fuzz_support.h"

using namespace vorla;

namespace {

const std::string end_mark(1, ctrl_z);

// Limits a read is given, from the usual to the odd.
constexpr std::array<int, 12> limits = {1, 2, 5, 10, 13, 65, 255, 256, 300, 0, -1, 4};

enum class op : std::uint8_t {
  getline, getstr, gettoken, getpath, getnum, getint, getflag, getsave, skipline, skiplines,
  comment, endfile, reopen, count_
};

void check_text(const std::string& s, int n_minus_one) {
  if (s == end_mark) return;
  FUZZ_CHECK(s.size() <= static_cast<std::size_t>(std::max(n_minus_one, 0)));
}

// Runs one read and checks its result against the read's limit.
void run(op o, int n, char comment, const std::string& path) {
  switch (o) {
    case op::getline: check_text(getline(n), n - 1); break;
    case op::getstr: {
      const std::string s = getstr(n);
      check_text(s, n - 1);
      if (s != end_mark && !s.empty()) FUZZ_CHECK(static_cast<unsigned char>(s[0]) > 32);
      break;
    }
    case op::gettoken: check_text(gettoken(n), n); break;
    case op::getpath: {
      const std::string s = getpath();
      check_text(s, 65);
      for (char c : s) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
      break;
    }
    case op::getnum: (void)getnum(); break;
    case op::getint: (void)getint(); break;
    case op::getflag: (void)getflag(); break;
    case op::getsave: {
      heap_string p = nullptr;
      getsave(p);
      FUZZ_CHECK(p != nullptr && heap_text(p).size() <= 254);
      free_string(p);
      break;
    }
    case op::skipline: skipline(); break;
    case op::skiplines: skiplines(n % 4); break;
    case op::comment: set_comment_char(comment); break;
    case op::endfile: (void)endfile(); break;
    case op::reopen:
      // Opening while a file is open warns, drops the open file and starts on the new one.
      openfile(path);
      FUZZ_CHECK(openfile_ok());
      break;
    case op::count_: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset_modules();
  FuzzedDataProvider in(data, size);
  struct step {
    op o;
    int n;
    char comment;
  };
  std::vector<step> steps(in.ConsumeIntegralInRange<std::size_t>(0, 24));
  for (step& s : steps) {
    s.o = static_cast<op>(in.ConsumeIntegralInRange<int>(0, static_cast<int>(op::count_) - 1));
    s.n = limits[in.ConsumeIntegralInRange<std::size_t>(0, limits.size() - 1)];
    s.comment = in.ConsumeBool() ? '#' : in.ConsumeIntegral<char>();
  }
  const bool tokens = in.ConsumeBool();  // how the rest of the file is read
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const std::string path = fuzz::scratch_file("READBAS.TXT", bytes);
  const std::uint32_t free_before = largest_block();

  openfile(path);
  FUZZ_CHECK(openfile_ok());
  for (const step& s : steps) run(s.o, s.n, s.comment, path);
  // Whatever is left is read to its end: each read before the end takes a byte at least.
  for (std::size_t i = 0; i <= bytes.size() && !endfile(); ++i) {
    if (tokens) {
      (void)gettoken(10);
    } else {
      (void)getline(256);
    }
  }
  FUZZ_CHECK(endfile());
  FUZZ_CHECK(getline(256) == end_mark);
  FUZZ_CHECK(gettoken(10) == end_mark);
  FUZZ_CHECK(getstr(10) == end_mark);
  FUZZ_CHECK(!getflag());
  FUZZ_CHECK(getint() == 0);
  closefile();
  closefile();
  FUZZ_CHECK(largest_block() == free_before);
  return 0;
}
