// SPDX-License-Identifier: MIT
#include "host/wait.h"

#include <fcntl.h>
#include <time.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "host/clock.h"

namespace vorla {
namespace {

constexpr unsigned long fine_slack_ns = 1000;

struct wait_state {
  std::vector<pollfd> fds;  // the watched descriptors; the wake-up pipe is added at each wait
  int test_step_ms = 0;     // the most one wait moves the test clock on (0: no limit)
  void (*before_block)() = nullptr;  // runs before a wait that may sleep
  bool fine_slack = false;           // the timer slack is made short for microsecond sleeps
  bool input_came = false;  // the last wait ended on input, a hang-up, a signal or a wake-up
};
wait_state waiting;

// The wake-up pipe: written by signal handlers, read empty by the wait it ends. Kept apart from
// the resettable record because handlers reach it at any moment.
int wake_pipe[2] = {-1, -1};

pollfd* find_watched(int fd) {
  const auto it = std::find_if(waiting.fds.begin(), waiting.fds.end(),
                               [fd](const pollfd& p) { return p.fd == fd; });
  return it == waiting.fds.end() ? nullptr : &*it;
}

// True when the wake-up pipe held a byte; it is read empty.
bool take_wake() {
  if (wake_pipe[0] < 0) return false;
  std::array<char, 64> sink;
  bool woken = false;
  while (read(wake_pipe[0], sink.data(), sink.size()) > 0) woken = true;
  return woken;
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

bool host_wait(int timeout_ms) { return host_wait_us(static_cast<std::int64_t>(timeout_ms) * 1000); }

namespace {

bool wait_us(std::int64_t timeout_us, bool prepare) {
  if (timeout_us < 0) timeout_us = 0;
  const bool test_clock = host_clock_is_test();
  waiting.input_came = false;
  if (prepare && timeout_us > 0 && waiting.before_block != nullptr) waiting.before_block();
  std::vector<pollfd>& fds = waiting.fds;
  const bool with_pipe = wake_pipe[0] >= 0;
  if (with_pipe) fds.push_back(pollfd{wake_pipe[0], POLLIN, 0});
  // A signal (a hang-up, say) ends the wait early, so its flag is looked at at once; one that
  // came just before the wait started has written the pipe.
  // Whole milliseconds go to poll(), which a faked clock (faketime) scales; only the hold's
  // sleeps under a millisecond need ppoll().
  const std::int64_t sleep_us = test_clock ? 0 : timeout_us;
  int rc = 0;
  if (sleep_us == 0 || sleep_us >= 1000) {
    rc = poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(
                                          (sleep_us + 999) / 1000, std::numeric_limits<int>::max())));
  } else {
    if (!waiting.fine_slack) {
      // The kernel may stretch a sleep by its timer slack (50 us by default), longer than the
      // hold's sleeps themselves.
      prctl(PR_SET_TIMERSLACK, fine_slack_ns);
      waiting.fine_slack = true;
    }
    const timespec limit{0, static_cast<long>(sleep_us) * 1000};
    rc = ppoll(fds.data(), fds.size(), &limit, nullptr);
  }
  const bool piped = with_pipe && fds.back().revents != 0;
  if (with_pipe) fds.pop_back();
  // Interrupted by a signal, or woken by a handler's byte or a descriptor: the wait ended early
  // either way. The pipe is read only when it woke the wait (or a signal cut the wait short).
  if (rc != 0) {
    if (piped || rc < 0) take_wake();
    waiting.input_came = piped || rc < 0 ||
                         std::any_of(fds.begin(), fds.end(), [](const pollfd& p) {
                           return (p.revents & ~POLLOUT) != 0;
                         });
    return true;
  }
  if (test_clock) {
    const std::int64_t step_us = static_cast<std::int64_t>(waiting.test_step_ms) * 1000;
    host_clock_advance_us(step_us > 0 && step_us < timeout_us ? step_us : timeout_us);
  }
  return false;
}

}  // namespace

bool host_wait_us(std::int64_t timeout_us) { return wait_us(timeout_us, true); }

bool host_wait_us_unprepared(std::int64_t timeout_us) { return wait_us(timeout_us, false); }

bool host_wait_input_came() { return waiting.input_came; }

void host_wait_wake() {
  if (wake_pipe[1] < 0) return;
  const char byte = 1;
  (void)!write(wake_pipe[1], &byte, 1);  // a full pipe already wakes the wait
}

void host_wait_prepare_wake() {
  if (wake_pipe[0] >= 0) return;
  if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe[0] = wake_pipe[1] = -1;
}

void host_wait_before_block(void (*prepare)()) { waiting.before_block = prepare; }

void host_wait_test_step(int ms) { waiting.test_step_ms = ms > 0 ? ms : 0; }

void host_wait_reset() {
  waiting = wait_state{};
  take_wake();
}

}  // namespace vorla
