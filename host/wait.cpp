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

}  // namespace

void host_wait_watch(int fd) {
  if (fd < 0) return;
  const bool known = std::any_of(waiting.fds.begin(), waiting.fds.end(),
                                 [fd](const pollfd& p) { return p.fd == fd; });
  if (!known) waiting.fds.push_back(pollfd{fd, POLLIN, 0});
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
