// SPDX-License-Identifier: MIT
#include "framework/base/console.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/settings.h"

namespace vorla {
namespace {

// What changed since the last draw; kept apart from the state so that two consoles that show
// the same screen compare equal however often they were drawn.
struct console_damage {
  std::vector<bool> dirty = std::vector<bool>(25, true);
  std::vector<host_scroll> scrolls;
  int bells = 0;
  bool repaint = true;
};

// The ANSI colour numbers 0..7 (black, red, green, yellow, blue, magenta, cyan, white) as PC
// colour numbers.
constexpr std::array<std::uint8_t, 8> ansi_to_pc = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::uint8_t attr_normal = 15;   // bright white on black
constexpr std::uint8_t attr_status = 112;  // black on light grey
constexpr std::uint8_t attr_flag = 240;    // blinking black on light grey
constexpr int max_caller_rows = 253;       // caller_rows + 2 must fit in a byte
// Unread output beyond this many bytes is settled at once, so the bytes kept stay bounded.
constexpr std::size_t pending_limit = 64 * 1024;
// Room for unread output kept between listings; more is given back once the output is settled.
constexpr std::size_t pending_room = 4 * 1024;

// What the interpreter changes besides the cells: the cursor, the colours, the saved cursor and
// the escape parser's leftovers.
struct filter_fields {
  int cursor_x = 1, cursor_y = 1;
  std::uint8_t text_attr = 7, ansi_fore = 7, ansi_back = 0;
  bool in_escape = false, ansi_skip = false;
  std::array<std::uint8_t, ansi_max_params> ansi_params{};
  int ansi_count = 0;
  std::uint8_t ansi_value = 0;
  bool ansi_digits = false;
  int saved_x = 1, saved_y = 1;
};

// Where the window scrolled during a cursor-only pass: the offset just past the byte that
// scrolled it and the fields as that byte left them.
struct scroll_mark {
  std::size_t at = 0;
  filter_fields fields;
};

// Bytes kept in order; room is taken as needed and never filled in advance.
struct byte_store {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

// Output shown while nobody watches the screen is kept here unread and interpreted only when
// something looks at or changes the model ("settling"). Settling first runs the interpreter in a
// cursor-only pass to find the last point from which the window's final content follows, so
// output that scrolled away unseen is never drawn into cells.
struct console_pending {
  byte_store bytes;  // output not yet interpreted, in order
  console_watch watch = console_watch::host;
  bool light = false;  // the cursor-only pass: no cell is written
  bool quiet = false;  // settling: nothing is recorded for the renderer
  int scrolls = 0;             // scrolls seen by the cursor-only pass
  std::size_t next_mark = 0;   // where the next scroll goes in `marks`
  std::vector<scroll_mark> marks;  // the last `window height` scrolls, a ring
};

console_state con;
console_damage damage;
console_pending pending;
void (*resize_handler)() = nullptr;
bool exit_hook_installed = false;
std::string fed_keys;  // keys fed by console_feed_keys, delivered before the terminal's

screen_cell& cell_at(int column, int row) {
  return con.cells[static_cast<std::size_t>((row - 1) * console_columns + (column - 1))];
}

void touch(int row) {
  if (pending.quiet) return;
  if (row >= 1 && row <= static_cast<int>(damage.dirty.size())) damage.dirty[row - 1] = true;
}

void fill(int row, int from, int to, std::uint8_t attr) {
  if (pending.light) return;
  for (int x = from; x <= to; ++x) cell_at(x, row) = screen_cell{' ', attr};
  touch(row);
}

// Field by field into `f` (a mark is taken at every scroll of a listing: no temporary copy).
void take_fields(filter_fields& f) {
  f.cursor_x = con.cursor_x;
  f.cursor_y = con.cursor_y;
  f.text_attr = con.text_attr;
  f.ansi_fore = con.ansi_fore;
  f.ansi_back = con.ansi_back;
  f.in_escape = con.in_escape;
  f.ansi_skip = con.ansi_skip;
  f.ansi_params = con.ansi_params;
  f.ansi_count = con.ansi_count;
  f.ansi_value = con.ansi_value;
  f.ansi_digits = con.ansi_digits;
  f.saved_x = con.saved_x;
  f.saved_y = con.saved_y;
}

void put_fields(const filter_fields& f) {
  con.cursor_x = f.cursor_x;
  con.cursor_y = f.cursor_y;
  con.text_attr = f.text_attr;
  con.ansi_fore = f.ansi_fore;
  con.ansi_back = f.ansi_back;
  con.in_escape = f.in_escape;
  con.ansi_skip = f.ansi_skip;
  con.ansi_params = f.ansi_params;
  con.ansi_count = f.ansi_count;
  con.ansi_value = f.ansi_value;
  con.ansi_digits = f.ansi_digits;
  con.saved_x = f.saved_x;
  con.saved_y = f.saved_y;
}

// The cursor-only pass notes a scroll instead of moving rows: `at` is the offset just past the
// byte that scrolled.
void note_scroll(std::size_t at) {
  scroll_mark& mark = pending.marks[pending.next_mark];
  if (++pending.next_mark == pending.marks.size()) pending.next_mark = 0;
  ++pending.scrolls;
  mark.at = at;
  take_fields(mark.fields);
}

// Moves the window's rows up by one and blanks its bottom row, as a DOS text window scrolls.
void scroll_window() {
  const int width = con.win_right - con.win_left + 1;
  for (int y = con.win_top; y < con.win_bottom; ++y) {
    std::copy_n(&cell_at(con.win_left, y + 1), width, &cell_at(con.win_left, y));
    touch(y);
  }
  fill(con.win_bottom, con.win_left, con.win_right, con.text_attr);
  if (pending.quiet || host_terminal_renderer() == host_renderer::none) return;
  if (con.win_left == 1 && con.win_right == console_columns && con.win_top < con.win_bottom) {
    if (!damage.scrolls.empty() && damage.scrolls.back().top == con.win_top - 1 &&
        damage.scrolls.back().bottom == con.win_bottom - 1) {
      ++damage.scrolls.back().count;
    } else {
      damage.scrolls.push_back(host_scroll{con.win_top - 1, con.win_bottom - 1, 1});
    }
  } else {
    damage.repaint = true;  // a part-width scroll is drawn row by row
  }
}

void line_feed() {
  if (con.cursor_y < con.win_bottom) {
    ++con.cursor_y;
  } else {
    scroll_window();
  }
}

// One character of plain text: printable codes go into the cell under the cursor, CR, LF, BS
// and BEL act as on a DOS text window.
void screen_put(std::uint8_t c) {
  switch (c) {
    case 7:
      if (!pending.quiet && host_terminal_renderer() != host_renderer::none) ++damage.bells;
      break;
    case 8:
      if (con.cursor_x > con.win_left) --con.cursor_x;
      break;
    case 10: line_feed(); break;
    case 13: con.cursor_x = con.win_left; break;
    default:
      cell_at(con.cursor_x, con.cursor_y) = screen_cell{c, con.text_attr};
      touch(con.cursor_y);
      if (++con.cursor_x > con.win_right) {
        con.cursor_x = con.win_left;
        line_feed();
      }
  }
}

// True for the characters screen_put writes into a cell (all but BEL, BS, LF and CR).
bool into_cell(char c) { return c != 7 && c != 8 && c != 10 && c != 13; }

// Whether any of the eight bytes is below 14, where BEL, BS, LF and CR are.
bool has_low_byte(const char* p) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  std::uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return ((w - ones * 14) & ~w & ones * 0x80) != 0;
}

// How many of the first `limit` characters go into cells before the first that does not; eight
// at a time while none of them can be one of those.
std::size_t cell_run(const char* p, std::size_t limit) {
  std::size_t n = 0;
  for (;;) {
    while (n + 8 <= limit && !has_low_byte(p + n)) n += 8;
    const std::size_t stop = std::min(limit, n + 8);
    while (n < stop && into_cell(p[n])) ++n;
    if (n < stop || n == limit) return n;
  }
}

void write_plain(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // A run of characters that fits on the cursor's row goes into its cells at once, as
    // screen_put would put them one by one.
    const std::size_t room = static_cast<std::size_t>(std::max(0, con.win_right - con.cursor_x + 1));
    const std::size_t n = cell_run(text.data() + i, std::min(room, text.size() - i));
    if (n == 0) {
      screen_put(static_cast<std::uint8_t>(text[i++]));
      continue;
    }
    screen_cell* cell = &cell_at(con.cursor_x, con.cursor_y);
    for (std::size_t k = 0; k < n; ++k) {
      cell[k] = screen_cell{static_cast<std::uint8_t>(text[i + k]), con.text_attr};
    }
    touch(con.cursor_y);
    con.cursor_x += static_cast<int>(n);
    i += n;
    if (con.cursor_x > con.win_right) {
      con.cursor_x = con.win_left;
      line_feed();
    }
  }
}

// The window and cursor calls without settling: the interpreter itself uses them.
void cursor_to(int column, int row) {
  column = std::max(column, 1);
  row = std::max(row, 1);
  const int x = con.win_left + column - 1;
  const int y = con.win_top + row - 1;
  if (x > con.win_right || y > con.win_bottom) return;
  con.cursor_x = x;
  con.cursor_y = y;
}

int window_x() { return con.cursor_x - con.win_left + 1; }

int window_y() { return con.cursor_y - con.win_top + 1; }

void clear_window() {
  for (int y = con.win_top; y <= con.win_bottom; ++y) {
    fill(y, con.win_left, con.win_right, con.text_attr);
  }
  con.cursor_x = con.win_left;
  con.cursor_y = con.win_top;
}

void set_colors() {
  std::uint8_t fore = con.ansi_fore;
  std::uint8_t back = con.ansi_back;
  bool blink = (con.text_attr & 0x80) != 0;
  bool bright = (con.text_attr & 0x08) != 0;
  for (int i = 0; i < con.ansi_count; ++i) {
    const int p = con.ansi_params[static_cast<std::size_t>(i)];
    if (p == 0) {
      fore = 7;
      back = 0;
      blink = false;
      bright = false;
    } else if (p == 1) {
      bright = true;
    } else if (p == 5) {
      blink = true;
    } else if (p >= 30 && p <= 37) {
      fore = ansi_to_pc[static_cast<std::size_t>(p - 30)];
    } else if (p >= 40 && p <= 47) {
      back = ansi_to_pc[static_cast<std::size_t>(p - 40)];
    }
  }
  con.ansi_fore = fore;
  con.ansi_back = back;
  int attr = fore + 16 * back;
  if (back != 0 && con.monochrome) attr = 16 * back;
  if (bright) attr += 8;
  if (blink) attr += 128;
  con.text_attr = static_cast<std::uint8_t>(attr);
}

void run_command(char letter) {
  const int p1 = con.ansi_params[0];
  const int p2 = con.ansi_params[1];
  switch (letter) {
    case 'A': cursor_to(window_x(), window_y() - p1); break;
    case 'B': cursor_to(window_x(), window_y() + p1); break;
    case 'C': cursor_to(window_x() + p1, window_y()); break;
    case 'D': cursor_to(window_x() - p1, window_y()); break;
    case 'H':
    case 'f': cursor_to(p2, p1); break;
    case 'J': clear_window(); break;
    case 'K': fill(con.cursor_y, con.cursor_x, con.win_right, con.text_attr); break;
    case 'm': set_colors(); break;
    case 's':
      con.saved_x = window_x();
      con.saved_y = window_y();
      break;
    case 'u': cursor_to(con.saved_x, con.saved_y); break;
    default: break;
  }
}

void start_sequence() {
  con.ansi_params.fill(1);
  con.ansi_count = 0;
  con.ansi_value = 0;
  con.ansi_digits = false;
  con.in_escape = true;
  con.ansi_skip = true;
}

// The characters of an escape sequence from text[i] on, up to and including the letter that
// ends it and runs its command; returns where the sequence ended, or `size` when it goes on
// past the text (the parser keeps its state in the model). Digits make up a parameter, ';'
// ends one (beyond ten they are read and dropped), and any other character is passed over.
std::size_t sequence_chars(const char* text, std::size_t size, std::size_t i) {
  std::uint8_t value = con.ansi_value;  // eight-bit arithmetic: 256 wraps to 0
  bool digits = con.ansi_digits;
  int count = con.ansi_count;
  while (i < size) {
    const char c = text[i++];
    const auto digit = static_cast<unsigned char>(c - '0');
    if (digit <= 9) {
      value = static_cast<std::uint8_t>(value * 10 + digit);
      digits = true;
    } else if (c == ';') {
      if (count < ansi_max_params) {
        ++count;
        if (digits) con.ansi_params[static_cast<std::size_t>(count - 1)] = value;
        digits = false;
        value = 0;
      }
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      if (count < ansi_max_params && digits) {
        con.ansi_params[static_cast<std::size_t>(count)] = value;
        ++count;
      }
      con.ansi_value = value;
      con.ansi_digits = digits;
      con.ansi_count = count;
      con.in_escape = false;
      run_command(c);
      return i;
    }
  }
  con.ansi_value = value;
  con.ansi_digits = digits;
  con.ansi_count = count;
  return i;
}

// Interprets one piece of the output stream into the model.
void filter(std::string_view s) {
  while (!s.empty()) {
    if (!con.in_escape) {
      const std::size_t esc = s.find('\x1b');
      write_plain(s.substr(0, esc));
      if (esc == std::string_view::npos) return;
      start_sequence();
      s.remove_prefix(esc + 1);
    }
    std::size_t i = 0;
    if (con.ansi_skip && i < s.size()) {
      con.ansi_skip = false;  // normally the "["
      ++i;
    }
    i = sequence_chars(s.data(), s.size(), i);
    s.remove_prefix(i);
  }
}

// Whether the cursor-only pass stops at the byte: BEL, BS, LF, CR and ESC, and also TAB, VT
// and FF, which lie among them and go into cells like any other character.
bool light_stop(char c) {
  const auto b = static_cast<unsigned char>(c);
  return static_cast<unsigned char>(b - 7) <= 6 || b == 27;
}

// The first byte of text[from, size) where light_stop holds, or `size` when there is none:
// sixteen bytes compared at a time (SSE2 or NEON), the rest one by one.
using byte16 = unsigned char __attribute__((vector_size(16)));

std::size_t find_light_stop(const char* text, std::size_t size, std::size_t from) {
  std::size_t p = from;
  for (; p + 16 <= size; p += 16) {
    byte16 v;
    std::memcpy(&v, text + p, sizeof v);
    const auto hit = (v - 7 <= 6) | (v == 27);
#if defined(__SSE2__)
    const int mask = __builtin_ia32_pmovmskb128(reinterpret_cast<__attribute__((vector_size(16))) char>(hit));
    if (mask != 0) return p + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
#else
    std::uint64_t low = 0, high = 0;
    std::memcpy(&low, &hit, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&hit) + sizeof low, sizeof high);
    if ((low | high) != 0) {
      for (; !light_stop(text[p]); ++p) {
      }
      return p;
    }
#endif
  }
  for (; p < size; ++p) {
    if (light_stop(text[p])) return p;
  }
  return size;
}

// `n` characters that go into cells, starting at offset `at` of the bytes, in the cursor-only
// pass: the cursor moves over them as screen_put would move it, wrapping at the window's right
// edge; a wrap on the bottom row scrolls. Only the last `height` scrolls can be the one settling
// starts from, so earlier ones are counted and not noted.
// light_run for a run that reaches the right edge; `room` is what was left of the row.
[[gnu::noinline]] void light_wrap(std::size_t at, std::size_t n, std::size_t room) {
  const auto width = static_cast<std::size_t>(con.win_right - con.win_left + 1);
  const std::size_t wraps = 1 + (n - room) / width;
  const int rest = static_cast<int>((n - room) % width);
  const auto down =
      std::min(wraps, static_cast<std::size_t>(std::max(0, con.win_bottom - con.cursor_y)));
  con.cursor_x = con.win_left;
  con.cursor_y += static_cast<int>(down);
  if (down < wraps) {
    const std::size_t height = pending.marks.size();
    const std::size_t skipped = wraps - down > height ? wraps - down - height : 0;
    pending.scrolls += static_cast<int>(skipped);
    pending.next_mark = (pending.next_mark + skipped) % height;
    for (std::size_t k = down + skipped; k < wraps; ++k) note_scroll(at + room + k * width);
  }
  con.cursor_x = con.win_left + rest;
}

inline void light_run(std::size_t at, std::size_t n) {
  // A cursor past the right edge (never, while the window holds it) wraps after one character,
  // as screen_put wraps it.
  const auto room = static_cast<std::size_t>(std::max(1, con.win_right - con.cursor_x + 1));
  if (n < room) {
    con.cursor_x += static_cast<int>(n);
    return;
  }
  light_wrap(at, n, room);
}

// The cursor-only pass over the bytes to settle: the cursor, colours and parser move as the
// interpreter moves them, no cell is written, and every scroll is noted. Escape sequences go
// through the interpreter itself; runs of plain characters are crossed in one step each.
//
// A listing sets the same colour before every line: a colour sequence met again, byte for byte,
// with the colours as they were before it the last time, leaves every field as it did then (it
// moves no cursor), so its outcome is taken over without parsing it again.
struct colour_memo {
  const char* bytes = nullptr;  // ESC to 'm', where it was met in the bytes being settled
  std::size_t length = 0;       // 0: none met yet
  byte16 head{};                // the sixteen bytes from there, when there are as many
  unsigned head_mask = 0;       // the sequence's bits among them; 0: compared byte by byte
  std::uint8_t attr_before = 0, fore_before = 0, back_before = 0;
  std::uint8_t attr = 0, fore = 0, back = 0;
  std::array<std::uint8_t, ansi_max_params> params{};
  int count = 0;
  std::uint8_t value = 0;
  bool digits = false;
};

// Whether the `left` bytes at `p` begin with the memo's sequence.
bool same_sequence(const colour_memo& memo, const char* p, std::size_t left) {
#if defined(__SSE2__)
  if (memo.head_mask != 0 && left >= 16) {
    byte16 v;
    std::memcpy(&v, p, sizeof v);
    const auto equal = reinterpret_cast<__attribute__((vector_size(16))) char>(v == memo.head);
    const auto mask = static_cast<unsigned>(__builtin_ia32_pmovmskb128(equal));
    return (mask & memo.head_mask) == memo.head_mask;
  }
#endif
  return std::memcmp(p, memo.bytes, memo.length) == 0;
}

void light_pass(std::string_view bytes) {
  pending.light = true;
  const char* text = bytes.data();
  const std::size_t size = bytes.size();
  colour_memo memo;
  colour_memo met;  // the sequence being parsed: where it began and the colours before it
  std::size_t i = 0;
  while (i < size) {
    if (con.in_escape) {
      if (con.ansi_skip) {
        con.ansi_skip = false;  // normally the "["
        ++i;
      }
      i = sequence_chars(text, size, i);
      if (met.bytes != nullptr && !con.in_escape && text[i - 1] == 'm') {
        memo = met;
        memo.length = static_cast<std::size_t>(text + i - met.bytes);
        memo.attr = con.text_attr;
        memo.fore = con.ansi_fore;
        memo.back = con.ansi_back;
        memo.params = con.ansi_params;
        memo.count = con.ansi_count;
        memo.value = con.ansi_value;
        memo.digits = con.ansi_digits;
        memo.head_mask = 0;
#if defined(__SSE2__)
        if (memo.length <= 16 && static_cast<std::size_t>(text + size - memo.bytes) >= 16) {
          std::memcpy(&memo.head, memo.bytes, sizeof memo.head);
          memo.head_mask = (1u << memo.length) - 1;
        }
#endif
      }
      met.bytes = nullptr;
      continue;
    }
    // A stop often follows a stop (CR LF, then a colour): the next byte is looked at first.
    const std::size_t stop = light_stop(text[i]) ? i : find_light_stop(text, size, i + 1);
    if (stop > i) light_run(i, stop - i);
    if (stop == size) break;
    i = stop + 1;
    switch (text[stop]) {
      case 7: break;  // BEL: settling rings nothing
      case 8:
        if (con.cursor_x > con.win_left) --con.cursor_x;
        break;
      case 10:
        if (con.cursor_y < con.win_bottom) {
          ++con.cursor_y;
        } else {
          note_scroll(i);
        }
        break;
      case 13: con.cursor_x = con.win_left; break;
      case 27:
        if (memo.length != 0 && memo.length <= size - stop && con.text_attr == memo.attr_before &&
            con.ansi_fore == memo.fore_before && con.ansi_back == memo.back_before &&
            same_sequence(memo, text + stop, size - stop)) {
          con.text_attr = memo.attr;
          con.ansi_fore = memo.fore;
          con.ansi_back = memo.back;
          con.ansi_params = memo.params;
          con.ansi_count = memo.count;
          con.ansi_value = memo.value;
          con.ansi_digits = memo.digits;
          i = stop + memo.length;
          break;
        }
        met.bytes = text + stop;
        met.attr_before = con.text_attr;
        met.fore_before = con.ansi_fore;
        met.back_before = con.ansi_back;
        start_sequence();
        break;
      default: light_run(stop, 1); break;  // TAB, VT, FF
    }
  }
  pending.light = false;
}

// `more_coming`: settled at the bound in the middle of output, so the room is kept for the rest.
void finish_settling(bool more_coming) {
  pending.quiet = false;
  if (!more_coming && pending.bytes.capacity > pending_room) pending.bytes = byte_store{};
  // The renderer was told nothing of all this: whoever looks next sees the screen whole.
  std::fill(damage.dirty.begin(), damage.dirty.end(), true);
  damage.repaint = true;
}

bool watched() {
  switch (pending.watch) {
    case console_watch::watched: return true;
    case console_watch::unwatched: return false;
    case console_watch::host: break;
  }
  return host_terminal_watched();
}

// Interprets the unread output, so the model stands as if every piece had been interpreted when
// it was shown. A cursor-only pass over the bytes (it writes no cell) finds the window's scrolls.
// When the window scrolls once more after some scroll than it has rows above its bottom row,
// every row it held at that scroll is pushed out, except the bottom one that the scroll blanked:
// rows move only by scrolling, and the interpreter reads no cell but to scroll it, so wherever
// the cursor went, each final row is a row blanked at that scroll or after it, with only later
// output written into it. So the fields as that scroll left them, its blank bottom row and the
// bytes after it give the final window. With fewer scrolls all the bytes are interpreted from
// where they began.
// Less than a windowful of bytes rarely scrolls the window out, so it is interpreted at once.
void settle(bool more_coming = false) {
  if (pending.bytes.size == 0) return;
  // Emptied first, so the model calls the interpreter makes find nothing left to settle; nothing
  // is written to the console while settling, so the bytes stay as they are until the end.
  const std::string_view bytes(pending.bytes.data.get(), pending.bytes.size);
  pending.bytes.size = 0;
  pending.quiet = true;
  const int height = con.win_bottom - con.win_top + 1;
  const int width = con.win_right - con.win_left + 1;
  if (bytes.size() < static_cast<std::size_t>(height * width)) {
    filter(bytes);
    finish_settling(more_coming);
    return;
  }
  filter_fields before;
  take_fields(before);
  pending.marks.resize(static_cast<std::size_t>(height));
  pending.scrolls = 0;
  pending.next_mark = 0;
  light_pass(bytes);
  const int first = pending.scrolls - height + 1;
  if (first >= 1) {
    const scroll_mark& mark = pending.marks[static_cast<std::size_t>((first - 1) % height)];
    put_fields(mark.fields);
    fill(con.win_bottom, con.win_left, con.win_right, con.text_attr);
    filter(bytes.substr(mark.at));
  } else {
    put_fields(before);
    filter(bytes);
  }
  finish_settling(more_coming);
}

// What a draw would show nobody is dropped, as a draw without a viewer drops it.
void forget_damage() {
  std::fill(damage.dirty.begin(), damage.dirty.end(), false);
  damage.scrolls.clear();
  damage.bells = 0;
  damage.repaint = false;
}

// Without a renderer there is no draw, and the damage stays for the next one.
void drop_damage() {
  if (host_terminal_renderer() != host_renderer::none) forget_damage();
}

// keep_unread when the bytes do not fit in the room at hand: more room, up to the bound, and
// settling whenever the bytes kept reach it (where the stream is cut makes no difference to the
// interpreter).
[[gnu::noinline]] void keep_unread_growing(std::string_view s) {
  byte_store& kept = pending.bytes;
  while (!s.empty()) {
    const std::size_t n = std::min(s.size(), pending_limit - kept.size);
    if (kept.size + n > kept.capacity) {
      const std::size_t capacity =
          std::min(pending_limit, std::max({kept.size + n, 2 * kept.capacity, pending_room}));
      auto data = std::make_unique_for_overwrite<char[]>(capacity);
      if (kept.size != 0) std::memcpy(data.get(), kept.data.get(), kept.size);
      kept.data = std::move(data);
      kept.capacity = capacity;
    }
    std::memcpy(kept.data.get() + kept.size, s.data(), n);
    kept.size += n;
    s.remove_prefix(n);
    if (kept.size >= pending_limit) settle(true);
  }
}

// Output shown while nobody watches is kept unread.
void keep_unread(std::string_view s) {
  byte_store& kept = pending.bytes;
  // Room is never more than the bound, so this stays below it.
  if (s.size() < kept.capacity - kept.size && !s.empty()) {
    // A line's CR and LF come one by one: a byte is stored without a call.
    if (s.size() == 1) {
      kept.data[kept.size] = s.front();
    } else {
      std::memcpy(kept.data.get() + kept.size, s.data(), s.size());
    }
    kept.size += s.size();
    return;
  }
  keep_unread_growing(s);
}

void render() {
  if (host_terminal_renderer() == host_renderer::none) return;
  if (!watched()) {
    drop_damage();
    return;
  }
  settle();
  host_screen_view view;
  view.rows = con.rows();
  view.columns = console_columns;
  view.cells = con.cells.data();
  view.dirty = &damage.dirty;
  view.scrolls = &damage.scrolls;
  view.cursor_row = con.cursor_y - 1;
  view.cursor_column = con.cursor_x - 1;
  view.bells = damage.bells;
  view.repaint = damage.repaint;
  host_terminal_draw(view);
  std::fill(damage.dirty.begin(), damage.dirty.end(), false);
  damage.scrolls.clear();
  damage.bells = 0;
  damage.repaint = false;
}

void flush_buffer() {
  if (con.out_buffer.empty()) return;
  const std::string piece = std::move(con.out_buffer);
  con.out_buffer.clear();
  console_filter(piece);
}

void resize_to(int rows, bool notify) {
  settle();
  const int new_cr = std::clamp(rows, 1, max_caller_rows);
  const int old_cr = con.caller_rows;
  if (new_cr == old_cr) return;
  std::vector<screen_cell> cells(static_cast<std::size_t>(console_columns * (new_cr + 2)));
  auto row_of = [](std::vector<screen_cell>& v, int row) {
    return v.begin() + static_cast<std::ptrdiff_t>((row - 1) * console_columns);
  };
  // Keep the caller's rows around the cursor in view, and the status rows at the bottom.
  const int shift = std::max(0, std::min(con.cursor_y, old_cr) - new_cr);
  for (int r = 1; r <= std::min(old_cr - shift, new_cr); ++r) {
    std::copy_n(row_of(con.cells, r + shift), console_columns, row_of(cells, r));
  }
  for (int s = 1; s <= 2; ++s) {
    std::copy_n(row_of(con.cells, old_cr + s), console_columns, row_of(cells, new_cr + s));
  }
  con.cells = std::move(cells);
  if (con.cursor_y <= old_cr) {
    con.cursor_y -= shift;
  } else {
    con.cursor_y += new_cr - old_cr;
  }
  if (con.win_bottom == old_cr + 2) {
    con.win_bottom = new_cr + 2;
  } else if (con.win_bottom == old_cr) {
    con.win_bottom = new_cr;
  } else {
    con.win_bottom = std::min(con.win_bottom, new_cr + 2);
  }
  con.win_top = std::min(con.win_top, con.win_bottom);
  con.caller_rows = static_cast<std::uint8_t>(new_cr);
  con.cursor_y = std::clamp(con.cursor_y, con.win_top, con.win_bottom);
  damage.dirty.assign(static_cast<std::size_t>(con.rows()), true);
  damage.scrolls.clear();
  damage.repaint = true;
  if (notify && resize_handler != nullptr) resize_handler();
}

void take_terminal_events() {
  const host_terminal_events events = host_terminal_take_events();
  if (events.resized) {
    if (con.direct_video && host_terminal_renderer() == host_renderer::curses) {
      resize_to(std::max(1, host_terminal_rows() - 2), true);
    }
    damage.repaint = true;
    render();
  }
  if (events.dump_requested) console_dump();
}

void console_at_exit() {
  console_dump();
  host_terminal_close();
}

std::string hex2(std::uint8_t v) {
  constexpr char digits[] = "0123456789ABCDEF";
  return {digits[v >> 4], digits[v & 15]};
}

// console_write while somebody watches, or with output still in the stream's buffer.
[[gnu::noinline]] void write_through(std::string_view text) {
  flush_buffer();
  // The stream reaches the interpreter in pieces of at most the buffer's size; the interpreter
  // keeps its state between pieces, so they are handed over where they lie, without a copy.
  while (!text.empty()) {
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(console_buffer_size));
    console_filter(text.substr(0, n));
    text.remove_prefix(n);
  }
  render();
}

}  // namespace

const console_state& console() {
  settle();
  return con;
}

void console_reset() {
  con = console_state{};
  damage = console_damage{};
  pending = console_pending{};
  fed_keys.clear();
}

void init_console(bool local_mode) {
  settle();
  const auto pcb = host_getenv("PCB");
  const auto ovcrt = host_getenv("OVCRT");
  if ((pcb && pcb->find("/BIO") != std::string::npos) || (ovcrt && !ovcrt->empty())) {
    con.direct_video = false;
  }
  con.ansi_fore = con.text_attr & 7;
  con.ansi_back = (con.text_attr >> 4) & 7;

  std::string error;
  const host_renderer renderer =
      host_terminal_open(host_terminal_options{!con.direct_video, local_mode}, error);
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  con.open_error = error;
  if (renderer == host_renderer::curses) {
    con.monochrome = !host_terminal_has_colors();
    if (con.direct_video && host_terminal_rows() > 0) {
      resize_to(std::max(1, host_terminal_rows() - 2), false);
    }
  }
  full_window();
  con.out_buffer.clear();
  if (!exit_hook_installed) {
    exit_hook_installed = true;
    std::atexit(console_at_exit);
  }
  damage.dirty.assign(static_cast<std::size_t>(con.rows()), true);
  damage.repaint = true;
  render();
  if (!error.empty()) console_write_line(error);
}

void console_write(std::string_view text) {
  // Nobody sees it: the text is kept as it is, and what a draw would show nobody is dropped.
  // Without a renderer the console is seen only when a test says so (a socket console has one).
  if (con.out_buffer.empty()) {
    const bool headless = host_terminal_renderer() == host_renderer::none;
    if (headless ? pending.watch != console_watch::watched : !watched()) {
      keep_unread(text);
      if (!headless) forget_damage();
      return;
    }
  }
  write_through(text);
}

void console_write_direct(std::string_view text) {
  flush_buffer();
  settle();
  write_plain(text);
  render();
}

void console_update() { render(); }

void console_write_line(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  console_write(line);
}

void console_filter(std::string_view s) {
  if (!watched()) {
    keep_unread(s);
    return;
  }
  settle();
  filter(s);
}

bool local_key_pressed() {
  if (!fed_keys.empty()) return true;
  take_terminal_events();
  if (host_terminal_renderer() == host_renderer::none) return false;
  return host_terminal_key_ready();
}

std::uint8_t read_local_key() {
  if (!fed_keys.empty()) {
    const auto key = static_cast<std::uint8_t>(fed_keys.front());
    fed_keys.erase(0, 1);
    return key;
  }
  for (;;) {
    take_terminal_events();
    if (host_terminal_renderer() == host_renderer::none) return 27;
    const int key = host_terminal_read_key(-1);
    if (key >= 0) return static_cast<std::uint8_t>(key);
  }
}

void set_window(int left, int top, int right, int bottom) {
  settle();
  if (left < 1 || top < 1 || left > right || top > bottom || right > console_columns ||
      bottom > con.rows()) {
    return;
  }
  con.win_left = left;
  con.win_top = top;
  con.win_right = right;
  con.win_bottom = bottom;
  con.cursor_x = left;
  con.cursor_y = top;
}

void full_window() { set_window(1, 1, console_columns, con.caller_rows + 2); }

void caller_window(int rows) { set_window(1, 1, console_columns, rows); }

void goto_xy(int column, int row) {
  settle();
  cursor_to(column, row);
}

int where_x() {
  settle();
  return window_x();
}

int where_y() {
  settle();
  return window_y();
}

void clear_screen() {
  settle();
  clear_window();
}

void clear_to_eol() {
  settle();
  fill(con.cursor_y, con.cursor_x, con.win_right, con.text_attr);
}

void normal_colors() {
  settle();
  con.text_attr = attr_normal;
}

void status_colors() {
  settle();
  con.text_attr = attr_status;
}

void flag_colors() {
  settle();
  con.text_attr = attr_flag;
}

void save_attr() {
  settle();
  con.saved_attr = con.text_attr;
}

void restore_attr() {
  settle();
  con.text_attr = con.saved_attr;
}

void set_text_attr(std::uint8_t attr) {
  settle();
  con.text_attr = attr;
}

std::uint8_t text_attr() {
  settle();
  return con.text_attr;
}

std::uint8_t caller_rows() { return con.caller_rows; }

bool direct_video() { return con.direct_video; }

std::string console_dump_text() {
  settle();
  std::string out;
  out.reserve(static_cast<std::size_t>(con.rows() * (console_columns + 1)));
  for (int y = 1; y <= con.rows(); ++y) {
    for (int x = 1; x <= console_columns; ++x) out += static_cast<char>(con.cell(x, y).ch);
    out += '\n';
  }
  return out;
}

std::string console_dump_attrs() {
  settle();
  std::string out;
  out.reserve(static_cast<std::size_t>(con.rows() * (2 * console_columns + 1)));
  for (int y = 1; y <= con.rows(); ++y) {
    for (int x = 1; x <= console_columns; ++x) out += hex2(con.cell(x, y).attr);
    out += '\n';
  }
  return out;
}

bool console_dump_to(const std::string& path) {
  settle();
  char header[96];
  std::snprintf(header, sizeof header, "rows %d cursor %d %d window %d %d %d %d attr %s\n",
                con.rows(), con.cursor_x, con.cursor_y, con.win_left, con.win_top, con.win_right,
                con.win_bottom, hex2(con.text_attr).c_str());
  return host_terminal_write_file(path, header + console_dump_text() + console_dump_attrs());
}

void console_dump() {
  const std::string path = host_setting_or("screen_dump", "");
  if (!path.empty()) (void)console_dump_to(path);
}

void console_on_resize(void (*handler)()) { resize_handler = handler; }

void console_set_monochrome(bool on) {
  settle();
  con.monochrome = on;
}

void console_set_watch(console_watch watch) {
  settle();
  pending.watch = watch;
}

void console_feed_keys(std::string_view keys) { fed_keys.append(keys); }

void console_resize(int rows) {
  resize_to(rows, true);
  render();
}

}  // namespace vorla
