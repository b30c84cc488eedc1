// SPDX-License-Identifier: MIT
// The line reader over a file of any bytes, with a random line limit, read once through a
// buffer of random size and once through a buffer that holds the whole file: the lines must be
// the same whatever the refills, each within its limit, and the file must be read to its end in
// at most one call per byte.
//
// Input: the file's bytes, then (from the input's end) the limit and the buffer size.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/base/reader.h"
#include "fuzz_support.h"

using namespace vorla;

namespace {

// Every line of the file, read with `buffer_size` bytes of buffer.
std::vector<std::string> read_lines(const std::string& path, std::size_t buffer_size, int max,
                                    std::size_t file_size) {
  std::vector<std::uint8_t> buffer(buffer_size);
  text_file f;
  text_assign(f, path);
  FUZZ_CHECK(text_reset(f) == text_ok);
  text_set_buffer(f, buffer.data(), buffer.size());
  std::vector<std::string> lines;
  std::string s;
  const std::size_t limit = static_cast<std::size_t>(std::max(max, 1) - 1);
  for (std::size_t calls = 0; !readln_eof(f); ++calls) {
    FUZZ_CHECK(calls <= file_size);  // every call before the end takes a byte at least
    fast_readln(f, s, max);
    FUZZ_CHECK(s.size() <= std::max<std::size_t>(limit, 1));
    FUZZ_CHECK(s.find('\n') == std::string::npos && s.find('\r') == std::string::npos);
    lines.push_back(s);
  }
  fast_readln(f, s, max);
  FUZZ_CHECK(s == std::string(1, ctrl_z));  // at the end every read is the end marker
  text_close(f);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset_modules();
  FuzzedDataProvider in(data, size);
  const int max = in.ConsumeBool() ? 256 : in.ConsumeIntegralInRange<int>(-2, 300);
  const std::size_t buffer_size = in.ConsumeIntegralInRange<std::size_t>(1, 600);
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const std::string path = fuzz::scratch_file("LINES.TXT", bytes);

  const std::vector<std::string> small = read_lines(path, buffer_size, max, bytes.size());
  const std::vector<std::string> whole = read_lines(path, bytes.size() + 1, max, bytes.size());
  FUZZ_CHECK(small == whole);
  return 0;
}
