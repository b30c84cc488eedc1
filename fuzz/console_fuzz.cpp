// SPDX-License-Identifier: MIT
// The console's ANSI interpreter fed any bytes in pieces of random size, on a screen of random
// height with a random window and colour mode. After every piece the cursor is inside the
// window, the window inside the screen, the screen its full size, and no cell outside the window
// has changed. The same bytes fed in pieces of 128 (as the output stream hands them over) leave
// exactly the same console, since a sequence may be split anywhere. A console nobody sees, which
// keeps the bytes unread until the model is read, ends exactly the same too, whether it is read
// only at the end or after every few pieces, and whether the pieces reach it through
// console_filter or console_write.
//
// Input: the bytes shown, then (from the input's end) the screen, the window, the pieces and how
// often the unseen console is read.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/base/console.h"
#include "fuzz_support.h"

using namespace vorla;

static_assert(sizeof(screen_cell) == 2);  // cells compare as bytes

namespace {

struct screen_setup {
  int caller_rows = 23;
  bool monochrome = false;
  int left = 1, top = 1, right = console_columns, bottom = 25;
  std::uint8_t attr = 7;
};

// A fresh console of the setup's size, every cell outside the setup's window holding a
// character and colour of its own (so that a change there shows), then the window and colour.
void start(const screen_setup& s, console_watch watch) {
  console_reset();
  console_set_watch(watch);
  if (s.caller_rows != 23) console_resize(s.caller_rows);
  console_set_monochrome(s.monochrome);
  full_window();
  const int rows = console().rows();
  auto mark = [&](int y, int from, int to) {
    if (y == rows) to = std::min(to, console_columns - 1);  // the last cell would scroll
    if (from > to) return;
    std::string run;
    for (int x = from; x <= to; ++x) run += static_cast<char>('a' + (x + y) % 26);
    goto_xy(from, y);
    set_text_attr(static_cast<std::uint8_t>(y));
    console_filter(run);
  };
  for (int y = 1; y <= rows; ++y) {
    if (y < s.top || y > s.bottom) {
      mark(y, 1, console_columns);
    } else {
      mark(y, 1, s.left - 1);
      mark(y, s.right + 1, console_columns);
    }
  }
  set_window(s.left, s.top, s.right, s.bottom);
  set_text_attr(s.attr);
}

bool inside_window(const console_state& c, int x, int y) {
  return x >= c.win_left && x <= c.win_right && y >= c.win_top && y <= c.win_bottom;
}

void check_shape(const console_state& c, const std::vector<screen_cell>& before) {
  FUZZ_CHECK(c.rows() == c.caller_rows + 2);
  FUZZ_CHECK(c.cells.size() == static_cast<std::size_t>(console_columns * c.rows()));
  FUZZ_CHECK(c.win_left >= 1 && c.win_left <= c.win_right && c.win_right <= console_columns);
  FUZZ_CHECK(c.win_top >= 1 && c.win_top <= c.win_bottom && c.win_bottom <= c.rows());
  FUZZ_CHECK(inside_window(c, c.cursor_x, c.cursor_y));
  FUZZ_CHECK(c.ansi_count >= 0 && c.ansi_count <= ansi_max_params);
  FUZZ_CHECK(c.ansi_fore <= 7 && c.ansi_back <= 7);
  // Row by row, the cells left of the window, right of it, and whole rows above and below it.
  auto same = [&](int y, int from, int to) {
    if (from > to) return true;
    const std::size_t i = static_cast<std::size_t>((y - 1) * console_columns + (from - 1));
    return std::memcmp(&c.cells[i], &before[i], sizeof(screen_cell) * static_cast<std::size_t>(to - from + 1)) == 0;
  };
  for (int y = 1; y <= c.rows(); ++y) {
    if (y < c.win_top || y > c.win_bottom) {
      FUZZ_CHECK(same(y, 1, console_columns));
    } else {
      FUZZ_CHECK(same(y, 1, c.win_left - 1));
      FUZZ_CHECK(same(y, c.win_right + 1, console_columns));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  screen_setup s;
  if (in.ConsumeBool()) s.caller_rows = in.ConsumeIntegralInRange<int>(1, 60);
  s.monochrome = in.ConsumeBool();
  if (in.ConsumeBool()) {
    s.left = in.ConsumeIntegralInRange<int>(1, console_columns);
    s.right = in.ConsumeIntegralInRange<int>(s.left, console_columns);
    s.top = in.ConsumeIntegralInRange<int>(1, s.caller_rows + 2);
    s.bottom = in.ConsumeIntegralInRange<int>(s.top, s.caller_rows + 2);
  } else {
    s.bottom = s.caller_rows + 2;
  }
  s.attr = in.ConsumeIntegral<std::uint8_t>();
  std::vector<std::size_t> pieces(in.ConsumeIntegralInRange<std::size_t>(0, 16));
  for (std::size_t& p : pieces) p = in.ConsumeIntegralInRange<std::size_t>(1, 200);
  const int read_every = in.ConsumeIntegralInRange<int>(1, 8);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  // Feeds the bytes in the fuzzed pieces, calling `after_piece` with the piece's number.
  auto feed = [&](auto after_piece, bool written = false) {
    std::string_view rest = bytes;
    std::size_t next = 0;
    while (!rest.empty()) {
      const std::size_t n = pieces.empty() ? rest.size() : std::min(rest.size(), pieces[next++ % pieces.size()]);
      if (written) {
        console_write(rest.substr(0, n));
      } else {
        console_filter(rest.substr(0, n));
      }
      rest.remove_prefix(n);
      after_piece(next);
    }
  };

  start(s, console_watch::watched);
  const std::vector<screen_cell> before = console().cells;
  feed([&](std::size_t) { check_shape(console(), before); });
  const console_state split = console();

  start(s, console_watch::watched);
  for (std::size_t at = 0; at < bytes.size(); at += console_buffer_size) {
    console_filter(std::string_view(bytes).substr(at, console_buffer_size));
  }
  FUZZ_CHECK(console() == split);

  start(s, console_watch::unwatched);
  feed([](std::size_t) {});
  FUZZ_CHECK(console() == split);

  start(s, console_watch::unwatched);
  feed([&](std::size_t piece) {
    if (piece % static_cast<std::size_t>(read_every) == 0) check_shape(console(), before);
  });
  FUZZ_CHECK(console() == split);

  start(s, console_watch::unwatched);
  feed([](std::size_t) {}, true);
  FUZZ_CHECK(console() == split);
  return 0;
}
