// SPDX-License-Identifier: MIT
#include "host/line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/line_internal.h"
#include "host/settings.h"
#include "host/signals.h"
#include "host/wait.h"

namespace vorla {

line_state line;

namespace {

constexpr int connect_timeout_ms = 10'000;  // for a host that does not answer
constexpr int accept_check_ms = 1'000;      // how often a listen looks at the hang-up flag
constexpr int suspend_flush_ms = 1'000;     // for the last kept bytes before a transfer

// A TCP caller whose machine vanished without closing the connection is found by keepalive
// probes: the first after this much silence, then one per interval, gone after `count` unanswered.
// Output the peer has not acknowledged for the user time-out ends the connection as well.
constexpr int keepalive_idle_s = 60;
constexpr int keepalive_interval_s = 15;
constexpr int keepalive_count = 4;
// Works out as (60 + 15 * 4) * 1000 = 120000 ms, the same two minutes after which unanswered
// keepalive probes end a silent connection.
constexpr unsigned tcp_user_timeout_ms =
    (keepalive_idle_s + keepalive_interval_s * keepalive_count) * 1000;

// Terminal modes as found, kept apart from the line's record so that the crash handler can
// put them back with async-signal-safe calls only.
struct saved_modes {
  struct entry {
    int fd = -1;
    termios mode{};
  };
  // Two places are enough for input and output being different terminals.
  std::array<entry, 2> ttys{};
  // Raised after an entry is filled in, so a signal handler running in between does not read a
  // half-written entry.
  volatile std::sig_atomic_t count = 0;
};
saved_modes saved;
bool restore_registered = false;

// The line's descriptors as host_line_hang_up_now finds them, kept apart from the line's record
// as the saved modes are: a signal handler or another thread reads only these.
struct line_mirror {
  volatile std::sig_atomic_t in_fd = -1;  // -1: no line to hang up
  volatile std::sig_atomic_t out_fd = -1;
  volatile std::sig_atomic_t in_socket = 0;
  volatile std::sig_atomic_t out_socket = 0;
  volatile std::sig_atomic_t modem = 0;
};
line_mirror mirror;

// Copies what a hang-up needs from the line's record; after every change of its descriptors.
void mirror_line() {
  const bool usable = line.open && line.in_fd >= 0 && line.out_fd >= 0;
  mirror.in_fd = -1;
  mirror.out_fd = usable ? line.out_fd : -1;
  mirror.in_socket = usable && line.in_kind == line_fd_kind::socket;
  mirror.out_socket = usable && line.out_kind == line_fd_kind::socket;
  mirror.modem = usable && line.modem;
  mirror.in_fd = usable ? line.in_fd : -1;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string system_error(std::string_view what) {
  // Takes errno as it stands, so callers put a saved errno back after close or freeaddrinfo,
  // either of which may change it.
  return std::string(what) + ": " + std::strerror(errno);
}

line_fd_kind classify(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return line_fd_kind::other;
  if (S_ISSOCK(st.st_mode)) return line_fd_kind::socket;
  // Asked before the last fallbacks because the file mode shows just a character device, which
  // /dev/null is as well.
  if (isatty(fd)) return line_fd_kind::tty;
  if (S_ISFIFO(st.st_mode)) return line_fd_kind::fifo;
  return line_fd_kind::other;
}

int socket_option(int fd, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  // The -1 of a failed query matches no socket type, family or protocol constant, so callers can
  // compare the result directly.
  if (getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return -1;
  return value;
}

bool same_file(int a, int b) {
  struct stat sa {}, sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  // Compares the files behind the descriptors, not their numbers, so 0 and 1 opened on one
  // terminal count as the same.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

}  // namespace

termios line_raw_mode(const termios& found, bool modem, int cts_flow) {
  termios raw = found;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | IMAXBEL);
  raw.c_oflag &= ~OPOST;
  // With ISIG and ICANON off, Ctrl-C and line ends arrive as plain input bytes as soon as they are
  // typed, instead of raising signals or waiting for a whole line.
  raw.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CREAD;
  // The door watches DCD itself; the kernel must not hang the line up when it drops.
  if (modem) raw.c_cflag |= CLOCAL;
  // A cts_flow of 1 turns hardware flow control on and 0 turns it off; another value keeps the
  // device's setting as found.
  if (modem && cts_flow == 1) raw.c_cflag |= CRTSCTS;
  if (modem && cts_flow == 0) raw.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  // VMIN 1 with VTIME 0 makes a blocking read return once one byte is there, with no timer.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

namespace {

termios raw_mode(const termios& found, bool modem) {
  return line_raw_mode(found, modem, line.cts_flow);
}

void restore_at_exit() { host_line_restore_modes_now(); }

void make_raw(int fd) {
  for (std::sig_atomic_t i = 0; i < saved.count; ++i) {
    // When input and output are one terminal, the second call must stop here; otherwise it would
    // save the already raw mode as the one to put back.
    if (saved.ttys[i].fd == fd || same_file(saved.ttys[i].fd, fd)) return;
  }
  if (saved.count >= static_cast<std::sig_atomic_t>(saved.ttys.size())) return;
  termios found{};
  if (tcgetattr(fd, &found) != 0) return;
  saved.ttys[saved.count] = {fd, found};
  saved.count = saved.count + 1;
  // The exit handler is registered once per process, however many lines are opened later.
  if (!restore_registered) {
    restore_registered = true;
    std::atexit(restore_at_exit);
  }
  const termios raw = raw_mode(found, line.modem);
  tcsetattr(fd, TCSANOW, &raw);
}

void reapply_raw() {
  for (std::sig_atomic_t i = 0; i < saved.count; ++i) {
    // Starts from the saved mode rather than the current one, so changes a transfer program made
    // to the terminal do not carry over.
    const termios raw = raw_mode(saved.ttys[i].mode, line.modem);
    tcsetattr(saved.ttys[i].fd, TCSANOW, &raw);
  }
}

void restore_modes() {
  host_line_restore_modes_now();
  // Forgetting the entries keeps a later exit or crash from setting modes on a descriptor number
  // that has since been closed and reused.
  saved.count = 0;
}

void set_blocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  // O_NONBLOCK belongs to the open file, shared with other processes holding the same one, which
  // is why suspend and resume change it just for descriptors the line owns.
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

bool fail(std::string text) {
  line.error = std::move(text);
  return false;
}

// A socket the line made: connected within the time-out or closed again.
int connect_socket(int family, int type, int protocol, const sockaddr* address,
                   socklen_t length) {
  const int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) return -1;
  if (connect(fd, address, length) == 0) return fd;
  if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, connect_timeout_ms);
    // A ready socket does not mean a connected one: SO_ERROR holds the outcome, 0 for success. No
    // answer within the limit becomes ETIMEDOUT, and a failed poll keeps its own errno.
    const int error = ready > 0 ? socket_option(fd, SO_ERROR) : ready == 0 ? ETIMEDOUT : errno;
    if (error == 0) return fd;
    errno = error;
  }
  const int error = errno;
  close(fd);
  errno = error;
  return -1;
}

// Splits "HOST:PORT" (HOST may be "[v6 address]" or empty); false when PORT is not 1..65535.
bool split_host_port(std::string_view text, std::string& host, std::string& port) {
  // The last colon is the separator, so "[::1]:2323" gives the host "[::1]", stripped to "::1"
  // below, and the port "2323".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = std::string(text.substr(0, colon));
  port = std::string(text.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // At most five digits keeps the conversion far from overflow; "99999" passes here and is refused
  // by the range check.
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const long number = std::strtol(port.c_str(), nullptr, 10);
  return number >= 1 && number <= 65535;
}

addrinfo* resolve(const std::string& host, const std::string& port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* found = nullptr;
  // An empty host is passed as null: the wildcard address when passive (listening), the loopback
  // address otherwise. The caller frees the returned list with freeaddrinfo.
  const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    line.error = std::string("cannot resolve ") + (host.empty() ? "the address" : host) + ": " +
                 gai_strerror(rc);
    return nullptr;
  }
  return found;
}

bool use_own_socket(int fd) {
  line.in_fd = line.out_fd = fd;
  // Ownership lets close_own_fds close the socket and lets suspend and resume switch its blocking
  // mode.
  line.owns_fds = true;
  return true;
}

bool open_tcp(std::string_view target) {
  std::string host, port;
  if (!split_host_port(target, host, port)) return fail("expected HOST:PORT with a port 1-65535");
  addrinfo* found = resolve(host, port, false);
  if (found == nullptr) return false;
  int fd = -1;
  // Tries the resolved addresses in order until one connects, for instance IPv4 after IPv6 failed.
  // If none does, the error reported is that of the last attempt.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = connect_socket(a->ai_family, a->ai_socktype, a->ai_protocol, a->ai_addr, a->ai_addrlen);
  }
  const int error = errno;
  freeaddrinfo(found);
  if (fd < 0) {
    errno = error;
    return fail(system_error("cannot connect to " + std::string(target)));
  }
  return use_own_socket(fd);
}

bool open_unix(std::string_view path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte is left for the terminating zero, which the zero-initialised address already holds
  // after the copied path.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return fail("a Unix socket path of 1 to " + std::to_string(sizeof address.sun_path - 1) +
                " characters is needed");
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = connect_socket(AF_UNIX, SOCK_STREAM, 0, reinterpret_cast<sockaddr*>(&address),
                                sizeof address);
  if (fd < 0) return fail(system_error("cannot connect to " + std::string(path)));
  return use_own_socket(fd);
}

int listening_socket(std::string_view where) {
  std::string host, port;
  if (!split_host_port(where, host, port)) {
    fail("expected ADDRESS:PORT with a port 1-65535");
    return -1;
  }
  addrinfo* found = resolve(host, port, true);
  if (found == nullptr) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    // Lets the port be bound again while connections of an earlier run still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 1) != 0) {
      const int error = errno;
      close(fd);
      fd = -1;
      errno = error;
    }
  }
  const int error = errno;
  freeaddrinfo(found);
  if (fd < 0) {
    errno = error;
    fail(system_error("cannot listen on " + std::string(where)));
  }
  return fd;
}

bool open_listen(std::string_view where) {
  const int listener = listening_socket(where);
  if (listener < 0) return false;
  int fd = -1;
  while (fd < 0) {
    if (host_signal_hangup()) break;
    pollfd p{listener, POLLIN, 0};
    // A time-out and a poll interrupted by a signal both go back to the hang-up check, so a wait
    // for a caller can be ended by a signal.
    if (poll(&p, 1, accept_check_ms) <= 0) continue;
    fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // These three errors concern one attempt, such as a caller who left before being accepted, so
    // the wait goes on; others end it.
    if (fd < 0 && errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) break;
  }
  const int error = errno;
  // One caller is served per open, so the listener goes as soon as the wait ends.
  close(listener);
  if (fd < 0) {
    // Checked before errno is used, since a wait ended by the signal leaves no meaningful accept
    // error.
    if (host_signal_hangup()) return fail("a hang-up signal came before a caller");
    errno = error;
    return fail(system_error("cannot accept a caller on " + std::string(where)));
  }
  return use_own_socket(fd);
}

bool open_descriptor(std::string_view number) {
  if (number.empty() || number.size() > 9 ||
      !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail("expected fd:N with N a descriptor number");
  }
  const int fd = static_cast<int>(std::strtol(std::string(number).c_str(), nullptr, 10));
  const std::string problem = host_line_descriptor_problem(fd);
  if (!problem.empty()) return fail(problem);
  // Programs the door starts must not keep the caller's connection alive behind its back.
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  line.in_fd = line.out_fd = fd;
  return true;
}

bool open_stdio() {
  if (fcntl(STDIN_FILENO, F_GETFL) < 0 || fcntl(STDOUT_FILENO, F_GETFL) < 0) {
    return fail("standard input or output is not open");
  }
  line.in_fd = STDIN_FILENO;
  line.out_fd = STDOUT_FILENO;
  return true;
}

bool open_device(std::string_view path) {
  // O_NOCTTY keeps a serial device from becoming the controlling terminal, and O_NONBLOCK keeps
  // the open from waiting for carrier.
  const int fd = open(std::string(path).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(system_error("cannot open " + std::string(path)));
  if (!isatty(fd)) {
    close(fd);
    return fail(std::string(path) + " is not a terminal device");
  }
  line.in_fd = line.out_fd = fd;
  line.owns_fds = true;
  return true;
}

bool open_transport(std::string_view port) {
  if (port == "stdio") return open_stdio();
  if (port.starts_with("fd:")) return open_descriptor(port.substr(3));
  // Must be tested before "connect:", which also matches this prefix and would read the socket
  // path as HOST:PORT.
  if (port.starts_with("connect:unix:")) return open_unix(port.substr(13));
  if (port.starts_with("connect:")) return open_tcp(port.substr(8));
  if (port.starts_with("listen:")) return open_listen(port.substr(7));
  if (port.empty()) return fail("no port given");
  return open_device(port);
}

// The on/off value of a setting; false with an error for anything else.
bool switch_setting(std::string_view name, bool fallback, bool& value) {
  const std::string text = lower(host_setting_or(name, fallback ? "on" : "off"));
  if (text == "on" || text == "off") {
    value = text == "on";
    return true;
  }
  return fail(std::string(name) + " must be on or off, not \"" + text + "\"");
}

bool charset_setting(bool& utf8) {
  const std::string text = lower(host_setting_or("charset", "cp437"));
  if (text == "cp437" || text == "utf8" || text == "utf-8") {
    utf8 = text != "cp437";
    return true;
  }
  return fail("charset must be cp437 or utf8, not \"" + text + "\"");
}

void describe_descriptors() {
  line.in_kind = classify(line.in_fd);
  line.out_kind = line.out_fd == line.in_fd ? line.in_kind : classify(line.out_fd);
  line.unix_stream = line.out_kind == line_fd_kind::socket &&
                     socket_option(line.out_fd, SO_DOMAIN) == AF_UNIX &&
                     socket_option(line.out_fd, SO_TYPE) == SOCK_STREAM;
  int signals = 0;
  // A terminal counts as a modem when it answers TIOCMGET. A pseudo-terminal refuses the request,
  // so its carrier is judged by poll instead of DCD.
  line.modem = line.in_kind == line_fd_kind::tty && ioctl(line.in_fd, TIOCMGET, &signals) == 0;
}

bool is_tcp(int fd) {
  const int domain = socket_option(fd, SO_DOMAIN);
  return (domain == AF_INET || domain == AF_INET6) &&
         socket_option(fd, SO_PROTOCOL) == IPPROTO_TCP;
}

// Every TCP connection the door talks on: no Nagle delay (a reply in several sends would
// otherwise wait for the caller's delayed acknowledgement), keepalive and the user time-out. A
// socket the host handed over gets them too; an option the kernel lacks is left as it is.
void tune_tcp(int fd) {
  if (fd < 0 || !is_tcp(fd)) return;
  const int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  (void)setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  const int idle = keepalive_idle_s, interval = keepalive_interval_s, count = keepalive_count;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#ifdef TCP_USER_TIMEOUT
  const unsigned user_timeout = tcp_user_timeout_ms;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
#endif
}

void watch_input() {
  host_wait_watch(line.in_fd);
  line.output_watched = false;
}

void unwatch_all() {
  host_wait_unwatch(line.in_fd);
  if (line.out_fd != line.in_fd) host_wait_unwatch(line.out_fd);
  line.output_watched = false;
}

void close_own_fds() {
  if (!line.owns_fds) return;
  if (line.in_fd >= 0) close(line.in_fd);
  // When both directions share one descriptor it must be closed once; a second close could hit a
  // number already reused.
  if (line.out_fd >= 0 && line.out_fd != line.in_fd) close(line.out_fd);
  line.in_fd = line.out_fd = -1;
}

// Makes `fd` refer to /dev/null, so its number stays taken but the caller's end is let go.
void let_go(int fd) {
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return;
  // dup2 swaps the file under the number in one step. A plain close would free the number for the
  // next open, and stray output meant for the caller could land in that file.
  dup2(null_fd, fd);
  close(null_fd);
}

// Ends the connection for good on a line without modem signals.
void hang_up_connection() {
  restore_modes();
  if (line.in_kind == line_fd_kind::socket) shutdown(line.in_fd, SHUT_RDWR);
  if (line.out_kind == line_fd_kind::socket) shutdown(line.out_fd, SHUT_RDWR);
  line_mark_hung_up();
  if (line.owns_fds) {
    close_own_fds();
  } else if (line.in_kind != line_fd_kind::socket || line.out_kind != line_fd_kind::socket) {
    // A terminal or pipe: every descriptor of the door on it is let go, standard error too.
    if (line.in_fd != STDERR_FILENO && same_file(STDERR_FILENO, line.in_fd)) {
      let_go(STDERR_FILENO);
    }
    let_go(line.in_fd);
    if (line.out_fd != line.in_fd) let_go(line.out_fd);
  }
  line.in_fd = line.out_fd = -1;  // nothing of the line is used again
  mirror_line();
}

}  // namespace

void line_mark_hung_up() {
  // The descriptors are unwatched on the first hang-up; later calls find hung set and skip this.
  if (line.open && !line.hung) unwatch_all();
  line.hung = true;
}

bool line_gone() {
  if (!line.hung && host_signal_hangup()) line_mark_hung_up();
  return line.hung;
}

std::string host_line_descriptor_problem(int fd) {
  const std::string name = "descriptor " + std::to_string(fd);
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return name + " is not open";
  const line_fd_kind kind = classify(fd);
  if (kind != line_fd_kind::socket && kind != line_fd_kind::tty) {
    return name + " is neither a socket nor a terminal";
  }
  if (kind == line_fd_kind::socket && socket_option(fd, SO_TYPE) != SOCK_STREAM) {
    return name + " is not a stream socket";
  }
  // A listening socket (a console's, say) has no caller on it; taking it as the line would
  // read nothing and end the call as a lost carrier.
  if (kind == line_fd_kind::socket && socket_option(fd, SO_ACCEPTCONN) != 0) {
    return name + " is a listening socket, not a connection";
  }
  return {};
}

bool host_line_open(std::string_view port) {
  host_line_close();
  line.error.clear();
  bool telnet = false;
  bool utf8 = false;
  if (!switch_setting("telnet", port.starts_with("listen:"), telnet) || !charset_setting(utf8)) {
    return false;
  }
  if (!open_transport(port)) {
    line.error = "port " + std::string(port) + ": " + line.error;
    return false;
  }
  line.open = true;
  describe_descriptors();
  if (line.in_kind == line_fd_kind::socket) tune_tcp(line.in_fd);
  if (line.out_kind == line_fd_kind::socket && line.out_fd != line.in_fd) tune_tcp(line.out_fd);
  if (line.in_kind == line_fd_kind::tty) make_raw(line.in_fd);
  if (line.out_kind == line_fd_kind::tty) make_raw(line.out_fd);
  line_codec_start(line.codec, telnet, utf8);
  line.pending_out = std::move(line.codec.replies);
  line.codec.replies.clear();
  watch_input();
  mirror_line();
  if (!line_flush_pending()) line_mark_hung_up();
  return true;
}

void host_line_set_cts_flow(bool on) {
  line.cts_flow = on ? 1 : 0;
  // While closed or suspended the value is just stored; make_raw applies it at the next open and
  // host_line_resume after a transfer.
  if (line.open && line.modem && !line.suspended) reapply_raw();
}

int host_line_cts_flow() { return line.cts_flow; }

const std::string& host_line_error() { return line.error; }

bool host_line_is_open() { return line.open; }

bool host_line_carrier() {
  if (!line.open || line_gone()) return false;
  if (line.suspended) return true;  // the transfer program owns the line and sees its end
  if (line.modem) {
    int signals = 0;
    // A missing DCD is not latched as a hang-up, so the same open line can report carrier again
    // when the signal returns.
    return ioctl(line.in_fd, TIOCMGET, &signals) == 0 && (signals & TIOCM_CD) != 0;
  }
  pollfd p{line.in_fd, POLLIN, 0};
  // The poll does not wait; with no event pending, the caller is taken to be there.
  if (poll(&p, 1, 0) <= 0) return true;
  const bool readable = (p.revents & POLLIN) != 0;
  bool gone = (p.revents & (POLLERR | POLLNVAL)) != 0;
  if ((p.revents & POLLHUP) != 0) {
    // A pipe or socket keeps what the caller sent before leaving; a terminal does not.
    gone = gone || line.in_kind == line_fd_kind::tty || !readable;
  }
  if (!gone && line.in_kind == line_fd_kind::socket && readable) {
    char byte = 0;
    // MSG_PEEK leaves the byte for the real reader. A result of 0 is end of file, while -1 does
    // not count as gone.
    gone = recv(line.in_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;  // the peer's end of file
  }
  if (gone) line_mark_hung_up();
  return !gone;
}

bool host_line_has_modem_signals() { return line.open && line.modem; }

void host_line_dtr_low() {
  if (!line.open || line.suspended) return;
  // On a modem line DTR drops and the descriptor stays open, so host_line_dtr_high can raise it
  // again; on other lines the connection is ended for good.
  if (line.modem) {
    const int bits = TIOCM_DTR;
    ioctl(line.in_fd, TIOCMBIC, &bits);
    return;
  }
  // After a hang-up in_fd is -1, which makes a repeated call harmless.
  if (line.in_fd >= 0) hang_up_connection();
}

void host_line_dtr_high() {
  if (!line.open || line.suspended || !line.modem) return;
  const int bits = TIOCM_DTR | TIOCM_RTS;
  ioctl(line.in_fd, TIOCMBIS, &bits);
}

int host_line_fd() { return line.open ? line.in_fd : -1; }

namespace {

// Sends what is kept for at most a second and stops watching the line; a transfer program
// that is relayed for keeps the descriptors non-blocking and the telnet session.
void lend_line(bool relay) {
  int waited_ms = 0;
  while (!line_gone() && !line.pending_out.empty() && waited_ms < suspend_flush_ms) {
    if (!line_flush_pending() || line.pending_out.empty()) break;
    pollfd p{line.out_fd, POLLOUT, 0};
    constexpr int step_ms = 50;
    poll(&p, 1, step_ms);
    waited_ms += step_ms;
  }
  line.pending_out.clear();
  if (!line.hung) unwatch_all();
  line_send_buffer(true);  // a transfer program writes as fast as the line takes
  if (relay) {
    line.relaying = true;
    line_codec_set_transparent(line.codec, true);
  } else {
    line_forget_sends();
    if (line.owns_fds) {
      set_blocking(line.in_fd, true);
      if (line.out_fd != line.in_fd) set_blocking(line.out_fd, true);
    }
  }
  line.suspended = true;
}

}  // namespace

void host_line_suspend() {
  if (!line.open || line.suspended) return;
  lend_line(false);
}

// A program working on the raw descriptors would bypass the codec, so a telnet session asks for
// the relay instead.
bool host_line_wants_relay() { return line.open && !line_gone() && line.codec.telnet; }

void host_line_suspend_for_relay() {
  if (!line.open || line.suspended) return;
  lend_line(true);
}

void host_line_resume() {
  if (!line.open || !line.suspended) return;
  line.suspended = false;
  if (line.owns_fds && line.in_fd >= 0) {
    set_blocking(line.in_fd, false);
    if (line.out_fd != line.in_fd) set_blocking(line.out_fd, false);
  }
  reapply_raw();
  line.relaying = false;
  line_codec_set_transparent(line.codec, false);
  if (!line_gone()) {
    watch_input();
    line_send_buffer(false);
  }
}

bool host_line_is_suspended() { return line.open && line.suspended; }

void host_line_set_transparent_input(bool on) {
  if (line.open && !line.suspended) line_codec_set_transparent(line.codec, on);
}

host_line_descriptors host_line_raw_descriptors() {
  if (!line.open) return {};
  return {line.in_fd, line.out_fd};
}

void host_line_close() {
  if (!line.open) return;
  if (!line.suspended && !line_gone()) {
    if (!line_flush_pending()) line_mark_hung_up();
  }
  if (!line.hung && !line.suspended) unwatch_all();
  if (!line.owns_fds && !line.suspended) line_send_buffer(true);  // the host's socket as it was
  restore_modes();
  close_own_fds();
  line_codec_stop(line.codec);
  for (int& fd : line.probe_fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  std::string error = std::move(line.error);
  line = line_state{};
  line.error = std::move(error);
  mirror_line();
}

void host_line_restore_modes_now() {
  // Leaves count as it is, so the crash handler and the exit handler can both run this.
  for (std::sig_atomic_t i = 0; i < saved.count; ++i) {
    tcsetattr(saved.ttys[i].fd, TCSANOW, &saved.ttys[i].mode);
  }
}

namespace {

// Points `fd` at /dev/null, so the caller's end is let go; async-signal-safe.
void let_go_now(int fd) {
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    close(fd);
    return;
  }
  dup2(null_fd, fd);
  close(null_fd);
}

}  // namespace

void host_line_hang_up_now() {
  host_line_restore_modes_now();
  const int in = mirror.in_fd;
  const int out = mirror.out_fd;
  if (in < 0 || out < 0) return;
  if (mirror.modem) {  // the modem hangs up while DTR stays low
    const int bits = TIOCM_DTR;
    ioctl(in, TIOCMBIC, &bits);
    return;
  }
  if (mirror.in_socket) shutdown(in, SHUT_RDWR);
  if (mirror.out_socket) shutdown(out, SHUT_RDWR);
  if (mirror.in_socket && mirror.out_socket) return;
  // A terminal or pipe ends for the caller once no descriptor of the door is on it: the
  // standard descriptors on the same file go too.
  struct stat in_file {}, out_file {};
  const bool in_known = fstat(in, &in_file) == 0;
  const bool out_known = fstat(out, &out_file) == 0;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    struct stat st {};
    if (fd == in || fd == out || fstat(fd, &st) != 0) continue;
    const auto same = [&](const struct stat& other) {
      return st.st_dev == other.st_dev && st.st_ino == other.st_ino && st.st_rdev == other.st_rdev;
    };
    if ((in_known && same(in_file)) || (out_known && same(out_file))) let_go_now(fd);
  }
  if (!mirror.in_socket) let_go_now(in);
  if (!mirror.out_socket && out != in) let_go_now(out);
}

std::string host_com_device(int com_port) {
  // COM1 to COM8 map to /dev/ttyS0 to /dev/ttyS7 unless a setting such as `com1` names another
  // device. Outside that range the result is empty, which host_line_open reports as no port given.
  if (com_port < 1 || com_port > 8) return {};
  return host_setting_or("com" + std::to_string(com_port),
                         "/dev/ttyS" + std::to_string(com_port - 1));
}

void host_line_reset() {
  host_line_close();
  line_codec_stop(line.codec);
  line = line_state{};
  saved.count = 0;
  mirror_line();
}

}  // namespace vorla
