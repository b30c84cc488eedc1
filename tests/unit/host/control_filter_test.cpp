// SPDX-License-Identifier: MIT
#include "host/control_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace vorla {
namespace {

// Checks a filter that strips terminal control strings and stray C1 controls from text but lets
// plain text, C0 controls and other escape sequences through. Each table row pairs an input with
// its exact output, and the first test feeds it whole, byte by byte and cut in two, so the state
// kept in the filter object must carry a sequence across calls. The later tests cover a string
// left open over several calls and a separate function for printable text.
struct filter_case {
  const char* name;
  std::string in;
  std::string out;
};

// Literals are split after some hex escapes because \x takes every hex digit that follows: "\x07b"
// would be one escape, not BEL and a b.
const filter_case cases[] = {
    {"text and C0 controls pass", "ls\r\nok\t\a\b", "ls\r\nok\t\a\b"},
    {"CSI colours and moves pass", "\x1b[1;31mred\x1b[0m\x1b[2J\x1b[H", "\x1b[1;31mred\x1b[0m\x1b[2J\x1b[H"},
    {"other escapes pass", "\x1b(B\x1b" "7\x1b" "8\x1b=\x1b>", "\x1b(B\x1b" "7\x1b" "8\x1b=\x1b>"},
    {"OSC title ended by BEL", "a\x1b]0;owned\x07" "b", "ab"},
    {"OSC clipboard ended by ST", "a\x1b]52;c;ZXZpbA==\x1b\\b", "ab"},
    {"DCS", "a\x1bP+q544e\x1b\\b", "ab"},
    {"APC, PM and SOS", "1\x1b_x\x1b\\2\x1b^y\x1b\\3\x1bXz\x1b\\4", "1234"},
    {"a string aborted by CAN or SUB", "a\x1b]0;t\x18" "b\x1b]0;t\x1a" "c", "abc"},
    {"an ESC inside a string ends it and starts a sequence", "a\x1b]0;t\x1b[31mb", "a\x1b[31mb"},
    {"the string's bytes never leak, newlines included", "\x1b]0;\r\nrm -rf ~\r\n\x07ok", "ok"},
    {"eight-bit OSC and ST", "a\x9d" "0;t\x9c" "b", "ab"},
    {"eight-bit DCS ended by BEL", "a\x90q\x07" "b", "ab"},
    {"other eight-bit C1 dropped", "a\x9b" "31m\x84" "b", "a31mb"},
    {"OSC as UTF-8 C1 and ST", "a\xc2\x9d" "0;t\xc2\x9c" "b", "ab"},
    {"UTF-8 C1 CSI dropped", "a\xc2\x9b" "b", "ab"},
    {"UTF-8 text passes", "\xc2\xa0\xc3\xa9\xe2\x94\x80\xf0\x9f\x98\x80", "\xc2\xa0\xc3\xa9\xe2\x94\x80\xf0\x9f\x98\x80"},
    {"continuation bytes in 80-9F stay text", "\xe2\x94\x80\xe2\x80\x9c", "\xe2\x94\x80\xe2\x80\x9c"},
    {"C2 before ASCII passes", "\xc2" "a", "\xc2" "a"},
    {"a stray terminator is dropped", "a\x1b\\b", "ab"},
    {"ESC ESC starts over", "\x1b\x1b[m", "\x1b[m"},
    {"ESC ESC before a string", "a\x1b\x1b]0;t\x07]b", "a]b"},
};

// One filter serves all the pieces, since its state links them. A piece of 0 would never advance.
std::string run_in_pieces(std::string_view in, std::size_t piece) {
  host_control_filter f;
  std::string out;
  for (std::size_t at = 0; at < in.size(); at += piece) out += host_filter_controls(f, in.substr(at, piece));
  return out;
}

TEST(ControlFilter, ControlStringsAreDroppedWholeHoweverTheBytesAreSplit) {
  for (const filter_case& c : cases) {
    host_control_filter whole;
    EXPECT_EQ(host_filter_controls(whole, c.in), c.out) << c.name;
    EXPECT_EQ(run_in_pieces(c.in, 1), c.out) << c.name << " (byte at a time)";
    // Both parts are non-empty; for the four bytes of the stray terminator row, cut 2 parts ESC
    // from its backslash.
    for (std::size_t cut = 1; cut < c.in.size(); ++cut) {
      host_control_filter f;
      std::string out = host_filter_controls(f, std::string_view(c.in).substr(0, cut));
      out += host_filter_controls(f, std::string_view(c.in).substr(cut));
      EXPECT_EQ(out, c.out) << c.name << " split at " << cut;
    }
  }
}

TEST(ControlFilter, AStringLeftOpenDropsUntilItEnds) {
  host_control_filter f;
  EXPECT_EQ(host_filter_controls(f, "x\x1b]0;"), "x");
  EXPECT_EQ(host_filter_controls(f, std::string(100000, 'A')), "");
  EXPECT_EQ(host_filter_controls(f, "\x07" "y"), "y");
  // Once BEL has ended the string, nothing of it may linger in the state.
  EXPECT_EQ(f, host_control_filter{});
}

TEST(ControlFilter, PrintableTextShowsOnlyAsciiGraphics) {
  // Replacement is per byte: BEL, CR, LF, 9B and the two bytes of the UTF-8 letter give six
  // question marks.
  EXPECT_EQ(host_printable_text("refused\x1b]0;x\x07\r\n\x9b\xc3\xa9~"), "refused?]0;x??????~");
}

}  // namespace
}  // namespace vorla
