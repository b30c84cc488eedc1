// SPDX-License-Identifier: MIT
// The far end of the caller's line in tests: socket pairs, ptys, listeners, and reading what
// the door sent with a deadline.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "host/line.h"
#include "host/settings.h"
#include "host/signals.h"
#include "host/wait.h"

namespace vorla::test {

// Both ends of a Unix stream socket pair; door is the one handed to the line.
struct socket_pair {
  int door = -1;
  int peer = -1;
  socket_pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      door = fds[0];
      peer = fds[1];
    }
  }
  ~socket_pair() {
    if (door >= 0) close(door);
    if (peer >= 0) close(peer);
  }
  std::string port() const { return "fd:" + std::to_string(door); }
};

// A pty: the test holds the master, the door opens the slave by its path.
struct pty_pair {
  int master = -1;
  std::string slave_path;
  pty_pair() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave_path = ptsname(master);
  }
  ~pty_pair() { close_master(); }
  void close_master() {
    if (master >= 0) close(master);
    master = -1;
  }
};

// Everything that arrives on fd until `want` bytes came or nothing came for timeout_ms.
inline std::string read_peer(int fd, std::size_t want = 1 << 20, int timeout_ms = 1000) {
  std::string got;
  char buffer[4096];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) break;
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, want - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

inline void write_peer(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// What the door reads within timeout_ms, waiting in host_wait as the driver will.
inline std::string read_line(std::size_t want, int timeout_ms = 1000) {
  std::string got;
  std::uint8_t buffer[512];
  for (int waited = 0; got.size() < want && waited < timeout_ms; waited += 50) {
    const int n = host_line_read(buffer, sizeof buffer);
    if (n == host_line_hung_up) break;
    if (n > 0) {
      got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
      continue;
    }
    host_wait(50);
  }
  return got;
}

inline int write_line(const std::string& bytes) {
  return host_line_write(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         static_cast<int>(bytes.size()));
}

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int free_tcp_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Every test starts with no line, no settings, no watched descriptors and no hang-up flag.
inline void reset_host_line() {
  host_line_reset();
  host_settings_reset();
  host_wait_reset();
  host_signals_reset();
  host_signals_install();
}

}  // namespace vorla::test
