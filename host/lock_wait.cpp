// SPDX-License-Identifier: MIT
#include "host/lock_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <initializer_list>

#include "host/clock.h"
#include "host/wait.h"

namespace vorla {
namespace {

struct lock_wait_state {
  pid_t helper = -1;
  int done_fd = -1;  // the read end of a pipe whose write end only the helper holds
};
lock_wait_state lock_waiting;

// Closes every descriptor from `from` to `to` (inclusive) that exists.
void close_between(int from, int to) {
  if (from <= to) close_range(static_cast<unsigned>(from), static_cast<unsigned>(to), 0);
}

// The helper's life, after fork: async-signal-safe calls only. It keeps only the descriptor
// to lock and the pipe's write end (anything else, the caller's line above all, would stay open
// in it), dies with the door, and ends with 0 once it holds the lock.
[[noreturn]] void helper_main(int fd, int done_write, pid_t door) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != door) _exit(1);
  for (const int sig : {SIGHUP, SIGTERM, SIGPIPE}) signal(sig, SIG_DFL);
  const int low = std::min(fd, done_write);
  const int high = std::max(fd, done_write);
  close_between(0, low - 1);
  close_between(low + 1, high - 1);
  close_between(high + 1, INT_MAX);
  const int flags = fcntl(fd, F_GETFL);
  struct flock fl {};
  fl.l_type = (flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  int rc = 0;
  while ((rc = fcntl(fd, F_OFD_SETLKW, &fl)) != 0 && errno == EINTR) {
  }
  _exit(rc == 0 ? 0 : 1);
}

}  // namespace

bool host_lock_wait_start(int fd) {
  host_lock_wait_stop();
  if (fd < 0 || host_clock_is_test()) return false;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  const pid_t door = getpid();
  const pid_t pid = fork();
  if (pid == 0) helper_main(fd, pipe_fds[1], door);
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return false;
  }
  lock_waiting = lock_wait_state{pid, pipe_fds[0]};
  host_wait_watch(pipe_fds[0]);  // the helper's end closes the pipe: the wait wakes
  return true;
}

bool host_lock_wait_pending() {
  if (lock_waiting.helper < 0) return false;
  pollfd p{lock_waiting.done_fd, POLLIN, 0};
  if (poll(&p, 1, 0) == 0) return true;
  int status = 0;
  while (waitpid(lock_waiting.helper, &status, 0) < 0 && errno == EINTR) {
  }
  lock_waiting.helper = -1;
  host_lock_wait_stop();
  return false;
}

void host_lock_wait_stop() {
  if (lock_waiting.helper > 0) {
    kill(lock_waiting.helper, SIGKILL);
    int status = 0;
    while (waitpid(lock_waiting.helper, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (lock_waiting.done_fd >= 0) {
    host_wait_unwatch(lock_waiting.done_fd);
    close(lock_waiting.done_fd);
  }
  lock_waiting = lock_wait_state{};
}

}  // namespace vorla
