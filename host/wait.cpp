#include "host/wait.h"

#include <poll.h>

#include <algorithm>
#include <vector>

#include "host/clock.h"

namespace vorla {
namespace {

struct wait_state {
  std::vector<pollfd> fds;
};
wait_state waiting;

pollfd* find_watched(int fd) {
  const auto it = std::find_if(waiting.fds.begin(), waiting.fds.end(),
                               [fd](const pollfd& p) { return p.fd == fd; });
  return it == waiting.fds.end() ? nullptr : &*it;
}

}  // namespace

void host_wait_watch(int fd) {
  if (fd < 0) return;
  if (pollfd* known = find_watched(fd)) {
    known->events |= POLLIN;
  } else {
    waiting.fds.push_back(pollfd{fd, POLLIN, 0});
  }
}

void host_wait_watch_output(int fd, bool on) {
  if (fd < 0) return;
  pollfd* known = find_watched(fd);
  if (on) {
    if (known != nullptr) {
      known->events |= POLLOUT;
    } else {
      waiting.fds.push_back(pollfd{fd, POLLOUT, 0});
    }
  } else if (known != nullptr) {
    known->events &= ~POLLOUT;
    if (known->events == 0) host_wait_unwatch(fd);
  }
}

void host_wait_unwatch(int fd) {
  std::erase_if(waiting.fds, [fd](const pollfd& p) { return p.fd == fd; });
}

bool host_wait(int timeout_ms) {
  if (timeout_ms < 0) timeout_ms = 0;
  const bool test_clock = host_clock_is_test();
  // A signal (a hang-up, say) ends the wait early, so its flag is looked at at once.
  const int rc = poll(waiting.fds.data(), waiting.fds.size(), test_clock ? 0 : timeout_ms);
  if (rc > 0) return true;
  if (test_clock) host_clock_advance_ms(timeout_ms);
  return false;
}

void host_wait_reset() { waiting = wait_state{}; }

}  // namespace vorla
