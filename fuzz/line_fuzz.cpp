// SPDX-License-Identifier: MIT
// The line editor fed any keys at the local keyboard (all but the extended keys, which belong to
// the sysop), into a field of any size, with echo or as a password: the answer keeps to the
// field's size, holds only characters the input filter lets through, and a password's
// characters never reach the screen or the current line, only dots do.
//
// Input: the keys, then (from the input's end) the field size and the echo switch.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/conversation/line.h"
#include "framework/base/filter.h"
#include "fuzz_session.h"

using namespace vorla;

namespace {

std::string shown_text;  // everything the editor sent to the screen
void record(std::string_view text) { shown_text.append(text); }
void no_wait(int) {}

// Bytes the editor itself sends around the characters: erasing, the full-field and bad-key
// signals, line ends and the Ctrl-K mark.
bool editor_byte(char c) {
  return std::string_view(".\b \a\x18\r\n^K").find(c) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int max_len = in.ConsumeIntegralInRange<int>(-1, 300);
  const bool echo = in.ConsumeBool();
  std::string keys = in.ConsumeRemainingBytesAsString();
  std::replace(keys.begin(), keys.end(), '\0', 'x');  // extended keys are the sysop's
  // No colour sequences between the characters: graphics off.
  fuzz::start_session(output_devices{nullptr, nullptr, record, no_wait, record}, false, true);
  shown_text.clear();
  console_feed_keys(keys + "\r");

  std::string answer;
  line_input(answer, max_len, echo);
  if (answer == std::string(1, static_cast<char>(key_session_ending))) return 0;
  FUZZ_CHECK(answer.size() <= static_cast<std::size_t>(std::clamp(max_len, 1, 255)));
  for (char c : answer) FUZZ_CHECK(filter_char(static_cast<std::uint8_t>(c)) != 0);
  if (echo) {
    for (char c : answer) FUZZ_CHECK(shown_text.find(c) != std::string::npos);
  } else {
    for (char c : shown_text) {
      if (!editor_byte(c)) FUZZ_CHECK(answer.find(c) == std::string::npos);
    }
    FUZZ_CHECK(output.current_line == std::string(answer.size(), '.'));
  }
  return 0;
}
