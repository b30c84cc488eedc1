// SPDX-License-Identifier: MIT
// A display file of any bytes shown in each of its modes (plain, closing screen, help with a
// topic), to a caller with or without graphics who answers the prompts on the way with keys
// of any kind: the display ends (at the file's end, at a No, or when the keys run out and the
// keyboard time-out ends the session), sends no piece of more than 240 characters, always
// closes its file and gives its buffer back, and shows the caller and the console exactly the
// same when the file is read in small blocks.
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
std::string to_caller;          // what the caller's port was handed
std::string to_console;         // what the local console was handed
bool no_key() { return false; }
std::uint8_t enter_key() { return 13; }
void to_port(std::string_view text) {
  longest_piece = std::max(longest_piece, text.size());
  to_caller.append(text);
}
void console_text(std::string_view text) { to_console.append(text); }
void no_wait(int) {}

constexpr std::array<int, 4> modes = {display_plain, display_closing, display_help, 7};

// What a display gets from the input, apart from the file's bytes.
struct display_case {
  int mode = display_plain;
  bool graphics = false;
  std::uint8_t page_length = 0;
  bool non_stop = false;
  std::string cmdline;
  std::string keys;
};

// The display of the file in a fresh session; with `block` the arena leaves room for a read
// buffer of that many bytes only, so the file arrives in blocks that small.
void run(const display_case& c, const std::string& path, std::uint32_t block) {
  fuzz::start_session(output_devices{no_key, enter_key, to_port, no_wait, console_text},
                      c.graphics, false);
  sysop_keys.read_key = enter_key;
  longest_piece = 0;
  to_caller.clear();
  to_console.clear();
  user.user_rec.set(user_field::page_length, c.page_length);
  if (c.non_stop) output.line_count = line_non_stop;
  commands.cmdline = c.cmdline;
  console_feed_keys(c.keys);
  std::uint8_t* hold = nullptr;
  if (block > 0) dos_getmem(hold, largest_block() - 4 * block);
  const std::uint32_t free_before = largest_block();
  display_file(path, c.mode);
  FUZZ_CHECK(largest_block() == free_before);
  FUZZ_CHECK(longest_piece <= 240);
  release_mem(hold);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  display_case c;
  c.mode = modes[in.ConsumeIntegralInRange<std::size_t>(0, modes.size() - 1)];
  c.graphics = in.ConsumeBool();
  c.page_length = in.ConsumeIntegralInRange<std::uint8_t>(0, 30);
  c.non_stop = in.ConsumeBool();
  c.cmdline = in.ConsumeRandomLengthString(20);
  c.keys = in.ConsumeRandomLengthString(40);
  std::replace(c.keys.begin(), c.keys.end(), '\0', 'x');  // extended keys are the sysop's
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const std::string path = fuzz::scratch_file("SCREEN", bytes);

  run(c, path, 0);
  const std::string caller = to_caller;
  const std::string console = to_console;
  // The same display read in blocks of 16 to 128 bytes shows exactly the same: a line, an @X
  // code or a line end split across blocks comes out as when it sits inside one.
  run(c, path, 16U << (bytes.size() % 4));
  FUZZ_CHECK(to_caller == caller);
  FUZZ_CHECK(to_console == console);
  return 0;
}
