// SPDX-License-Identifier: MIT
#include "host/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>

#include "host/child.h"
#include "host/console_socket.h"
#include "host/cp437.h"
#include "host/curses.h"
#include "host/settings.h"
#include "host/wait.h"

namespace vorla {

namespace {

constexpr int escape_grace_ms = 25;  // time for the rest of an escape sequence to arrive
constexpr std::size_t read_chunk = 4096;
constexpr int dump_temp_attempts = 100;  // fresh temporary names tried for a screen dump

enum class color_mode { none, eight, sixteen };

struct terminal_state {
  host_renderer renderer = host_renderer::none;
  int fd = -1;  // the terminal, for reading and writing
  bool socket = false;          // served on a socket for vorla-console (host/console_socket)
  bool socket_changed = false;  // a client attached or resized: draw the screen whole
  bool suspended = false;
  // ncursesw, loaded when first drawn with (host/curses)
  const host_curses_api* curses = nullptr;
  SCREEN* screen = nullptr;
  FILE* file = nullptr;
  color_mode colors = color_mode::none;
  // plain renderer
  bool raw_set = false;
  termios saved{};
  std::vector<host_cell> shadow;  // what the terminal shows, row by row
  int shadow_rows = 0;
  int open_row = -1;    // the row printed last, without a line end after it
  int open_length = 0;  // characters printed on it
  // keyboard
  std::string pending;  // bytes of an unfinished sequence
  std::deque<std::uint8_t> keys;
  int rows = 0, columns = 0;
};
terminal_state term;

// Signals reach the main line through these flags and a self-pipe that its own waits watch.
volatile sig_atomic_t winch_flag = 0;
volatile sig_atomic_t dump_flag = 0;
int signal_pipe[2] = {-1, -1};
bool winch_installed = false;

void on_signal(int sig) {
  const int saved_errno = errno;
  if (sig == SIGWINCH) winch_flag = 1;
  if (sig == SIGUSR1) dump_flag = 1;
  if (signal_pipe[1] >= 0) {
    const char byte = 1;
    (void)!write(signal_pipe[1], &byte, 1);
  }
  host_wait_wake();  // a resize or a dump request is seen by the wait it interrupts
  errno = saved_errno;
}

void open_signal_pipe() {
  if (signal_pipe[0] >= 0) return;
  if (pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) signal_pipe[0] = signal_pipe[1] = -1;
}

void catch_signal(int sig) {
  open_signal_pipe();
  host_wait_prepare_wake();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

void drain_signal_pipe() {
  if (signal_pipe[0] < 0) return;
  char buf[64];
  while (read(signal_pipe[0], buf, sizeof buf) > 0) {
  }
}

// ---- choosing the terminal ----

// The real device of a character special file on fd, or 0 for anything else. A descriptor of
// /dev/tty stands for the session's controlling terminal and is resolved to that terminal.
dev_t terminal_device(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  if (st.st_rdev == makedev(5, 0)) {
    // /dev/tty itself: the controlling terminal's number is field 7 of /proc/self/stat.
    std::FILE* f = std::fopen("/proc/self/stat", "re");
    if (f == nullptr) return 0;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* after_name = std::strrchr(buf, ')');  // the program name may hold blanks
    char state = 0;
    int ppid = 0, pgrp = 0, sid = 0;
    unsigned long tty = 0;
    if (after_name == nullptr ||
        std::sscanf(after_name + 1, " %c %d %d %d %lu", &state, &ppid, &pgrp, &sid, &tty) != 5)
      return 0;
    return static_cast<dev_t>(makedev((tty >> 8) & 0xFFF, (tty & 0xFF) | ((tty >> 12) & 0xFFF00)));
  }
  return st.st_rdev;
}

bool same_device(int a, int b) {
  const dev_t da = terminal_device(a);
  return da != 0 && da == terminal_device(b);
}

// Whether fd is a terminal that is this session's controlling terminal.
bool is_controlling_terminal(int fd) {
  if (!isatty(fd)) return false;
  const pid_t owner = tcgetsid(fd);
  return owner != -1 && owner == getsid(0);
}

// Whether the terminal on fd is the caller's line: the same device as the port's descriptor,
// or, for a line the host hands over (stdio, fd:N), as standard input or output. /dev/tty
// counts as the controlling terminal it stands for.
bool is_callers_line(int fd) {
  const std::string port = host_setting_or("port", "stdio");
  const bool handed_over = port == "stdio" || port.rfind("fd:", 0) == 0;
  if (handed_over && (same_device(fd, 0) || same_device(fd, 1))) return true;
  if (port.rfind("fd:", 0) == 0) {
    const int line = std::atoi(port.c_str() + 3);
    return same_device(fd, line);
  }
  if (!port.empty() && port[0] == '/') {
    const int other = open(port.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (other < 0) return false;
    const bool same = same_device(fd, other);
    close(other);
    return same;
  }
  return false;
}

// Whether the session's controlling terminal is the caller's line (a host that runs its doors
// in a pty makes that pty the door's controlling terminal and its stdio).
bool controlling_terminal_is_callers() {
  const std::string port = host_setting_or("port", "stdio");
  const bool handed_over_fd = port.rfind("fd:", 0) == 0;
  if (port != "stdio" && !handed_over_fd) return false;
  if (is_controlling_terminal(0) || is_controlling_terminal(1)) return true;
  return handed_over_fd && is_controlling_terminal(std::atoi(port.c_str() + 3));
}

int open_tty(const char* path) { return open(path, O_RDWR | O_NOCTTY | O_CLOEXEC); }

// The descriptor of the console's terminal, or -1 for a headless console.
int choose_terminal(const host_terminal_options& options, std::string& error) {
  const std::string choice = host_setting_or("console", "auto");
  std::string keyword = choice.substr(0, std::min<std::size_t>(choice.size(), 7));
  for (char& c : keyword) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (keyword == "none") return -1;
  if (keyword != "auto") {
    const int fd = open_tty(choice.c_str());
    if (fd < 0) {
      error = "console = " + choice + ": " + std::strerror(errno) + "; the console is headless";
      return -1;
    }
    if (!isatty(fd) || (!options.local_mode && is_callers_line(fd))) {
      error = "console = " + choice +
              (isatty(fd) ? ": that is the caller's line" : ": not a terminal") +
              "; the console is headless";
      close(fd);
      return -1;
    }
    return fd;
  }
  if (options.local_mode && isatty(0)) {
    const char* name = ttyname(0);
    int fd = name != nullptr ? open_tty(name) : -1;
    if (fd < 0) fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
    return fd;
  }
  if (!options.local_mode && controlling_terminal_is_callers()) return -1;
  const int fd = open_tty("/dev/tty");
  if (fd < 0) return -1;
  if (!options.local_mode && is_callers_line(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

void take_size() {
  winsize ws{};
  if (ioctl(term.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    term.rows = ws.ws_row;
    term.columns = ws.ws_col;
  } else {
    term.rows = 25;
    term.columns = 80;
  }
}

void write_all(std::string_view data) {
  while (!data.empty() && term.fd >= 0) {
    const ssize_t n = write(term.fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// ---- ncursesw renderer ----

// PC colour numbers 0..7 (black, blue, green, cyan, red, magenta, brown, light grey) as
// curses colours.
constexpr std::array<short, 8> pc_to_curses = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                               COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                               COLOR_YELLOW, COLOR_WHITE};

// Colour pairs are numbered so that light grey on black, the terminal's default, is pair 0.
short pair_of(int fore, int back) {
  const int n = term.colors == color_mode::sixteen ? back * 16 + fore : back * 8 + (fore & 7);
  return static_cast<short>(n ^ 7);
}

void init_colors() {
  term.colors = color_mode::none;
  const host_curses_api& c = *term.curses;
  if (!c.has_colors() || c.start_color() != OK) return;
  if (*c.colors >= 16 && *c.color_pairs >= 128) {
    term.colors = color_mode::sixteen;
  } else if (*c.colors >= 8 && *c.color_pairs >= 64) {
    term.colors = color_mode::eight;
  } else {
    return;
  }
  c.assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  const int fores = term.colors == color_mode::sixteen ? 16 : 8;
  for (int back = 0; back < 8; ++back) {
    for (int fore = 0; fore < fores; ++fore) {
      const short pair = pair_of(fore, back);
      if (pair == 0) continue;
      const short f =
          static_cast<short>(pc_to_curses[static_cast<std::size_t>(fore & 7)] + (fore & 8));
      c.init_pair(pair, f, pc_to_curses[static_cast<std::size_t>(back)]);
    }
  }
}

cchar_t curses_cell(host_cell c) {
  const int fore = c.attr & 15;
  const int back = (c.attr >> 4) & 7;
  attr_t a = A_NORMAL;
  short pair = 0;
  switch (term.colors) {
    case color_mode::sixteen: pair = pair_of(fore, back); break;
    case color_mode::eight:
      pair = pair_of(fore, back);
      if (fore & 8) a |= A_BOLD;
      break;
    case color_mode::none:
      if (back != 0) a |= A_REVERSE;
      if (fore & 8) a |= A_BOLD;
      break;
  }
  if (c.attr & 0x80) a |= A_BLINK;
  const wchar_t text[2] = {static_cast<wchar_t>(host_screen_glyph(c.ch)), 0};
  cchar_t out{};
  term.curses->setcchar(&out, text, a, pair, nullptr);
  return out;
}

bool open_curses() {
  term.curses = host_curses();
  if (term.curses == nullptr) return false;
  const host_curses_api& c = *term.curses;
  // Wide characters need a UTF-8 character type; the numeric and other categories stay "C".
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  const int fd = fcntl(term.fd, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return false;
  term.file = fdopen(fd, "r+");
  if (term.file == nullptr) {
    close(fd);
    return false;
  }
  // Our handler first, so ncurses does not install its own: a resize must wake our waits.
  if (!winch_installed) {
    catch_signal(SIGWINCH);
    winch_installed = true;
  }
  term.screen = c.newterm(nullptr, term.file, term.file);
  if (term.screen == nullptr) {
    std::fclose(term.file);
    term.file = nullptr;
    return false;
  }
  c.set_term(term.screen);
  c.raw();
  c.noecho();
  c.nonl();
  WINDOW* screen = *c.standard_screen;
  c.intrflush(screen, FALSE);
  c.keypad(screen, FALSE);
  c.idlok(screen, TRUE);
  c.scrollok(screen, FALSE);
  c.curs_set(1);
  init_colors();
  term.rows = *c.lines;
  term.columns = *c.columns;
  return true;
}

void draw_curses(const host_screen_view& view) {
  const host_curses_api& c = *term.curses;
  WINDOW* screen = *c.standard_screen;
  const int lines = *c.lines, cols = *c.columns;
  if (view.repaint) c.clearok(*c.current_screen, TRUE);
  const int rows = std::min(view.rows, lines);
  const int columns = std::min(view.columns, cols);
  std::vector<cchar_t> line(static_cast<std::size_t>(columns));
  for (int r = 0; r < rows; ++r) {
    const bool changed = view.repaint || view.dirty == nullptr ||
                         (static_cast<std::size_t>(r) < view.dirty->size() &&
                          (*view.dirty)[static_cast<std::size_t>(r)]);
    if (!changed) continue;
    const host_cell* row = view.cells + static_cast<std::ptrdiff_t>(r * view.columns);
    for (int i = 0; i < columns; ++i) line[static_cast<std::size_t>(i)] = curses_cell(row[i]);
    if (c.wmove(screen, r, 0) != ERR) c.wadd_wchnstr(screen, line.data(), columns);
  }
  c.wmove(screen, std::clamp(view.cursor_row, 0, std::max(0, lines - 1)),
          std::clamp(view.cursor_column, 0, std::max(0, cols - 1)));
  for (int i = 0; i < std::min(view.bells, 3); ++i) c.beep();
  c.wnoutrefresh(screen);
  c.doupdate();
}

// ---- plain renderer ----

// The saved modes with input taken byte by byte, unechoed, and output passed through as is.
termios raw_modes() {
  termios raw = term.saved;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

bool open_plain() {
  if (tcgetattr(term.fd, &term.saved) == 0) {
    const termios raw = raw_modes();
    if (tcsetattr(term.fd, TCSAFLUSH, &raw) == 0) term.raw_set = true;
  }
  term.rows = 25;
  term.columns = 80;
  return true;
}

void apply_scroll(const host_scroll& s, int columns) {
  const int top = std::max(0, s.top);
  const int bottom = std::min(term.shadow_rows - 1, s.bottom);
  if (top > bottom) return;
  for (int r = top; r <= bottom; ++r) {
    const int from = r + s.count;
    for (int c = 0; c < columns; ++c) {
      term.shadow[static_cast<std::size_t>(r * columns + c)] =
          from <= bottom ? term.shadow[static_cast<std::size_t>(from * columns + c)] : host_cell{};
    }
  }
  if (term.open_row >= top && term.open_row <= bottom) {
    term.open_row -= s.count;
    if (term.open_row < top) term.open_row = -2;  // scrolled off: shown, but still unterminated
  }
}

bool row_differs(const host_screen_view& view, int r) {
  for (int c = 0; c < view.columns; ++c) {
    const host_cell& a = view.cells[r * view.columns + c];
    const host_cell& b = term.shadow[static_cast<std::size_t>(r * view.columns + c)];
    if (a.ch != b.ch && !((a.ch == ' ' || a.ch == 0) && (b.ch == ' ' || b.ch == 0))) return true;
  }
  return false;
}

// The row's text up to its last non-blank, or up to `at_least` characters.
std::string row_text(const host_screen_view& view, int r, int at_least, int& length) {
  int end = view.columns;
  const host_cell* row = view.cells + static_cast<std::ptrdiff_t>(r * view.columns);
  while (end > 0 && (row[end - 1].ch == ' ' || row[end - 1].ch == 0)) --end;
  end = std::max(end, std::min(at_least, view.columns));
  std::string out;
  for (int c = 0; c < end; ++c) host_append_utf8(out, row[c].ch);
  length = end;
  return out;
}

void draw_plain(const host_screen_view& view) {
  if (term.shadow_rows != view.rows) {
    term.shadow.assign(static_cast<std::size_t>(view.rows * view.columns), host_cell{});
    term.shadow_rows = view.rows;
  }
  if (view.scrolls != nullptr) {
    for (const host_scroll& s : *view.scrolls) apply_scroll(s, view.columns);
  }
  // Rows the model has not touched are as the terminal shows them (scrolls are applied above).
  std::vector<int> changed;
  for (int r = 0; r < view.rows; ++r) {
    const bool touched = view.repaint || view.dirty == nullptr ||
                         static_cast<std::size_t>(r) >= view.dirty->size() ||
                         (*view.dirty)[static_cast<std::size_t>(r)];
    if (touched && row_differs(view, r)) changed.push_back(r);
  }
  std::string out;
  const int cursor = view.cursor_row;
  if (changed.size() == 1 && changed[0] == cursor && term.open_row == cursor) {
    int length = 0;
    out += '\r';
    out += row_text(view, cursor, view.cursor_column, length);
    const int pad = std::max(0, term.open_length - length);
    out.append(static_cast<std::size_t>(pad), ' ');
    out.append(static_cast<std::size_t>(pad + length - std::min(length, view.cursor_column)), '\b');
    term.open_length = length;
  } else if (!changed.empty()) {
    if (term.open_row != -1) out += "\r\n";
    for (int r : changed) {
      int length = 0;
      const std::string text = row_text(view, r, 0, length);
      if (r == cursor || text.empty()) continue;  // a cleared row has nothing to print
      out += text;
      out += "\r\n";
    }
    int length = 0;
    out += row_text(view, cursor, view.cursor_column, length);
    out.append(static_cast<std::size_t>(length - std::min(length, view.cursor_column)), '\b');
    term.open_row = cursor;
    term.open_length = length;
  }
  for (int i = 0; i < std::min(view.bells, 3); ++i) out += '\a';
  std::copy(view.cells, view.cells + view.rows * view.columns, term.shadow.begin());
  write_all(out);
}

// ---- keyboard ----

void drop_terminal();

// Reads whatever the keyboard has sent, without waiting.
void read_input() {
  if (term.fd < 0 || term.suspended) return;
  for (;;) {
    pollfd p{term.fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    if ((p.revents & POLLIN) == 0) {
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) drop_terminal();
      return;
    }
    char buf[read_chunk];
    const ssize_t n = read(term.fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      drop_terminal();
      return;
    }
    term.pending.append(buf, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < sizeof buf) return;
  }
}

void decode_pending(bool at_end) {
  std::vector<std::uint8_t> out;
  const std::size_t used = host_decode_keys(term.pending, at_end, out);
  term.pending.erase(0, used);
  term.keys.insert(term.keys.end(), out.begin(), out.end());
}

bool wait_readable(int timeout_ms) {
  pollfd p{term.fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

void close_renderer(bool terminal_alive) {
  if (term.screen != nullptr) {
    if (terminal_alive && !term.suspended) term.curses->endwin();
    term.curses->delscreen(term.screen);
    term.screen = nullptr;
  }
  if (term.file != nullptr) {
    std::fclose(term.file);
    term.file = nullptr;
  }
  if (term.raw_set) {
    if (terminal_alive) {
      if (term.open_row != -1) write_all("\r\n");
      tcsetattr(term.fd, TCSAFLUSH, &term.saved);
    }
    term.raw_set = false;
  }
}

// The sysop's terminal went away: the console carries on headless.
void drop_terminal() {
  close_renderer(false);
  if (term.fd >= 0) {
    host_wait_unwatch(term.fd);
    close(term.fd);
  }
  term = terminal_state{};
}

// ---- key decoding ----

// Scan codes of Alt-A .. Alt-Z.
constexpr std::array<std::uint8_t, 26> alt_letter_scan = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                          36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                          31, 20, 22, 47, 17, 45, 21, 44};
constexpr std::uint8_t scan_home = 71, scan_up = 72, scan_pgup = 73, scan_left = 75,
                       scan_right = 77, scan_end = 79, scan_down = 80, scan_pgdn = 81,
                       scan_ins = 82, scan_del = 83, scan_shift_tab = 15, scan_ctrl_at = 3;

// Terminal modifier bits (the xterm parameter minus one).
constexpr int mod_shift = 1, mod_alt = 2, mod_ctrl = 4;

// Scan code of function key n (1..12) with modifiers.
std::uint8_t function_scan(int n, int mods) {
  if (n >= 11) {
    const int base = (mods & mod_alt)     ? 139
                     : (mods & mod_ctrl)  ? 137
                     : (mods & mod_shift) ? 135
                                          : 133;
    return static_cast<std::uint8_t>(base + n - 11);
  }
  const int base = (mods & mod_alt) ? 104 : (mods & mod_ctrl) ? 94 : (mods & mod_shift) ? 84 : 59;
  return static_cast<std::uint8_t>(base + n - 1);
}

void extended(std::vector<std::uint8_t>& out, std::uint8_t scan) {
  out.push_back(0);
  out.push_back(scan);
}

// The keys of the VT220 "CSI n ~" form (and rxvt's "$" shift and "^" control finals).
void tilde_key(int n, int mods, std::vector<std::uint8_t>& out) {
  switch (n) {
    case 1:
    case 7: extended(out, scan_home); return;
    case 2: extended(out, scan_ins); return;
    case 3: extended(out, scan_del); return;
    case 4:
    case 8: extended(out, scan_end); return;
    case 5: extended(out, scan_pgup); return;
    case 6: extended(out, scan_pgdn); return;
    default: break;
  }
  // {sequence number, function key}
  constexpr std::array<std::pair<int, int>, 12> fkeys = {
      {{11, 1}, {12, 2}, {13, 3}, {14, 4}, {15, 5}, {17, 6},
       {18, 7}, {19, 8}, {20, 9}, {21, 10}, {23, 11}, {24, 12}}};
  for (const auto& [code, key] : fkeys) {
    if (code == n) {
      extended(out, function_scan(key, mods));
      return;
    }
  }
  // F13 to F20 of VT220-style terminals (the Linux console, rxvt) are Shift-F3 to Shift-F10.
  constexpr std::array<std::pair<int, int>, 8> shifted = {
      {{25, 3}, {26, 4}, {28, 5}, {29, 6}, {31, 7}, {32, 8}, {33, 9}, {34, 10}}};
  for (const auto& [code, key] : shifted) {
    if (code == n) {
      extended(out, function_scan(key, mods | mod_shift));
      return;
    }
  }
}

// Letters that end a cursor or function key sequence, after "ESC [" or "ESC O".
bool letter_key(char final, int mods, std::vector<std::uint8_t>& out) {
  switch (final) {
    case 'A': extended(out, scan_up); return true;
    case 'B': extended(out, scan_down); return true;
    case 'C': extended(out, scan_right); return true;
    case 'D': extended(out, scan_left); return true;
    case 'H': extended(out, scan_home); return true;
    case 'F': extended(out, scan_end); return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': extended(out, function_scan(final - 'P' + 1, mods)); return true;
    default: return false;
  }
}

// Splits "n;m" parameters: the first number (default 1) and the modifier bits of the second.
void csi_params(std::string_view params, int& n, int& mods) {
  n = 1;
  int m = 1;
  int index = 0;
  int value = -1;
  auto store = [&]() {
    if (value >= 0) (index == 0 ? n : m) = value;
    value = -1;
    ++index;
  };
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      value = std::min(9999, (value < 0 ? 0 : value) * 10 + (c - '0'));
    } else if (c == ';') {
      store();
    }
  }
  store();
  mods = m >= 1 ? m - 1 : 0;
}

std::size_t decode_csi(std::string_view b, bool at_end, std::vector<std::uint8_t>& out) {
  // The Linux console's F1..F5: ESC [ [ A .. ESC [ [ E.
  if (b.size() >= 3 && b[2] == '[') {
    if (b.size() < 4) return at_end ? (out.push_back(27), 1) : 0;
    if (b[3] >= 'A' && b[3] <= 'E') extended(out, function_scan(b[3] - 'A' + 1, 0));
    return 4;
  }
  std::size_t i = 2;
  while (i < b.size() && b[i] >= 0x30 && b[i] <= 0x3F) ++i;
  // rxvt ends its shifted keys in "$", which is otherwise an intermediate byte.
  while (i < b.size() && b[i] >= 0x20 && b[i] <= 0x2F && b[i] != '$') ++i;
  if (i >= b.size()) {
    if (!at_end) return 0;
    out.push_back(27);
    return 1;
  }
  const char final = b[i];
  if ((final < 0x40 || final > 0x7E) && final != '$') {
    out.push_back(27);
    return 1;
  }
  int n = 1, mods = 0;
  csi_params(b.substr(2, i - 2), n, mods);
  if (final == '~') {
    tilde_key(n, mods, out);
  } else if (final == '$') {
    tilde_key(n, mods | mod_shift, out);
  } else if (final == '^') {
    tilde_key(n, mods | mod_ctrl, out);
  } else if (final == 'Z') {
    extended(out, scan_shift_tab);
  } else {
    letter_key(final, mods, out);  // anything else (focus, paste marks) is swallowed
  }
  return i + 1;
}

std::size_t decode_ss3(std::string_view b, bool at_end, std::vector<std::uint8_t>& out) {
  std::size_t i = 2;
  while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) ++i;
  if (i >= b.size()) {
    if (!at_end) return 0;
    if (i == 2) {
      extended(out, alt_letter_scan['o' - 'a']);  // ESC O alone is Alt-O
      return 2;
    }
    out.push_back(27);
    return 1;
  }
  int n = 1, mods = 0;
  csi_params(b.substr(2, i - 2), n, mods);
  if (i > 2 && mods == 0 && n > 1) mods = n - 1;  // the old form ESC O 2 P
  if (b[i] == 'M') {
    out.push_back(13);
  } else if (!letter_key(b[i], mods, out) && i == 2 && b[i] >= 'a' && b[i] <= 'z') {
    // ESC O followed by a letter that is no key: Alt-O, then the letter.
    extended(out, alt_letter_scan['o' - 'a']);
    return 2;
  }
  return i + 1;
}

std::uint8_t cp437_of(char32_t u) {
  const int code = host_cp437_from_unicode(u);
  return code > 0 ? static_cast<std::uint8_t>(code) : static_cast<std::uint8_t>('?');
}

// A character of 0x80 or above: UTF-8 from a modern terminal, or a raw CP437 byte.
std::size_t decode_utf8(std::string_view b, bool at_end, std::vector<std::uint8_t>& out) {
  const auto lead = static_cast<unsigned char>(b[0]);
  const std::size_t length = lead >= 0xF0 && lead < 0xF8   ? 4
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                                                           : 1;
  if (length == 1) {
    out.push_back(lead);
    return 1;
  }
  std::size_t have = 1;
  auto continuation = [&](std::size_t k) {
    return (static_cast<unsigned char>(b[k]) & 0xC0) == 0x80;
  };
  while (have < length && have < b.size() && continuation(have)) ++have;
  if (have < length && have == b.size() && !at_end) return 0;
  if (have < length) {
    out.push_back(lead);
    return 1;
  }
  char32_t u = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) u = (u << 6) | (static_cast<unsigned char>(b[k]) & 0x3F);
  out.push_back(cp437_of(u));
  return length;
}

std::size_t decode_one(std::string_view b, bool at_end, std::vector<std::uint8_t>& out) {
  const auto c = static_cast<unsigned char>(b[0]);
  if (c == 0x7F) {
    out.push_back(8);
    return 1;
  }
  if (c == 0) {
    extended(out, scan_ctrl_at);
    return 1;
  }
  if (c >= 0x80) return decode_utf8(b, at_end, out);
  if (c != 27) {
    out.push_back(c);
    return 1;
  }
  if (b.size() == 1) {
    if (!at_end) return 0;
    out.push_back(27);
    return 1;
  }
  const char next = b[1];
  if (next == '[') return decode_csi(b, at_end, out);
  if (next == 'O') return decode_ss3(b, at_end, out);
  if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) {
    extended(out, alt_letter_scan[static_cast<std::size_t>((next | 0x20) - 'a')]);
    return 2;
  }
  if (next >= '0' && next <= '9') {
    extended(out, static_cast<std::uint8_t>(next == '0' ? 129 : 120 + (next - '1')));
    return 2;
  }
  out.push_back(27);  // ESC and then the next key, decoded on its own
  return 1;
}

}  // namespace

std::size_t host_decode_keys(std::string_view bytes, bool at_end, std::vector<std::uint8_t>& out) {
  std::size_t used = 0;
  while (used < bytes.size()) {
    const std::size_t n = decode_one(bytes.substr(used), at_end, out);
    if (n == 0) break;
    used += n;
  }
  return used;
}

char32_t host_screen_glyph(std::uint8_t cp437) {
  return cp437 == 0 ? U' ' : host_cp437_to_unicode[cp437];
}

void host_append_utf8(std::string& out, std::uint8_t cp437) {
  host_utf8_encode(host_screen_glyph(cp437), out);
}

namespace {

// The path of `console = socket:PATH`, or an empty text for any other console setting.
std::string socket_path() {
  const std::string choice = host_setting_or("console", "auto");
  std::string keyword = choice.substr(0, std::min<std::size_t>(choice.size(), 7));
  for (char& c : keyword) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return keyword == "socket:" ? choice.substr(7) : std::string();
}

// Keys and attaches from the socket console's client.
void poll_socket() {
  if (host_console_socket_poll(term.keys)) term.socket_changed = true;
}

}  // namespace

host_renderer host_terminal_open(const host_terminal_options& options, std::string& error) {
  host_terminal_close();
  const std::string path = socket_path();
  if (!path.empty()) {
    std::string why;
    if (!host_console_socket_listen(path, options.plain, why)) {
      error = "console = socket:" + path + ": " + why + "; the console is headless";
      return host_renderer::none;
    }
    term.socket = true;
    term.renderer = options.plain ? host_renderer::plain : host_renderer::curses;
    term.rows = host_console_socket_rows();
    term.columns = host_console_socket_columns();
    return term.renderer;
  }
  const int fd = choose_terminal(options, error);
  if (fd < 0) return host_renderer::none;
  term.fd = fd;
  if (!options.plain && open_curses()) {
    term.renderer = host_renderer::curses;
  } else {
    open_plain();
    term.renderer = host_renderer::plain;
  }
  host_wait_watch(term.fd);
  return term.renderer;
}

void host_terminal_close() {
  if (term.socket) {
    host_console_socket_close();
    term = terminal_state{};
    return;
  }
  if (term.fd < 0) return;
  close_renderer(true);
  host_wait_unwatch(term.fd);
  close(term.fd);
  term = terminal_state{};
}

host_renderer host_terminal_renderer() { return term.renderer; }
bool host_terminal_watched() {
  if (term.socket) return host_console_socket_attached();
  return term.renderer != host_renderer::none;
}
int host_terminal_rows() { return term.rows; }
int host_terminal_columns() { return term.columns; }
// A socket console's client draws colours as its own terminal can.
bool host_terminal_has_colors() { return term.socket || term.colors != color_mode::none; }

void host_terminal_draw(const host_screen_view& view) {
  if (term.socket) {
    host_console_socket_draw(view);
    return;
  }
  if (term.suspended || view.cells == nullptr) return;
  if (term.renderer == host_renderer::curses) {
    draw_curses(view);
  } else if (term.renderer == host_renderer::plain) {
    draw_plain(view);
  }
}

bool host_terminal_key_ready() {
  if (term.socket) {
    if (term.keys.empty()) poll_socket();
    return !term.keys.empty();
  }
  if (term.renderer == host_renderer::none || term.suspended) return false;
  if (!term.keys.empty()) return true;
  read_input();
  decode_pending(false);
  if (term.keys.empty() && !term.pending.empty() && term.fd >= 0) {
    if (wait_readable(escape_grace_ms)) read_input();
    decode_pending(false);
    if (term.keys.empty()) decode_pending(true);
  }
  return !term.keys.empty();
}

int host_terminal_read_key(int timeout_ms) {
  if (host_terminal_key_ready()) {
    const int key = term.keys.front();
    term.keys.pop_front();
    return key;
  }
  if (term.socket) {
    host_console_socket_wait(timeout_ms, signal_pipe[0]);
    if (!host_terminal_key_ready()) return -1;
    const int key = term.keys.front();
    term.keys.pop_front();
    return key;
  }
  if (term.fd < 0) return -1;
  pollfd p[2] = {{term.fd, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
  if (poll(p, signal_pipe[0] >= 0 ? 2 : 1, timeout_ms) <= 0) return -1;
  if (!host_terminal_key_ready()) return -1;
  const int key = term.keys.front();
  term.keys.pop_front();
  return key;
}

void host_terminal_suspend() {
  if (term.fd < 0 || term.suspended) return;
  if (term.screen != nullptr) term.curses->endwin();
  if (term.raw_set) tcsetattr(term.fd, TCSADRAIN, &term.saved);
  host_wait_unwatch(term.fd);
  term.suspended = true;
}

void host_terminal_resume() {
  if (term.fd < 0 || !term.suspended) return;
  term.suspended = false;
  if (term.screen != nullptr) {
    term.curses->reset_prog_mode();
    term.curses->clearok(*term.curses->current_screen, TRUE);
    term.curses->doupdate();
  }
  if (term.raw_set) {
    const termios raw = raw_modes();
    tcsetattr(term.fd, TCSADRAIN, &raw);
    term.open_row = -1;
  }
  host_wait_watch(term.fd);
}

int host_terminal_run(const std::vector<std::string>& argv) {
  if (term.socket) return host_console_socket_run(argv);
  if (term.fd < 0 || term.suspended) return host_child_not_run;
  host_terminal_suspend();
  const int result = host_run_child_on_terminal(argv, "", term.fd);
  host_terminal_resume();
  return result;
}

void host_terminal_install_signals() {
  if (!winch_installed) {
    catch_signal(SIGWINCH);
    winch_installed = true;
  }
  catch_signal(SIGUSR1);
}

host_terminal_events host_terminal_take_events() {
  host_terminal_events events;
  if (term.socket) {
    poll_socket();
    if (term.socket_changed) {
      term.socket_changed = false;
      term.rows = host_console_socket_rows();
      term.columns = host_console_socket_columns();
      events.resized = true;
    }
  }
  if (winch_flag == 0 && dump_flag == 0) return events;
  drain_signal_pipe();
  if (winch_flag != 0) {
    winch_flag = 0;
    if (term.fd >= 0 && term.renderer == host_renderer::curses) {
      take_size();
      if (term.screen != nullptr) term.curses->resizeterm(term.rows, term.columns);
      events.resized = true;
    }
  }
  if (dump_flag != 0) {
    dump_flag = 0;
    events.dump_requested = true;
  }
  return events;
}

bool host_terminal_write_file(const std::string& path, std::string_view content) {
  // A fresh temporary of its own beside the file, never one someone placed there: created
  // exclusively, a link at its name refused. The rename then replaces whatever is at `path`
  // (a link there is replaced, not followed).
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < dump_temp_attempts && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    temp = path + ".tmp" + std::to_string(getpid()) + "." + suffix;
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = true;
  while (!content.empty()) {
    const ssize_t n = write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

}  // namespace vorla
