// SPDX-License-Identifier: MIT
// Macro expansion of any line, with or without graphics, whatever the message parameters and
// the caller's facts hold: the line stays within 255 characters, and a parameter shows exactly
// as it was given, so that text the caller typed never calls up a macro, and so does the caller's name. The names the one-scan
// search finds in the line are those a search for each name on its own finds, a name replaced
// by a value leaves the line replace_text leaves, and a colour sequence is the attributes between
// ESC "[" and "m".
//
// Input: the line, the parameters and the caller's first name and city (see
// FuzzedDataProvider).
#include <fuzzer/FuzzedDataProvider.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/conversation/macros.h"
#include "framework/base/util.h"
#include "fuzz_session.h"

using namespace vorla;

namespace {

// The caller's port and the local keyboard: nothing goes anywhere, every key is Enter.
bool no_key() { return false; }
std::uint8_t enter_key() { return 13; }
void drop_text(std::string_view) {}
void no_wait(int) {}

// The table's names in the line, each looked for on its own.
std::bitset<macro_count> names_one_by_one(std::string_view line) {
  std::bitset<macro_count> names;
  for (std::size_t i = 0; i < macro_count; ++i)
    if (line.find(macro_table[i].name) != std::string_view::npos) names.set(i);
  return names;
}

// The line expanded; a More prompt that @MORE@ shows is answered with Enter at the keyboard.
std::string expanded(std::string line) {
  console_feed_keys(std::string(16, '\r'));
  expand_macros(line);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool graphics = in.ConsumeBool();
  fuzz::start_session(output_devices{no_key, enter_key, drop_text, no_wait, drop_text}, graphics,
                      in.ConsumeBool());
  sysop_keys.read_key = enter_key;
  macros.param2 = in.ConsumeRandomLengthString(200);
  macros.param3 = in.ConsumeRandomLengthString(200);
  macros.param4 = in.ConsumeRandomLengthString(200);
  macros.num5 = in.ConsumeIntegral<std::uint16_t>();
  macros.num7 = in.ConsumeIntegral<std::int32_t>();
  door_info.values.user_first = in.ConsumeRandomLengthString(20);
  user.user_rec.set(user_field::city, in.ConsumeRandomLengthString(24));
  const std::size_t entry = in.ConsumeIntegralInRange<std::size_t>(0, macro_count - 1);
  const std::string value = in.ConsumeRandomLengthString(40);
  const std::string line = in.ConsumeRemainingBytesAsString();

  FUZZ_CHECK(macro_names_in(line) == names_one_by_one(line));
  // The name put into the middle of the line as well, so that it is there to be replaced.
  const std::string_view name = macro_table[entry].name;
  for (const std::string& before : {line, line.substr(0, line.size() / 2) + std::string(name) +
                                              line.substr(line.size() / 2)}) {
    std::string replaced = before;
    const std::bitset<macro_count> names = macro_replace(replaced, entry, value);
    std::string reference = before;
    replace_text(reference, name, value);
    FUZZ_CHECK(replaced == reference);
    FUZZ_CHECK(names == names_one_by_one(reference));
  }
  const std::string_view attributes = std::string_view(line).substr(0, 40);
  const std::string sequence =
      graphics ? "\x1b[" + std::string(attributes.substr(0, current_color_limit)) + "m" : "";
  FUZZ_CHECK(ansi_color(attributes) == sequence);
  FUZZ_CHECK(macros.current_color == sequence.substr(0, current_color_limit));

  FUZZ_CHECK(expanded(line).size() <= macro_line_limit);

  // Each parameter alone shows as it is, whatever macro names its text holds.
  const std::string p2 = macros.param2.substr(0, macro_param_limit);
  const std::string p3 = macros.param3.substr(0, macro_param_limit);
  FUZZ_CHECK(expanded("$2$") == p2);
  FUZZ_CHECK(expanded("<$3$>") == "<" + p3 + ">");
  FUZZ_CHECK(expanded("$2$ and $3$") == (p2 + " and " + p3).substr(0, macro_line_limit));
  // The caller's first name shows as it is, whatever macro names it holds (or, should every
  // stand-in byte for its marks be taken, with its marks as '?').
  const std::string first = door_info.values.user_first;
  std::string marks_hidden = first;
  for (char& c : marks_hidden)
    if (c == '$' || c == '@') c = '?';
  const std::string shown = expanded("<@FIRST@>");
  FUZZ_CHECK(shown == "<" + first + ">" || shown == "<" + marks_hidden + ">");
  return 0;
}
