// SPDX-License-Identifier: MIT
#include "host/board_link.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>  // libtelnet.h needs size_t and FILE declared first
#include <sys/socket.h>
#include <unistd.h>

#include <libtelnet.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "host/clock.h"
#include "host/wait.h"

namespace vorla {
namespace {

constexpr int read_piece = 4096;

// What the door agrees to with a board: it takes and sends eight-bit data, does without
// go-aheads, and lets the board echo; libtelnet refuses everything else (DONT / WONT).
constexpr telnet_telopt_t board_options[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};
// The same, and the caller's terminal type told when the board asks.
constexpr telnet_telopt_t board_options_with_type[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

struct board_link {
  int fd = -1;
  bool closed = false;            // the board ended the connection (or it broke)
  telnet_t* telnet = nullptr;     // libtelnet's session, when telnet is spoken
  bool binary_out = false;        // the board agreed to take binary data from the door
  std::string pending;            // connection bytes the kernel has not taken yet
  std::string* decoded = nullptr;  // where the board's data goes during a read
  std::string terminal_type;       // told to a board that asks; empty: the question is refused
  std::string error;
};

board_link link;

void queue_raw(const char* data, std::size_t n) { link.pending.append(data, n); }

void on_telnet_event(telnet_t*, telnet_event_t* ev, void*) {
  switch (ev->type) {
    case TELNET_EV_DATA:
      if (link.decoded != nullptr) link.decoded->append(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_SEND:
      queue_raw(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_DO:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) link.binary_out = true;
      break;
    case TELNET_EV_DONT:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) link.binary_out = false;
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_SEND && !link.terminal_type.empty())
        telnet_ttype_is(link.telnet, link.terminal_type.c_str());
      break;
    default:
      break;  // warnings and errors of a confused board cost it nothing but its own bytes
  }
}

// Hands the kernel what is kept for the board; watches for room while some is left.
void send_pending() {
  while (!link.pending.empty() && !link.closed) {
    const ssize_t put = send(link.fd, link.pending.data(), link.pending.size(), MSG_NOSIGNAL);
    if (put > 0) {
      link.pending.erase(0, static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    link.closed = true;
  }
  host_wait_watch_output(link.fd, !link.pending.empty() && !link.closed);
}

std::string reason_of(int err, int timeout_ms) {
  switch (err) {
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "no answer in " + std::to_string((timeout_ms + 999) / 1000) + " s";
    case ENETUNREACH:
      return "network unreachable";
    case EHOSTUNREACH:
      return "host unreachable";
    case ECONNRESET:
      return "connection reset";
    default:
      return std::strerror(err);
  }
}

// One address: a non-blocking connect, waited for until `deadline_us`. The descriptor, or -1
// with `err` set (ETIMEDOUT when the time ran out, ECANCELED when the caller's side gave up).
int connect_one(const addrinfo& a, std::int64_t deadline_us, host_board_keep_waiting keep_waiting,
                int& err) {
  const int fd = socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  if (connect(fd, a.ai_addr, a.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    err = errno;
    close(fd);
    return -1;
  }
  host_wait_watch_output(fd, true);
  for (;;) {
    int so_error = 0;
    socklen_t len = sizeof so_error;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) > 0) {
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
      host_wait_watch_output(fd, false);
      if (so_error == 0) return fd;
      err = so_error;
      close(fd);
      return -1;
    }
    const std::int64_t left_us = deadline_us - host_monotonic_us();
    if (left_us <= 0 || (keep_waiting != nullptr && !keep_waiting())) {
      err = left_us <= 0 ? ETIMEDOUT : ECANCELED;
      host_wait_watch_output(fd, false);
      close(fd);
      return -1;
    }
    host_wait_us(std::min<std::int64_t>(left_us, 1'000'000));
  }
}

}  // namespace

bool host_board_open(std::string_view address, int port, int timeout_ms, bool telnet,
                     host_board_keep_waiting keep_waiting, std::string_view terminal_type) {
  host_board_close();
  link.error.clear();
  if (address.empty() || port < 1 || port > 65535) {
    link.error = "no address";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string host(address);
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    link.error = rc == EAI_SYSTEM ? std::strerror(errno) : "host not found";
    return false;
  }
  const std::int64_t deadline_us = host_monotonic_us() + std::int64_t{timeout_ms} * 1000;
  int err = ETIMEDOUT;
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = connect_one(*a, deadline_us, keep_waiting, err);
    if (fd < 0 && err == ECANCELED) break;
  }
  freeaddrinfo(found);
  if (fd < 0) {
    link.error = err == ECANCELED ? "the call ended" : reason_of(err, timeout_ms);
    return false;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  link.fd = fd;
  link.terminal_type = std::string(terminal_type);
  if (telnet)
    link.telnet = telnet_init(terminal_type.empty() ? board_options : board_options_with_type,
                              on_telnet_event, 0, nullptr);
  host_wait_watch(fd);
  return true;
}

const std::string& host_board_error() { return link.error; }

bool host_board_is_open() { return link.fd >= 0; }

int host_board_read(std::string& out, int room) {
  if (link.fd < 0 || link.closed) return -1;
  const std::size_t before = out.size();
  std::array<char, read_piece> piece;
  int taken = 0;
  while (taken < room) {
    const ssize_t got = recv(link.fd, piece.data(),
                             static_cast<std::size_t>(std::min(room - taken, read_piece)), 0);
    if (got > 0) {
      taken += static_cast<int>(got);
      if (link.telnet != nullptr) {
        link.decoded = &out;
        telnet_recv(link.telnet, piece.data(), static_cast<std::size_t>(got));
        link.decoded = nullptr;
      } else {
        out.append(piece.data(), static_cast<std::size_t>(got));
      }
      if (got < static_cast<ssize_t>(piece.size())) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    link.closed = true;  // end of the connection, or a reset
    break;
  }
  send_pending();  // the answers to what the board asked
  const int appended = static_cast<int>(out.size() - before);
  if (appended == 0 && link.closed) return -1;
  return appended;
}

bool host_board_write(const std::uint8_t* data, int size) {
  if (link.fd < 0 || link.closed) return false;
  if (link.telnet == nullptr) {
    queue_raw(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
  } else {
    // Outside binary mode a telnet line end is CR NUL or CR LF, so a lone CR gets its NUL.
    int from = 0;
    for (int i = 0; i < size; ++i) {
      if (data[i] != '\r' || link.binary_out) continue;
      telnet_send(link.telnet, reinterpret_cast<const char*>(data + from),
                  static_cast<std::size_t>(i + 1 - from));
      const char nul = '\0';
      if (i + 1 >= size || data[i + 1] != '\n') telnet_send(link.telnet, &nul, 1);
      from = i + 1;
    }
    if (from < size)
      telnet_send(link.telnet, reinterpret_cast<const char*>(data + from),
                  static_cast<std::size_t>(size - from));
  }
  send_pending();
  return !link.closed;
}

int host_board_waiting() { return static_cast<int>(link.pending.size()); }

void host_board_close() {
  if (link.telnet != nullptr) telnet_free(link.telnet);
  if (link.fd >= 0) {
    host_wait_unwatch(link.fd);
    close(link.fd);
  }
  const std::string error = link.error;
  link = board_link{};
  link.error = error;
}

void host_board_reset() {
  host_board_close();
  link = board_link{};
}

}  // namespace vorla
