// SPDX-License-Identifier: MIT
#include "host/console_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/child.h"
#include "host/signals.h"
#include "host/wait.h"

namespace vorla {
namespace {

constexpr int listen_backlog = 4;
constexpr int write_stall_ms = 2000;  // a client that takes nothing for this long is let go
constexpr int kill_grace_ms = 2000;   // after SIGTERM, before SIGKILL
constexpr int relay_check_ms = 250;
constexpr int default_rows = 25, default_columns = 80;
constexpr int max_size = 1000;  // rows or columns a client may claim
constexpr std::size_t read_chunk = 4096;

constexpr std::string_view other_user_text =
    "vorla-console: this door's console belongs to another user";
constexpr std::string_view second_attach_text =
    "vorla-console: another sysop console is attached to this door";

struct socket_state {
  int listen_fd = -1;
  int client_fd = -1;
  std::string path;
  int dir_fd = -1;   // the directory the socket was bound in, opened when it was checked
  std::string name;  // the socket's name in it
  dev_t dev = 0;
  ino_t ino = 0;
  bool plain = false;
  bool sized = false;      // the client has told its size
  bool need_full = false;  // the next frame carries every row
  bool changed = false;    // attached or resized since the last poll said so
  int rows = default_rows, columns = default_columns;
  std::string in;           // received bytes that do not make a whole message yet
  std::string shell_input;  // terminal bytes for the shell, while it runs
  std::string out;          // bytes for the client the socket has not taken yet
  bool skipped = false;     // a frame was left out while the client was behind
};
socket_state sock;

long real_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void put16(std::string& out, int v) {
  const auto u = static_cast<std::uint16_t>(v);
  out += static_cast<char>(u & 0xFF);
  out += static_cast<char>(u >> 8);
}

// A 16-bit number at `at` (advanced); false past the end.
bool get16(std::string_view in, std::size_t& at, int& v, bool is_signed = false) {
  if (at + 2 > in.size()) return false;
  const auto u = static_cast<std::uint16_t>(static_cast<unsigned char>(in[at]) |
                                            (static_cast<unsigned char>(in[at + 1]) << 8));
  v = is_signed ? static_cast<std::int16_t>(u) : u;
  at += 2;
  return true;
}

void forget_client() {
  if (sock.client_fd < 0) return;
  host_wait_unwatch(sock.client_fd);
  close(sock.client_fd);
  sock.client_fd = -1;
  sock.sized = false;
  sock.in.clear();
  sock.shell_input.clear();
  sock.out.clear();
  sock.skipped = false;
}

// Sends what waits for the client as far as the socket takes it now; false while some is left
// (or the client is gone).
bool flush_out() {
  while (!sock.out.empty() && sock.client_fd >= 0) {
    const ssize_t n =
        send(sock.client_fd, sock.out.data(), sock.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sock.out.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    forget_client();
    return false;
  }
  return sock.client_fd >= 0;
}

// Queues a message that must arrive (the hello, the shell's bytes) and waits for the socket to
// take it; a client that takes nothing for a while is let go, so it never holds the door.
void send_message(char type, std::string_view payload) {
  if (sock.client_fd < 0) return;
  host_console_message(sock.out, type, payload);
  long stalled_since = -1;
  while (!flush_out() && sock.client_fd >= 0) {
    const long now = real_ms();
    if (stalled_since < 0) stalled_since = now;
    const long left = write_stall_ms - (now - stalled_since);
    pollfd p{sock.client_fd, POLLOUT, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) < 0) forget_client();
  }
}

void refuse(int fd, std::string_view why) {
  std::string out;
  host_console_message(out, console_msg::refused, why);
  (void)send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  close(fd);
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

void accept_clients() {
  if (sock.listen_fd < 0) return;
  for (;;) {
    const int fd = accept4(sock.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!same_user(fd)) {
      refuse(fd, other_user_text);
    } else if (sock.client_fd >= 0) {
      refuse(fd, second_attach_text);
    } else {
      sock.client_fd = fd;
      sock.in.clear();
      sock.sized = false;
      host_wait_watch(fd);
      std::string hello;
      hello += static_cast<char>(console_protocol_version);
      hello += static_cast<char>(sock.plain ? 1 : 0);
      send_message(console_msg::hello, hello);
    }
  }
}

void take_size(std::string_view payload) {
  std::size_t at = 0;
  int rows = 0, columns = 0;
  if (!get16(payload, at, rows) || !get16(payload, at, columns)) return;
  rows = std::clamp(rows, 1, max_size);
  columns = std::clamp(columns, 1, max_size);
  if (!sock.sized || rows != sock.rows || columns != sock.columns) sock.changed = true;
  if (!sock.sized) sock.need_full = true;
  sock.rows = rows;
  sock.columns = columns;
  sock.sized = true;
}

// Reads what the client sent; keys go to `keys`, shell input to shell_input.
void read_client(std::deque<std::uint8_t>* keys) {
  while (sock.client_fd >= 0) {
    char buf[read_chunk];
    const ssize_t n = recv(sock.client_fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      sock.in.append(buf, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof buf) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    forget_client();  // detached (or gone)
    return;
  }
  char type = 0;
  std::string payload;
  bool bad = false;
  while (host_console_take_message(sock.in, type, payload, bad)) {
    if (type == console_msg::size) {
      take_size(payload);
    } else if (type == console_msg::keys && keys != nullptr) {
      keys->insert(keys->end(), payload.begin(), payload.end());
    } else if (type == console_msg::shell_input) {
      sock.shell_input += payload;
    }
  }
  if (bad) forget_client();
}

// ---- the shell on a pseudo-terminal ----

void set_winsize(int fd) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(sock.rows);
  ws.ws_col = static_cast<unsigned short>(sock.columns);
  (void)ioctl(fd, TIOCSWINSZ, &ws);
}

// Runs in the child after fork: the pty's slave becomes its controlling terminal and its
// standard descriptors. Async-signal-safe calls only.
[[noreturn]] void start_on_pty(const char* slave, char* const* args) {
  for (const int s : {SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGTERM, SIGWINCH, SIGUSR1})
    ::signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setsid();
  const int fd = open(slave, O_RDWR);
  if (fd >= 0) {
    (void)ioctl(fd, TIOCSCTTY, 0);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) close(fd);
    execvp(args[0], args);
  }
  _exit(127);  // an interpreter that cannot be run is not reported: the shell simply ends
}

// Everything the shell wrote that is still waiting on the master.
void relay_output(int master, bool& open) {
  while (open) {
    char buf[read_chunk];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      send_message(console_msg::shell_output, std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    open = false;  // EIO: no process holds the slave any more
  }
}

void relay_input(int master) {
  std::string_view data = sock.shell_input;
  while (!data.empty()) {
    const ssize_t n = write(master, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the shell does not take more now; what it has not taken is dropped
    }
  }
  sock.shell_input.clear();
}

int exit_code(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

// Relays between the pty and the client until the program ends. When the sysop detaches or the
// caller hangs up, the pty is hung up and the program's group told to end, killed after a grace.
int relay(pid_t pid, int master) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool master_open = true;
  bool ending = false;
  long ending_at = 0;
  int status = 0;
  int rows = sock.rows, columns = sock.columns;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (!ending && (host_signal_hangup() || sock.client_fd < 0)) {
      ending = true;
      ending_at = real_ms();
      close(master);
      master = -1;
      master_open = false;
      kill(-pid, SIGHUP);
      kill(-pid, SIGCONT);
    }
    if (ending && real_ms() - ending_at >= kill_grace_ms) kill(-pid, SIGKILL);
    pollfd p[3] = {
        {master_open ? master : -1, POLLIN, 0}, {sock.client_fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
    poll(p, 3, relay_check_ms);
    if (master_open) relay_output(master, master_open);
    read_client(nullptr);
    if (master >= 0) relay_input(master);
    if (master >= 0 && (sock.rows != rows || sock.columns != columns)) {
      rows = sock.rows;
      columns = sock.columns;
      set_winsize(master);
    }
  }
  if (master >= 0) {
    if (master_open) relay_output(master, master_open);
    close(master);
  }
  if (pidfd >= 0) close(pidfd);
  return exit_code(status);
}

// ---- where the socket may be ----

// Whether users other than this one (root aside) can add, remove or rename entries in the
// directory `st` describes.
bool others_can_write(const struct stat& st) {
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
  return st.st_uid != geteuid() && st.st_uid != 0 && (st.st_mode & S_IWUSR) != 0;
}

bool owned_here(const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; }

// The directory the socket goes in, and every directory above it, must be safe from other
// users: one they can write could let them put their own listener at the path before the door
// (or in place of its socket), and a sysop attaching would type into it. A directory others can
// write is taken only when it is sticky (they cannot remove or rename what is not theirs) and
// what follows it on the way is this user's or root's.
//
// The directories are opened one by one from the root down, each relative to the one above and
// never through a link, and each is checked as it is opened: the descriptor returned is the
// directory that was looked at, however the path's links change meanwhile, and the socket is
// bound in it. -1 with `error` set when the directory is not safe.
int open_socket_directory(const std::string& path, std::string& error) {
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* real = realpath(dir.c_str(), nullptr);
  if (real == nullptr) {
    error = dir + ": " + std::strerror(errno);
    return -1;
  }
  const std::string chain = real;
  free(real);
  std::vector<std::string> names;  // the components below the root
  for (std::size_t at = 1; at < chain.size();) {
    const std::size_t next = std::min(chain.find('/', at), chain.size());
    names.push_back(chain.substr(at, next - at));
    at = next + 1;
  }
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string at = "/";
  bool next_must_be_ours = false;
  for (std::size_t i = 0;; ++i) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      const int why = errno;  // a link or a file put in a directory's place since realpath
      error = why == ELOOP || why == ENOTDIR ? at + " changed while it was checked"
                                             : at + ": " + std::strerror(why);
      break;
    }
    if (next_must_be_ours && !owned_here(st)) {
      error = at + " belongs to another user, in a directory others can write";
      break;
    }
    const bool shared = others_can_write(st);
    if (shared && (st.st_mode & S_ISVTX) == 0) {
      error = at + " can be written by other users: choose a directory of the door's own";
      break;
    }
    next_must_be_ours = shared;
    if (i == names.size()) return fd;
    const int below = openat(fd, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int why = errno;
    close(fd);
    fd = below;
    errno = why;
    at = (at == "/" ? "" : at) + "/" + names[i];
  }
  if (fd >= 0) close(fd);
  return -1;
}

// Runs `call` with the current directory moved to `dir_fd` for a call that takes a path (bind,
// connect), then moves it back; the result of `call`, or -1 with errno set.
template <typename Call>
int in_directory(int dir_fd, Call call) {
  const int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) return -1;
  int rc = -1;
  int why = 0;
  if (fchdir(dir_fd) == 0) {
    rc = call();
    why = errno;
    if (fchdir(here) != 0 && rc == 0) {
      why = errno;
      rc = -1;
    }
  } else {
    why = errno;
  }
  close(here);
  errno = why;
  return rc;
}

}  // namespace

void host_console_message(std::string& out, char type, std::string_view payload) {
  out += type;
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out.append(payload);
}

bool host_console_take_message(std::string& in, char& type, std::string& payload, bool& bad) {
  if (in.size() < 5) return false;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[1 + i])) << (8 * i);
  if (n > console_message_limit) {
    bad = true;
    return false;
  }
  if (in.size() < 5 + static_cast<std::size_t>(n)) return false;
  type = in[0];
  payload.assign(in, 5, n);
  in.erase(0, 5 + static_cast<std::size_t>(n));
  return true;
}

std::string host_console_encode_frame(const host_screen_view& view, bool all_rows) {
  std::string out;
  put16(out, view.rows);
  put16(out, view.columns);
  put16(out, view.cursor_row);
  put16(out, view.cursor_column);
  out += static_cast<char>(std::clamp(view.bells, 0, 255));
  out += static_cast<char>(view.repaint ? 1 : 0);
  const std::size_t scrolls = view.scrolls != nullptr ? view.scrolls->size() : 0;
  put16(out, static_cast<int>(scrolls));
  for (std::size_t i = 0; i < scrolls; ++i) {
    const host_scroll& s = (*view.scrolls)[i];
    put16(out, s.top);
    put16(out, s.bottom);
    put16(out, s.count);
  }
  std::vector<int> rows;
  for (int r = 0; r < view.rows; ++r) {
    const bool dirty = all_rows || view.repaint || view.dirty == nullptr ||
                       static_cast<std::size_t>(r) >= view.dirty->size() ||
                       (*view.dirty)[static_cast<std::size_t>(r)];
    if (dirty) rows.push_back(r);
  }
  put16(out, static_cast<int>(rows.size()));
  for (int r : rows) {
    put16(out, r);
    const host_cell* row = view.cells + static_cast<std::ptrdiff_t>(r) * view.columns;
    for (int c = 0; c < view.columns; ++c) {
      out += static_cast<char>(row[c].ch);
      out += static_cast<char>(row[c].attr);
    }
  }
  return out;
}

bool host_console_decode_frame(std::string_view in, host_console_frame& f) {
  f = host_console_frame{};
  std::size_t at = 0;
  if (!get16(in, at, f.rows) || !get16(in, at, f.columns) || !get16(in, at, f.cursor_row) ||
      !get16(in, at, f.cursor_column))
    return false;
  if (f.rows < 1 || f.rows > max_size || f.columns < 1 || f.columns > max_size) return false;
  if (at + 2 > in.size()) return false;
  f.bells = static_cast<unsigned char>(in[at]);
  f.repaint = in[at + 1] != 0;
  at += 2;
  int count = 0;
  if (!get16(in, at, count)) return false;
  for (int i = 0; i < count; ++i) {
    host_scroll s;
    if (!get16(in, at, s.top, true) || !get16(in, at, s.bottom, true) ||
        !get16(in, at, s.count, true))
      return false;
    f.scrolls.push_back(s);
  }
  if (!get16(in, at, count)) return false;
  const std::size_t row_bytes = static_cast<std::size_t>(f.columns) * 2;
  for (int i = 0; i < count; ++i) {
    int r = 0;
    if (!get16(in, at, r) || r >= f.rows || at + row_bytes > in.size()) return false;
    std::vector<host_cell> cells(static_cast<std::size_t>(f.columns));
    for (int c = 0; c < f.columns; ++c) {
      cells[static_cast<std::size_t>(c)] =
          host_cell{static_cast<std::uint8_t>(in[at]), static_cast<std::uint8_t>(in[at + 1])};
      at += 2;
    }
    f.changed_rows.emplace_back(r, std::move(cells));
  }
  return at == in.size();
}

bool host_console_socket_listen(const std::string& path, bool plain, std::string& error) {
  host_console_socket_close();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    error = "the socket's path is empty or too long";
    return false;
  }
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) {
    error = path + " names a directory, not a socket";
    return false;
  }
  // Bound by its name in the checked directory, not by the path.
  std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
  const int dir_fd = open_socket_directory(path, error);
  if (dir_fd < 0) return false;
  const auto fail = [&](std::string why) {
    error = std::move(why);
    close(dir_fd);
    return false;
  };
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(path + " exists and is not a socket");
    if (st.st_uid != geteuid()) return fail(path + " is another user's socket");
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int rc = probe >= 0 ? in_directory(dir_fd, [&] {
      return connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }) : -1;
    const int why = errno;
    if (probe >= 0) close(probe);
    if (rc == 0) return fail("another door serves its console on " + path);
    if (why != ECONNREFUSED) return fail(path + ": " + std::strerror(why));
    unlinkat(dir_fd, name.c_str(), 0);  // left behind by a door that ended without removing it
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::string("cannot make a socket: ") + std::strerror(errno));
  const mode_t old_mask = umask(0177);  // the socket is born 0600: only this user connects
  errno = 0;
  const int bound = in_directory(dir_fd, [&] {
    return bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  });
  const int bind_errno = errno;
  umask(old_mask);
  errno = 0;
  if (bound != 0 || fchmodat(dir_fd, name.c_str(), 0600, 0) != 0 ||
      listen(fd, listen_backlog) != 0 ||
      fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
      st.st_uid != geteuid()) {
    const bool lost = bound == 0 && errno == 0;  // something else is at the path now
    const std::string why = lost ? std::string("not the door's own socket")
                                 : std::strerror(bound != 0 ? bind_errno : errno);
    close(fd);
    if (bound == 0 && !lost) unlinkat(dir_fd, name.c_str(), 0);
    return fail(path + ": " + why);
  }
  sock.listen_fd = fd;
  sock.path = path;
  sock.dir_fd = dir_fd;
  sock.name = name;
  sock.dev = st.st_dev;
  sock.ino = st.st_ino;
  sock.plain = plain;
  host_wait_watch(fd);
  return true;
}

void host_console_socket_close() {
  forget_client();
  if (sock.listen_fd >= 0) {
    host_wait_unwatch(sock.listen_fd);
    close(sock.listen_fd);
    struct stat st {};
    // Only our own socket file is removed, not one another door put there since.
    if (fstatat(sock.dir_fd, sock.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == sock.dev && st.st_ino == sock.ino)
      unlinkat(sock.dir_fd, sock.name.c_str(), 0);
  }
  if (sock.dir_fd >= 0) close(sock.dir_fd);
  sock = socket_state{};
}

bool host_console_socket_active() { return sock.listen_fd >= 0; }

bool host_console_socket_attached() { return sock.client_fd >= 0; }

bool host_console_socket_poll(std::deque<std::uint8_t>& keys) {
  accept_clients();
  read_client(&keys);
  // Once a client that fell behind has caught up, the screen is drawn for it whole.
  if (sock.skipped && flush_out()) {
    sock.skipped = false;
    sock.changed = true;
  }
  const bool changed = sock.changed && sock.sized;
  if (changed) sock.changed = false;
  return changed;
}

void host_console_socket_wait(int timeout_ms, int also_fd) {
  pollfd p[3] = {{sock.listen_fd, POLLIN, 0}, {sock.client_fd, POLLIN, 0}, {also_fd, POLLIN, 0}};
  poll(p, 3, timeout_ms);
}

int host_console_socket_rows() { return sock.rows; }

int host_console_socket_columns() { return sock.columns; }

void host_console_socket_draw(const host_screen_view& view) {
  if (sock.client_fd < 0 || !sock.sized || view.cells == nullptr) return;
  // A client still busy with an earlier frame gets none now: the door never waits for its
  // viewer, and the frame after it carries every row.
  if (!flush_out()) {
    sock.need_full = true;
    sock.skipped = true;
    return;
  }
  const bool all = sock.need_full;
  sock.need_full = false;
  host_console_message(sock.out, console_msg::frame, host_console_encode_frame(view, all));
  (void)flush_out();
}

int host_console_socket_run(const std::vector<std::string>& argv) {
  if (sock.client_fd < 0 || argv.empty() || argv.front().empty()) return host_child_not_run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return host_child_not_run;
  const char* slave_name =
      master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  if (slave_name == nullptr) {
    close(master);
    return host_child_not_run;
  }
  const std::string slave(slave_name);
  set_winsize(master);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) start_on_pty(slave.c_str(), args.data());
  if (pid < 0) {
    close(master);
    return host_child_not_run;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  send_message(console_msg::shell_start, {});
  const int result = relay(pid, master);
  send_message(console_msg::shell_end, {});
  sock.need_full = true;
  return result;
}

}  // namespace vorla
