// SPDX-License-Identifier: MIT
// vorla-console SOCKET: the sysop's console of a door that serves it on a Unix socket (the
// `console = socket:PATH` setting). Draws the door's screen model on this terminal with the same
// renderers a local console uses, sends the keys typed here as the door's PC key codes (function
// keys, Alt and Shift keys included) and this terminal's size; the sysop's shell runs here too.
// Ctrl-] detaches and leaves the door running.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/console_socket.h"
#include "host/control_filter.h"
#include "host/settings.h"
#include "host/terminal.h"
#include "host/wait.h"
#include "vorla_version.h"

namespace vorla {
namespace {

constexpr std::uint8_t detach_key = 29;  // Ctrl-]
constexpr int hello_wait_ms = 5000;
constexpr int idle_wait_ms = 250;
constexpr std::size_t read_chunk = 4096;

constexpr std::string_view usage_text =
    "usage: vorla-console SOCKET\n"
    "       vorla-console --help | --version\n"
    "Attaches to the sysop's console of a door run with the setting console = socket:SOCKET.\n"
    "Ctrl-] detaches; the door keeps running.\n";

volatile sig_atomic_t stop_signal = 0;

void on_stop(int sig) { stop_signal = sig; }

struct client_state {
  int fd = -1;
  std::string in;
  bool plain = false;
  // The door's screen as last received.
  int rows = 0, columns = 0;
  std::vector<host_cell> cells;
  std::vector<bool> dirty;
  bool in_shell = false;
  bool raw_set = false;
  termios saved{};
  bool after_zero = false;  // the next key byte is an extended key's scan code
  host_control_filter shell_filter;  // the shell's bytes, control strings taken out
};
client_state client;

void send_message(char type, std::string_view payload) {
  std::string out;
  host_console_message(out, type, payload);
  std::string_view data = out;
  while (!data.empty()) {
    const ssize_t n = send(client.fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the door went away: the read side notices
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void send_size() {
  std::string payload;
  const int rows = host_terminal_rows() > 0 ? host_terminal_rows() : 25;
  const int columns = host_terminal_columns() > 0 ? host_terminal_columns() : 80;
  for (int v : {rows, columns}) {
    payload += static_cast<char>(v & 0xFF);
    payload += static_cast<char>((v >> 8) & 0xFF);
  }
  send_message(console_msg::size, payload);
}

// Reads what the door sent, waiting up to timeout_ms for the first bytes. False at its end.
bool read_door(int timeout_ms) {
  pollfd p{client.fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  char buf[read_chunk];
  for (;;) {
    const ssize_t n = recv(client.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      client.in.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void draw(const host_console_frame& f) {
  if (f.rows != client.rows || f.columns != client.columns) {
    client.rows = f.rows;
    client.columns = f.columns;
    client.cells.assign(static_cast<std::size_t>(f.rows * f.columns), host_cell{});
    client.dirty.assign(static_cast<std::size_t>(f.rows), true);
  }
  for (const auto& [row, cells] : f.changed_rows) {
    std::copy(cells.begin(), cells.end(),
              client.cells.begin() + static_cast<std::ptrdiff_t>(row) * client.columns);
    client.dirty[static_cast<std::size_t>(row)] = true;
  }
  host_screen_view view;
  view.rows = client.rows;
  view.columns = client.columns;
  view.cells = client.cells.data();
  view.dirty = &client.dirty;
  view.scrolls = &f.scrolls;
  view.cursor_row = f.cursor_row;
  view.cursor_column = f.cursor_column;
  view.bells = f.bells;
  view.repaint = f.repaint;
  host_terminal_draw(view);
  client.dirty.assign(client.dirty.size(), false);
}

void write_out(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(1, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The door's shell runs: this terminal goes raw and carries its bytes both ways.
void start_shell() {
  if (client.in_shell) return;
  client.in_shell = true;
  host_terminal_suspend();
  if (tcgetattr(0, &client.saved) == 0) {
    termios raw = client.saved;
    cfmakeraw(&raw);
    client.raw_set = tcsetattr(0, TCSADRAIN, &raw) == 0;
  }
  host_wait_watch(0);
}

void end_shell() {
  if (!client.in_shell) return;
  client.in_shell = false;
  host_wait_unwatch(0);
  if (client.raw_set) tcsetattr(0, TCSADRAIN, &client.saved);
  client.raw_set = false;
  host_terminal_resume();
}

// Acts on the door's messages; false when the door refused or ended the attachment.
bool take_messages(std::string& why) {
  char type = 0;
  std::string payload;
  bool bad = false;
  while (host_console_take_message(client.in, type, payload, bad)) {
    switch (type) {
      case console_msg::frame: {
        host_console_frame f;
        if (host_console_decode_frame(payload, f) && !client.in_shell) draw(f);
        break;
      }
      case console_msg::shell_start: start_shell(); break;
      case console_msg::shell_output:
        write_out(host_filter_controls(client.shell_filter, payload));
        break;
      case console_msg::shell_end: end_shell(); break;
      case console_msg::refused: why = host_printable_text(payload); return false;
      default: break;
    }
  }
  if (bad) why = "vorla-console: the door sent a message this client cannot read";
  return !bad;
}

// Keys typed here: Ctrl-] detaches, everything else goes to the door. False to detach.
bool forward_keys() {
  std::string keys;
  bool detach = false;
  if (client.in_shell) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    char buf[read_chunk];
    const ssize_t n = read(0, buf, sizeof buf);
    if (n > 0) keys.assign(buf, static_cast<std::size_t>(n));
    const std::size_t at = keys.find(static_cast<char>(detach_key));
    if (at != std::string::npos) {
      keys.resize(at);
      detach = true;
    }
    if (!keys.empty()) send_message(console_msg::shell_input, keys);
    return !detach;
  }
  while (host_terminal_key_ready()) {
    const int key = host_terminal_read_key(0);
    if (key < 0) break;
    if (!client.after_zero && key == detach_key) {
      detach = true;
      break;
    }
    client.after_zero = !client.after_zero && key == 0;
    keys += static_cast<char>(key);
  }
  if (!keys.empty()) send_message(console_msg::keys, keys);
  return !detach;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

int connect_to(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int why = errno;
    close(fd);
    errno = why;
    return -1;
  }
  return fd;
}

// Whether the process listening at the other end runs as this user or as root: only then may
// it see what is typed here. Another user's program listening at the path (an impostor in a
// shared directory) is refused before a byte goes to it. Sets `why` when it is not.
bool trusted_server(int fd, const std::string& path, std::string& why) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    why = "vorla-console: cannot tell who serves " + host_printable_text(path) + ": " +
          std::strerror(errno) + "; nothing was sent";
    return false;
  }
  if (cred.uid == geteuid() || cred.uid == 0) return true;
  why = "vorla-console: " + host_printable_text(path) + " is served by another user (uid " +
        std::to_string(cred.uid) + ", process " + std::to_string(cred.pid) +
        "), not a door of yours; nothing was sent";
  return false;
}

// Waits for the door's hello; false with the reason when it refused or sent nothing.
bool await_hello(std::string& why) {
  char type = 0;
  std::string payload;
  bool bad = false;
  for (int waited = 0; waited < hello_wait_ms; waited += idle_wait_ms) {
    const bool open = read_door(idle_wait_ms);
    if (host_console_take_message(client.in, type, payload, bad)) {
      if (type == console_msg::refused) {
        why = host_printable_text(payload);
        return false;
      }
      if (type != console_msg::hello || payload.empty() ||
          static_cast<std::uint8_t>(payload[0]) != console_protocol_version) {
        why = "vorla-console: the door speaks another version of the console protocol";
        return false;
      }
      client.plain = payload.size() > 1 && payload[1] != 0;
      return true;
    }
    if (bad || !open) break;
  }
  why = "vorla-console: the door did not answer";
  return false;
}

int run(const std::string& path) {
  if (!isatty(0)) return fail("vorla-console: standard input is not a terminal");
  client.fd = connect_to(path);
  if (client.fd < 0)
    return fail("vorla-console: cannot attach to " + host_printable_text(path) + ": " +
                std::strerror(errno));
  std::string why;
  if (!trusted_server(client.fd, path, why)) return fail(why);
  if (!await_hello(why)) return fail(why);

  // This program's console is always the terminal it runs in.
  unsetenv("DUN_CONSOLE");
  host_settings_set("console", "auto");
  std::string error;
  if (host_terminal_open(host_terminal_options{client.plain, true}, error) == host_renderer::none)
    return fail("vorla-console: " +
                (error.empty() ? std::string("no terminal to draw on") : error));
  host_terminal_install_signals();
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  for (const int s : {SIGHUP, SIGTERM, SIGINT}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  host_wait_watch(client.fd);
  send_size();

  std::string ending = "vorla-console: detached; the door keeps running";
  for (;;) {
    if (stop_signal != 0) break;
    const host_terminal_events events = host_terminal_take_events();
    if (events.resized) send_size();
    if (!forward_keys()) break;
    const bool open = read_door(0);
    if (!take_messages(why)) {
      ending = why;
      break;
    }
    if (!open) {
      ending = "vorla-console: the door has ended its console";
      break;
    }
    (void)host_wait(idle_wait_ms);
  }
  end_shell();
  host_terminal_close();
  close(client.fd);
  std::fprintf(stderr, "%s\n", ending.c_str());
  return 0;
}

}  // namespace
}  // namespace vorla

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(vorla::usage_text.data(), stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(VORLA_VERSION_TEXT("vorla-console"), stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(vorla::usage_text.data(), stderr);
    return 2;
  }
  return vorla::run(argv[1]);
}
