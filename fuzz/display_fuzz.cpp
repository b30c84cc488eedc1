// A display file of any bytes shown in each of its modes (plain, closing screen, help with a
// topic), to a caller with or without graphics who answers the prompts on the way with keys
// of any kind: the display ends (at the file's end, at a No, or when the keys run out and the
// keyboard time-out ends the session), sends no piece of more than 240 characters, and
// always closes its file and gives its buffer back.
//
// Input: the file's bytes, then (from the input's end) the mode, the switches, the topic and
// the keys (see FuzzedDataProvider).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/conversation/dispfile.h"
#include "fuzz_session.h"

using namespace vorla;

namespace {

std::size_t longest_piece = 0;  // the longest text handed to the caller's port at once
bool no_key() { return false; }
std::uint8_t enter_key() { return 13; }
void to_port(std::string_view text) { longest_piece = std::max(longest_piece, text.size()); }
void drop_text(std::string_view) {}
void no_wait(int) {}

constexpr std::array<int, 4> modes = {display_plain, display_closing, display_help, 7};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int mode = modes[in.ConsumeIntegralInRange<std::size_t>(0, modes.size() - 1)];
  const bool graphics = in.ConsumeBool();
  fuzz::start_session(output_devices{no_key, enter_key, to_port, no_wait, drop_text}, graphics,
                      false);
  sysop_keys.read_key = enter_key;
  longest_piece = 0;
  user.user_rec.set(user_field::page_length, in.ConsumeIntegralInRange<std::uint8_t>(0, 30));
  if (in.ConsumeBool()) output.line_count = line_non_stop;
  commands.cmdline = in.ConsumeRandomLengthString(20);
  std::string keys = in.ConsumeRandomLengthString(40);
  std::replace(keys.begin(), keys.end(), '\0', 'x');  // extended keys are the sysop's
  console_feed_keys(keys);
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const std::string path = fuzz::scratch_file("SCREEN", bytes);
  const std::uint32_t free_before = largest_block();

  display_file(path, mode);
  FUZZ_CHECK(largest_block() == free_before);
  FUZZ_CHECK(longest_piece <= 240);
  return 0;
}
