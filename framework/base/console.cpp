#include "framework/base/console.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Output shown while nobody watches the screen is kept here unread and interpreted only when
// something looks at or changes the model ("settling"). Settling first runs the interpreter in a
// cursor-only pass to find the last point from which the window's final content follows, so
// output that scrolled away unseen is never drawn into cells.
struct console_pending {
  std::string bytes;  // output not yet interpreted, in order
  std::string work;   // the bytes being settled (kept for its capacity)
  console_watch watch = console_watch::host;
  bool light = false;  // the cursor-only pass: no cell is written, scrolls are only noted
  bool quiet = false;  // settling: nothing is recorded for the renderer
  const char* base = nullptr;  // the bytes under the cursor-only pass
  const char* at = nullptr;    // just past the byte being interpreted, when it scrolls
  int scrolls = 0;             // scrolls seen by the pass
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

// Moves the window's rows up by one and blanks its bottom row, as a DOS text window scrolls.
void scroll_window() {
  if (pending.light) {
    scroll_mark& mark = pending.marks[pending.next_mark];
    if (++pending.next_mark == pending.marks.size()) pending.next_mark = 0;
    ++pending.scrolls;
    mark.at = static_cast<std::size_t>(pending.at - pending.base);
    take_fields(mark.fields);
    return;
  }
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
      if (!pending.light) {
        cell_at(con.cursor_x, con.cursor_y) = screen_cell{c, con.text_attr};
        touch(con.cursor_y);
      }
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
      pending.at = text.data() + i + 1;
      screen_put(static_cast<std::uint8_t>(text[i++]));
      continue;
    }
    if (!pending.light) {
      screen_cell* cell = &cell_at(con.cursor_x, con.cursor_y);
      for (std::size_t k = 0; k < n; ++k) {
        cell[k] = screen_cell{static_cast<std::uint8_t>(text[i + k]), con.text_attr};
      }
      touch(con.cursor_y);
    }
    con.cursor_x += static_cast<int>(n);
    i += n;
    if (con.cursor_x > con.win_right) {
      con.cursor_x = con.win_left;
      pending.at = text.data() + i;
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

// One character inside an escape sequence.
void sequence_char(char c) {
  if (c >= '0' && c <= '9') {
    con.ansi_value = static_cast<std::uint8_t>(con.ansi_value * 10 + (c - '0'));
    con.ansi_digits = true;
  } else if (c == ';') {
    if (con.ansi_count < ansi_max_params) {
      ++con.ansi_count;
      if (con.ansi_digits) {
        con.ansi_params[static_cast<std::size_t>(con.ansi_count - 1)] = con.ansi_value;
      }
      con.ansi_digits = false;
      con.ansi_value = 0;
    }
  } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    if (con.ansi_count < ansi_max_params && con.ansi_digits) {
      con.ansi_params[static_cast<std::size_t>(con.ansi_count)] = con.ansi_value;
      ++con.ansi_count;
    }
    con.in_escape = false;
    run_command(c);
  }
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
    while (i < s.size() && con.in_escape) sequence_char(s[i++]);
    s.remove_prefix(i);
  }
}

// `more_coming`: settled at the bound in the middle of output, so the room is kept for the rest.
void finish_settling(std::string& bytes, bool more_coming) {
  pending.quiet = false;
  bytes.clear();
  if (!more_coming) {
    if (bytes.capacity() > pending_room) std::string().swap(bytes);
    if (pending.bytes.capacity() > pending_room) std::string().swap(pending.bytes);
  }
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
  if (pending.bytes.empty()) return;
  std::string& bytes = pending.work;
  bytes.swap(pending.bytes);
  pending.quiet = true;
  const int height = con.win_bottom - con.win_top + 1;
  const int width = con.win_right - con.win_left + 1;
  if (bytes.size() < static_cast<std::size_t>(height * width)) {
    filter(bytes);
    finish_settling(bytes, more_coming);
    return;
  }
  filter_fields before;
  take_fields(before);
  pending.marks.resize(static_cast<std::size_t>(height));
  pending.scrolls = 0;
  pending.next_mark = 0;
  pending.base = bytes.data();
  pending.light = true;
  filter(bytes);
  pending.light = false;
  const int first = pending.scrolls - height + 1;
  if (first >= 1) {
    const scroll_mark& mark = pending.marks[static_cast<std::size_t>((first - 1) % height)];
    put_fields(mark.fields);
    fill(con.win_bottom, con.win_left, con.win_right, con.text_attr);
    filter(std::string_view(bytes).substr(mark.at));
  } else {
    put_fields(before);
    filter(bytes);
  }
  finish_settling(bytes, more_coming);
}

void render() {
  if (host_terminal_renderer() == host_renderer::none) return;
  if (!watched()) {
    // What a draw would show nobody is dropped, as a draw without a viewer drops it.
    std::fill(damage.dirty.begin(), damage.dirty.end(), false);
    damage.scrolls.clear();
    damage.bells = 0;
    damage.repaint = false;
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
    pending.bytes.append(s);
    if (pending.bytes.size() >= pending_limit) settle(true);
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
