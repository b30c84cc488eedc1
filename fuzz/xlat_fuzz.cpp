// SPDX-License-Identifier: MIT
// Command translation of any answer through a translation file of any bytes, for callers of any
// security level: the answer comes back within 255 characters without trailing blanks; a first
// line made to translate the answer's first word does so; a file that never names the word
// leaves the answer as it was; and the reader's comment character is ";" afterwards.
//
// Input: the file's bytes, then (from the input's end) the answer, the level and whether the
// made line comes first (see FuzzedDataProvider). Files asking for a display (DISP-) are left
// to the display file target.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/conversation/xlat.h"
#include "framework/base/util.h"
#include "fuzz_session.h"

using namespace vorla;

namespace {

bool no_key() { return false; }
std::uint8_t enter_key() { return 13; }
void drop_text(std::string_view) {}
void no_wait(int) {}

// The answer as xlat hands it back when nothing applies: the first word, a blank and the rest,
// trailing blanks removed.
std::string unchanged(std::string answer) {
  std::string word = next_word(answer);
  std::string out = word.empty() ? answer : word + " " + answer;
  if (out.size() > cmdline_limit) out.resize(cmdline_limit);
  trim_right(out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::start_session(output_devices{no_key, enter_key, drop_text, no_wait, drop_text}, false,
                      false);
  std::string answer = in.ConsumeRandomLengthString(cmdline_limit);
  upper_case(answer);  // the prompts upper-case every answer
  user.user_security = in.ConsumeIntegral<std::uint8_t>();  // a level is a byte of the record
  const bool made_first = in.ConsumeBool();
  std::string file = in.ConsumeRemainingBytesAsString();
  if (file.find("DISP-") != std::string::npos) return -1;

  std::string rest = answer;
  const std::string word = next_word(rest);
  const bool made = made_first && !word.empty() && word.size() <= 100;
  if (made) file = "0 " + word + " XLATED\r\n" + file;
  const std::string path = fuzz::scratch_file("DUNXMORE", file);

  commands.cmdline = answer;
  xlat(path);
  const std::string& out = commands.cmdline;
  FUZZ_CHECK(out.size() <= cmdline_limit);
  FUZZ_CHECK(out.empty() || static_cast<unsigned char>(out.back()) > 32);
  if (made) {
    std::string expected = "XLATED " + rest;
    if (expected.size() > cmdline_limit) expected.resize(cmdline_limit);
    trim_right(expected);
    FUZZ_CHECK(out == expected);
  } else if (word.empty() || file.find(word) == std::string::npos) {
    FUZZ_CHECK(out == unchanged(answer));
  }
  if (!word.empty()) FUZZ_CHECK(comment_char() == ';');
  return 0;
}
