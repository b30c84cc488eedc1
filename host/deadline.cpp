// SPDX-License-Identifier: MIT
#include "host/deadline.h"

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/line.h"
#include "host/safe_text.h"

namespace vorla {
namespace {

constexpr int looks_per_bound = 5;                // the watcher's looks while calls are made
constexpr std::size_t watcher_stack = 64 * 1024;  // bytes; the firing path needs little
constexpr int exit_code = 99;                     // the fatal exit's code
constexpr int drive_not_ready = 21;               // DOS's error for a drive that does not answer
constexpr std::size_t shown_name_max = 300;       // characters of the file's name in the message

// The word in flight: (call number << 1) | 1 while a call is armed, the number alone once it is
// cleared, and `fired` once the watcher has given the call up.
constexpr std::uint64_t fired = ~std::uint64_t{1};

// Shared between the calling thread and the watcher.
struct deadline_shared {
  std::atomic<std::uint64_t> flight{0};
  std::atomic<std::uint32_t> wake{0};  // the futex word a sleeping watcher waits on
  std::atomic<bool> asleep{false};     // the watcher sleeps until the next call
  std::atomic<int> bound_ms{0};
};
deadline_shared shared;

// The calling thread's own record. `what`, `name` and `fd` describe the armed call; they are
// written before the word is set and read by the watcher only after it fired, while the call
// cannot return past its guard.
struct deadline_state {
  int depth = 0;             // guards alive, the outermost armed
  std::uint64_t calls = 0;   // numbers the armed calls
  bool watcher = false;      // the watcher thread runs in this process
  bool fork_handled = false;
  const char* what = "";
  const char* name = nullptr;
  std::size_t name_size = 0;
  int fd = -1;
};
deadline_state state;

long futex(std::atomic<std::uint32_t>& word, int op, std::uint32_t value, const timespec* timeout) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), op, value, timeout,
                   nullptr, 0);
}

// Gives the call up: the caller's line first, then the message, then the end. Runs on the
// watcher thread while the calling thread is stuck in the kernel.
[[noreturn]] void fire(int bound_ms) {
  host_line_hang_up_now();
  char line[512];
  safe_text message(line, sizeof line - 1);  // room kept for the line end
  message.put("vorla: ").put(state.what);
  if (state.name != nullptr && state.name_size > 0) {
    message.put(" of ").put(state.name, std::min(state.name_size, shown_name_max));
  } else if (state.fd >= 0) {
    char link[32];
    safe_text path(link, sizeof link - 1);  // room kept for the NUL
    path.put("/proc/self/fd/").put_number(static_cast<unsigned>(state.fd));
    link[path.size()] = '\0';
    char target[shown_name_max];
    const ssize_t got = ::readlink(link, target, sizeof target);
    message.put(" of ");
    if (got > 0) {
      message.put(target, static_cast<std::size_t>(got));
    } else {
      message.put("descriptor ").put_number(static_cast<unsigned>(state.fd));
    }
  }
  message.put(": no answer from the file system in ").put_number(static_cast<unsigned>(bound_ms / 1000));
  if (bound_ms % 1000 != 0) message.put(".").put_number(static_cast<unsigned>(bound_ms % 1000 / 100));
  message.put(" s: drive not ready (").put_number(drive_not_ready);
  message.put("), the caller's line hung up, exit code ").put_number(exit_code);
  std::size_t n = message.size();
  line[n++] = '\n';
  const ssize_t ignored = ::write(STDERR_FILENO, line, n);
  (void)ignored;
  ::_exit(exit_code);
}

// Sleeps until a call wakes the watcher, unless one was made since `last` was seen.
void sleep_until_called(std::uint64_t last) {
  const std::uint32_t word = shared.wake.load();
  shared.asleep.store(true);
  if (shared.flight.load() == last) futex(shared.wake, FUTEX_WAIT_PRIVATE, word, nullptr);
  shared.asleep.store(false);
}

void* watch(void*) {
  std::uint64_t last = ~std::uint64_t{0};  // no word seen yet (no call gets this number)
  int looks = 0;  // slices the call in flight `last` has been seen in flight
  for (;;) {
    const int bound = shared.bound_ms.load();
    std::uint64_t now = shared.flight.load();
    if (bound <= 0) {
      sleep_until_called(now);
      last = shared.flight.load();
      looks = 0;
      continue;
    }
    if (now == last && (now & 1) == 0) {  // no call made since the last look
      sleep_until_called(last);
      last = shared.flight.load();  // the call that woke us: looked at again a slice from now
      looks = 0;
    } else {
      looks = now == last ? looks + 1 : 0;
      last = now;
      if ((now & 1) != 0 && looks >= looks_per_bound &&
          shared.flight.compare_exchange_strong(now, fired)) {
        fire(bound);
      }
    }
    const long slice_ms = std::max(bound / looks_per_bound, 1);
    const timespec slice{slice_ms / 1000, slice_ms % 1000 * 1'000'000L};
    futex(shared.wake, FUTEX_WAIT_PRIVATE, shared.wake.load(), &slice);
  }
}

// In a child made by fork the watcher is not there: the deadline is off until set again.
void forked_child() {
  state.watcher = false;
  shared.bound_ms.store(0);
  shared.asleep.store(false);
  shared.flight.store(0);
}

bool start_watcher() {
  if (!state.fork_handled) {
    if (::pthread_atfork(nullptr, nullptr, forked_child) != 0) return false;
    state.fork_handled = true;
  }
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  (void)::pthread_attr_setstacksize(&attributes, watcher_stack);
  (void)::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // Every signal stays with the main thread (hang-ups wake its waits).
  sigset_t all, kept;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &kept);
  pthread_t thread;
  const int made = ::pthread_create(&thread, &attributes, watch, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  ::pthread_attr_destroy(&attributes);
  return made == 0;
}

// Waits for the end the watcher is bringing about.
[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

}  // namespace

bool host_deadline_set_ms(int ms) {
  ms = std::max(ms, 0);
  if (ms > 0 && !state.watcher) {
    if (!start_watcher()) {
      shared.bound_ms.store(0);
      return false;
    }
    state.watcher = true;
  }
  shared.bound_ms.store(ms);
  return true;
}

int host_deadline_ms() { return shared.bound_ms.load(std::memory_order_relaxed); }

host_deadline_guard::host_deadline_guard(const char* what, std::string_view name, int fd) {
  if (state.depth > 0) {
    ++state.depth;
    armed_ = true;
    return;
  }
  if (!state.watcher || shared.bound_ms.load(std::memory_order_relaxed) <= 0) return;
  state.depth = 1;
  armed_ = true;
  state.what = what;
  state.name = name.data();
  state.name_size = name.size();
  state.fd = fd;
  shared.flight.store((++state.calls << 1) | 1);
  if (shared.asleep.load()) {
    shared.asleep.store(false);
    shared.wake.fetch_add(1);
    futex(shared.wake, FUTEX_WAKE_PRIVATE, 1, nullptr);
  }
}

host_deadline_guard::~host_deadline_guard() {
  if (!armed_ || --state.depth > 0) return;
  std::uint64_t mine = (state.calls << 1) | 1;
  if (!shared.flight.compare_exchange_strong(mine, mine & ~std::uint64_t{1}) && mine == fired) {
    wait_for_the_end();
  }
}

}  // namespace vorla
