// SPDX-License-Identifier: MIT
// The console while nobody sees it keeps its output unread and interprets it only when the model
// is read; the model it then shows must be exactly the one interpreting every piece at once
// gives. Each case is fed to a console that counts as seen and to one that does not, in pieces
// of several sizes and with the model read between pieces, and the whole state is compared.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "framework/base/console.h"

namespace vorla {
namespace {

// The window's edges are screen positions counted from 1. The defaults describe the full screen of
// 25 rows, two more than the caller's 23; a case with 60 caller rows therefore sets bottom to 62.
struct screen_setup {
  int caller_rows = 23;
  int left = 1, top = 1, right = console_columns, bottom = 25;
  bool monochrome = false;
  std::uint8_t attr = 7;
  int start_row = 0;  // window-relative row the cursor starts on; 0: the window's bottom row
};

// Every cell of the screen holds a character and colour of its own, so a row the window should
// have pushed out, or a cell outside the window, shows when it is left behind or touched.
void start(const screen_setup& s, console_watch watch) {
  // The reset comes first, so nothing from the previous run is carried over, neither cells nor a
  // size or monochrome setting. The watch mode is chosen before any text is written, so even the
  // fill below is handled in that mode.
  console_reset();
  console_set_watch(watch);
  if (s.caller_rows != 23) console_resize(s.caller_rows);
  console_set_monochrome(s.monochrome);
  // goto_xy counts from the window's corner, so the fill needs the full window for y to be a
  // screen row.
  full_window();
  const int rows = console().rows();
  for (int y = 1; y <= rows; ++y) {
    std::string run;
    const int last = y == rows ? console_columns - 1 : console_columns;  // the last cell scrolls
    // The letters repeat every 26 rows but the colour does not: rows 1 and 27 both begin with 'c',
    // in colours 17 and 43. A row that ends up in the wrong place therefore differs in at least
    // one of the two.
    for (int x = 1; x <= last; ++x) run += static_cast<char>('a' + (x + y) % 26);
    goto_xy(1, y);
    set_text_attr(static_cast<std::uint8_t>(16 + y));
    console_filter(run);
  }
  // The window is set before the cursor because the cursor's row counts from the window's top. For
  // rows 5 to 15 the bottom row is 15 - 5 + 1 = 11.
  set_window(s.left, s.top, s.right, s.bottom);
  set_text_attr(s.attr);
  goto_xy(1, s.start_row != 0 ? s.start_row : s.bottom - s.top + 1);
}

// How the bytes reach the interpreter: in pieces of these sizes, in turn, and with the model
// read (where_x) after every `read_every` pieces (0: only at the end); through console_filter,
// or through console_write as the door's output reaches it.
struct feeding {
  // The list needs at least one size above 0: an empty one would divide by zero in fed, and one of
  // zeros alone would never use up the bytes.
  std::vector<std::size_t> sizes;
  int read_every = 0;
  bool written = false;
};

// One complete run: it prepares the screen, feeds all the bytes and returns the resulting state.
// Two runs with the same setup and bytes may differ only in the watch mode and the feeding, so
// their results must be equal.
console_state fed(const screen_setup& s, console_watch watch, const std::string& bytes,
                  const feeding& how) {
  start(s, watch);
  std::string_view rest = bytes;
  std::size_t next = 0;
  int pieces = 0;
  while (!rest.empty()) {
    // The sizes are used in turn and the last piece takes what is left. With sizes 3, 50, 200 and
    // 7, a text of 300 bytes goes in as 3, 50, 200, 7, 3 and 37.
    const std::size_t n = std::min(rest.size(), how.sizes[next++ % how.sizes.size()]);
    if (how.written) {
      console_write(rest.substr(0, n));
    } else {
      console_filter(rest.substr(0, n));
    }
    rest.remove_prefix(n);
    // The position is thrown away; the call is made because reading the model forces the unread
    // output to be interpreted at this point. With read_every at 97 that happens after pieces 97,
    // 194 and so on.
    if (how.read_every != 0 && ++pieces % how.read_every == 0) (void)where_x();
  }
  // The state is returned by value, so the copy stays as it is when the next run resets the
  // console.
  return console();
}

// The length counts only the letters, not the prefix or the line end, so 80 letters fill a row of
// the full screen exactly, whatever colour sequence stands before them.
std::string lines(int count, const std::string& prefix, int length, const std::string& end = "\r\n") {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += prefix;
    for (int k = 0; k < length; ++k) out += static_cast<char>('A' + (i * 7 + k) % 58);
    out += end;
  }
  return out;
}

// Output shaped like a listing with, now and then, any of the things a caller's screen may
// carry: colours, cursor moves, saved and restored cursor, clears, BEL and BS, long lines.
std::string mixed(unsigned seed, int tokens, int move_percent) {
  // The fixed seed gives the same output in each run of a build, so a failing case can be
  // repeated.
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::string out;
  for (int t = 0; t < tokens; ++t) {
    // One number from 0 to 99 picks the kind of token. With move_percent at 10, 0 to 9 are cursor
    // moves and clears, 10 to 24 colours, 25 to 29 single control characters, and the other 70 are
    // text.
    const int kind = pick(100);
    if (kind < move_percent) {
      static const char* const moves[] = {"\x1b[3A", "\x1b[2B", "\x1b[5C", "\x1b[9D", "\x1b[4;7H",
                                          "\x1b[s",  "\x1b[u",  "\x1b[K",  "\x1b[2J", "\x1b[99;1f"};
      out += moves[pick(10)];
    } else if (kind < move_percent + 15) {
      out += "\x1b[" + std::to_string(pick(2)) + ";" + std::to_string(30 + pick(8)) + ";" +
             std::to_string(40 + pick(8)) + (pick(4) == 0 ? ";5m" : "m");
    } else if (kind < move_percent + 20) {
      out += static_cast<char>("\x07\x08\r\n"[pick(4)]);
    } else {
      // Runs have 0 to 119 letters, so some are empty and some wrap past column 80. About one in
      // three has no line end, and the next token then continues on the same row.
      out += std::string(static_cast<std::size_t>(pick(120)), static_cast<char>('a' + pick(26)));
      out += pick(3) == 0 ? "" : "\r\n";
    }
  }
  return out;
}

struct lazy_case {
  const char* name;
  screen_setup setup;
  std::string bytes;
};

const std::vector<lazy_case>& lazy_cases() {
  const std::string colour_line = "\x1b[0;1;37m";
  // The cursor usually starts on the bottom row, so each line end scrolls once. That makes 24 and
  // 25 lines the edge for a window of 25 rows: after 24, the starting bottom row, its first 40
  // columns overwritten, is at the top; after 25 it is gone. Other cases put a clear, a cursor
  // move or a saved position before or within the last screenful, where earlier output can still
  // affect what remains visible.
  static const std::vector<lazy_case> cases = {
      {"a listing of many screenfuls", {}, lines(1200, colour_line, 78)},
      {"less than a screenful", {}, lines(10, colour_line, 78)},
      {"exactly the window's height of scrolls", {}, lines(25, colour_line, 40)},
      {"one scroll short of a window", {}, lines(24, colour_line, 40)},
      {"lines of 80 wrap, CR LF adds a blank line", {}, lines(300, "", 80)},
      {"long lines wrap several times", {}, lines(200, "\x1b[33m", 250, "\n")},
      {"no line ends: the text only wraps", {}, std::string(30000, 'w')},
      {"a part window", {23, 11, 5, 60, 15, false, 7, 0}, lines(400, "\x1b[32;44m", 70)},
      {"a part window starting on its top row", {23, 30, 8, 31, 20, false, 7, 1},
       lines(300, "", 5)},
      {"a window one row high", {23, 1, 10, 80, 10, false, 7, 0}, lines(500, colour_line, 78)},
      {"one row high and one column wide", {23, 40, 12, 40, 12, false, 7, 0},
       lines(500, "\x1b[35m", 3)},
      {"a taller screen", {60, 1, 1, 80, 62, false, 7, 0}, lines(900, colour_line, 78)},
      {"a one-row caller window", {1, 1, 1, 80, 1, false, 7, 0}, lines(300, colour_line, 20)},
      {"background colours fill the scrolled rows", {},
       lines(400, "\x1b[0;1;33;41m", 30) + "\x1b[0;5;36;42mend"},
      {"monochrome", {23, 1, 1, 80, 25, true, 0x1e, 0}, lines(400, "\x1b[1;31;46m", 50)},
      {"clear then a screenful", {}, lines(200, "", 60) + "\x1b[2J" + lines(30, "\x1b[34m", 60)},
      {"clear near the end", {}, lines(200, "", 60) + "\x1b[2J" + lines(3, "\x1b[34m", 60)},
      {"erase to line end on the bottom row", {},
       lines(300, "\x1b[0;33;44m", 50, "\x1b[2D\x1b[K\r\n") + "\x1b[1;32mtail\x1b[3D\x1b[K"},
      {"cursor up before the last screenful", {},
       lines(100, "", 50) + "\x1b[5Aup" + lines(100, "", 50)},
      {"cursor up in the last screenful", {}, lines(100, "", 50) + "\x1b[5Aup" + lines(5, "", 50)},
      {"up and back down in the last screenful", {},
       lines(100, "", 50) + "\x1b[5Aup\x1b[5Bdown" + lines(5, "", 50)},
      {"goto and save early, restore late", {},
       "\x1b[3;9H\x1b[s" + lines(200, "", 60) + "\x1b[ukept" + lines(2, "", 10)},
      {"save late, restore after", {}, lines(200, "", 60) + "\x1b[s" + lines(3, "", 10) + "\x1b[u!"},
      {"restore late, then save anew", {},
       "\x1b[3;9H\x1b[s" + lines(200, "", 60) + "\x1b[uold\x1b[7;2H\x1b[snew" + lines(2, "", 9)},
      {"backspace and bell on the bottom row", {}, lines(300, "ab\x08\x08", 40, "\x07\r\n")},
      {"a sequence unfinished at the end", {}, lines(200, colour_line, 70) + "\x1b[1;3"},
      {"an escape as the last byte", {}, lines(200, colour_line, 70) + "\x1b"},
      {"parameter leftovers of every kind", {},
       lines(200, "\x1b[1;2;3;4;5;6;7;8;9;10;11;12m\x1b[999;256;1m", 70) + "\x1b[;;7m"},
      {"the cursor starts above the bottom", {23, 1, 1, 80, 25, false, 7, 3}, lines(300, "", 70)},
      {"a part window, each line wrapping many rows", {23, 11, 5, 60, 15, false, 7, 0},
       lines(60, "\x1b[36m", 700)},
      {"a part window, lines ending at its right edge", {23, 11, 5, 60, 15, false, 7, 0},
       lines(300, "", 50) + lines(40, "", 100, "")},
      {"one row high, each line wrapping many rows", {23, 1, 10, 80, 10, false, 7, 0},
       lines(100, "", 500, "\n")},
      {"a run of text longer than the unread bound", {},
       lines(3, colour_line, 20) + std::string(70000, 'r') + lines(30, colour_line, 78)},
      {"runs across the unread bound", {}, lines(790, colour_line, 78) + lines(20, "", 400, "")},
      {"tab, vertical tab and form feed go into cells", {},
       lines(300, "a\tb\x0b", 96, "\x0c\r\n") + lines(100, "\t", 90, "\x0b")},
      {"the same colour, the colours before it changing", {},
       [] {
         // The index steps by 5 through 8 entries, so every 8 lines use each entry once, and i / 8
         // moves the starting point on by one each time. The order begins 0, 5, 2, 7, 4, 1, 6, 3
         // and then restarts at 1. The bold sequence stands in three entries, so the same bytes
         // arrive after different colours and must give different results.
         static const char* const colours[] = {"\x1b[1m",  "\x1b[44m", "\x1b[0m",
                                               "\x1b[5m",  "\x1b[1m",  "\x1b[32;5m",
                                               "\x1b[1m", "\x1b[0;1;37m"};
         std::string out;
         for (int i = 0; i < 600; ++i) out += lines(1, colours[(i * 5 + i / 8) % 8], 40 + i % 30);
         return out;
       }()},
      {"the same cursor move in every line, then a wrap", {},
       lines(300, "", 70, "\x1b[60D" + std::string(75, 'm'))},
      {"the start of a repeated colour at the end", {}, lines(200, colour_line, 70) + "\x1b[0;1;3"},
      {"mixed output, few moves", {}, mixed(1, 3000, 1)},
      {"mixed output, many moves", {}, mixed(2, 3000, 10)},
      {"mixed output in a part window", {23, 5, 3, 44, 9, false, 0x4f, 2}, mixed(3, 3000, 2)},
      {"mixed output in a window one row high", {23, 20, 7, 70, 7, false, 7, 0}, mixed(4, 3000, 3)},
  };
  return cases;
}

TEST(console_unseen, gives_the_model_interpreting_at_once_gives) {
  // Pieces of one byte cut every escape sequence apart, so its beginning has to be remembered
  // between calls. The feeding of 4096 reads the model after each piece, and the last two go
  // through console_write instead of console_filter.
  const std::vector<feeding> feedings = {
      {{console_buffer_size}, 0}, {{1}, 0}, {{3, 50, 200, 7}, 0}, {{1, 2, 5}, 97},
      {{61}, 13},                 {{4096}, 1},
      {{1, 78, 1, 1, 70000}, 0, true}, {{9, 1, 1}, 31, true}};
  for (const lazy_case& c : lazy_cases()) {
    // The expected state is made once per case, by a watched console fed in pieces as large as its
    // buffer.
    const console_state seen =
        fed(c.setup, console_watch::watched, c.bytes, feeding{{console_buffer_size}, 0});
    for (const feeding& how : feedings) {
      const console_state unseen = fed(c.setup, console_watch::unwatched, c.bytes, how);
      EXPECT_TRUE(unseen == seen) << c.name << ", pieces of " << how.sizes.front()
                                  << ", read every " << how.read_every;
      // The first check only says that the states differ. These name the part that does, with
      // numbers for the cursor and the colour, and the break then goes on to the next case instead
      // of reporting every other feeding too.
      if (unseen != seen) {
        EXPECT_EQ(unseen.cursor_x, seen.cursor_x) << c.name;
        EXPECT_EQ(unseen.cursor_y, seen.cursor_y) << c.name;
        EXPECT_EQ(unseen.text_attr, seen.text_attr) << c.name;
        EXPECT_TRUE(unseen.cells == seen.cells) << c.name;
        break;
      }
    }
  }
}

// Everything that reads or changes the model sees the output shown before it, and what it
// changes holds for the output shown after it.
TEST(console_unseen, every_call_sees_the_output_before_it) {
  // The text ends in the middle of a row, so a call that ignored the unread output would find the
  // wrong column as well as the wrong colour and rows.
  const std::string before = lines(100, "\x1b[0;1;36m", 70) + "ab";
  // Several calls depend on the state they find: the text attribute is raised by 1 from its
  // current value, and save_attr keeps whatever colour is set. They give the right result only if
  // the colours written before them have been interpreted.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"where", [] { (void)where_x(); (void)where_y(); }},
      {"goto", [] { goto_xy(5, 3); }},
      {"window", [] { set_window(3, 2, 70, 20); }},
      {"caller window", [] { caller_window(10); }},
      {"clear", [] { clear_screen(); }},
      {"clear to line end", [] { clear_to_eol(); }},
      {"colours", [] { status_colors(); save_attr(); normal_colors(); restore_attr(); }},
      {"text attribute", [] { set_text_attr(static_cast<std::uint8_t>(text_attr() + 1)); }},
      {"direct text", [] { console_write_direct("\x1b[1mdirect\r\n"); }},
      {"monochrome", [] { console_set_monochrome(true); }},
      {"resize", [] { console_resize(30); }},
      {"dump", [] { (void)console_dump_text(); }},
  };
  // This text builds on what the call left: it sets only a background, so the foreground must
  // carry over, and its last move is relative to the cursor.
  const std::string after = "\x1b[44mafter" + lines(3, "", 20) + "\x1b[2Aend";
  for (const auto& [name, call] : calls) {
    console_state results[2];
    for (int unseen = 0; unseen < 2; ++unseen) {
      // The screen is prepared anew for both runs, since calls such as the resize or the
      // monochrome switch would otherwise change the starting point of the next one.
      start(screen_setup{}, unseen != 0 ? console_watch::unwatched : console_watch::watched);
      console_write(before);
      call();
      console_write(after);
      results[unseen] = console();
    }
    EXPECT_TRUE(results[0] == results[1]) << name;
  }
}

TEST(console_unseen, dumps_show_the_output_not_yet_interpreted) {
  // The last line has no line end, so "last" is still on the bottom row when the dumps are taken.
  const std::string bytes = lines(60, "\x1b[0;32m", 30) + "\x1b[1;31mlast";
  std::string dumps[2][2];
  for (int unseen = 0; unseen < 2; ++unseen) {
    start(screen_setup{}, unseen != 0 ? console_watch::unwatched : console_watch::watched);
    console_write(bytes);
    dumps[unseen][0] = console_dump_text();
    dumps[unseen][1] = console_dump_attrs();
  }
  EXPECT_EQ(dumps[1][0], dumps[0][0]);
  EXPECT_EQ(dumps[1][1], dumps[0][1]);
  // Two equal dumps could both lack the text, so this makes sure that the end of the output really
  // is in them.
  EXPECT_NE(dumps[1][0].find("last"), std::string::npos);
}

TEST(console_unseen, reset_forgets_the_output_not_yet_interpreted) {
  start(screen_setup{}, console_watch::unwatched);
  // Both a colour and text are waiting when the reset comes. If either were interpreted later, the
  // attribute, the cursor or the cells would differ from those of a new state.
  console_write("\x1b[1;31mnever shown");
  console_reset();
  // Reading the model here would bring out anything still waiting, so equality with a default
  // state shows that the output was dropped and not just put off. The start function relies on
  // this, as it begins each run with a reset.
  EXPECT_TRUE(console() == console_state{});
}

}  // namespace
}  // namespace vorla
