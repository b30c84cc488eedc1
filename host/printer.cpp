// SPDX-License-Identifier: MIT
#include "host/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "host/settings.h"

namespace vorla {
namespace {

struct printer_state {
  int fd = -1;
  int port = 0;
};
printer_state prn;

bool open_printer(int port) {
  if (prn.fd >= 0 && prn.port == port) return true;
  host_printer_reset();
  const std::optional<std::string> named = host_setting("printer");
  // A named file is created when missing; a device path of our own choosing never is, so that
  // a missing /dev/lpN is not replaced by a plain file.
  const std::string path = named.value_or("/dev/lp" + std::to_string(port - 1));
  // A file the log is printed into is appended to like any other: a link at its name is
  // refused. Device names are followed, since /dev names printers through links.
  const bool device = path.rfind("/dev/", 0) == 0;
  const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                    (named ? O_CREAT : 0) | (device ? 0 : O_NOFOLLOW);
  prn.fd = ::open(path.c_str(), flags, 0666);
  if (prn.fd < 0) return false;
  prn.port = port;
  return true;
}

}  // namespace

bool host_printer_write(int port, std::string_view bytes) {
  if (port < 1 || !open_printer(port)) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(prn.fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{prn.fd, POLLOUT, 0};
      if (::poll(&p, 1, printer_timeout_ms) > 0 && (p.revents & POLLOUT)) continue;
    }
    host_printer_reset();
    return false;
  }
  return true;
}

void host_printer_reset() {
  if (prn.fd >= 0) ::close(prn.fd);
  prn = printer_state{};
}

}  // namespace vorla
