// SPDX-License-Identifier: MIT
#include "host/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>

#include "host/line.h"
#include "host/signals.h"

namespace vorla {
namespace {

constexpr int kill_grace_ms = 2'000;  // after SIGTERM, before SIGKILL
constexpr int check_ms = 250;         // how often the wait looks at the hang-up flag
constexpr int first_free_fd = 10;     // above the standard descriptors while they are rearranged
constexpr int relay_piece = 16 * 1024;               // program bytes read at once
constexpr std::size_t relay_input_limit = 64 * 1024;  // caller's bytes held for a slow program
constexpr int relay_drain_ms = 5'000;  // for a program's last bytes to reach the caller
constexpr int relay_drain_step_ms = 50;

struct child_state {
  std::string error;
};
child_state child;

// What the child reports through its pipe when it cannot start the program.
struct start_failure {
  int stage = 0;  // one of the stages below
  int error = 0;  // errno
};
enum : int { stage_descriptors = 1, stage_directory = 2, stage_exec = 3 };

long real_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Makes the terminal on `fd` the child's controlling terminal when it is not the door's own:
// the program then has job control and gets the terminal's Ctrl-C. On the door's own terminal
// the child stays in the door's foreground process group, as a program started from a shell
// does. Async-signal-safe; a terminal that is some other session's stays without.
void take_terminal(int fd) {
  if (fd < 0 || tcgetsid(fd) == getsid(0)) return;
  if (setsid() >= 0) (void)ioctl(fd, TIOCSCTTY, 0);
}

// Runs in the child after fork: async-signal-safe calls only. With `own_session` the program
// leads a session of its own, so that everything it starts can be ended with it; a terminal it
// is given is then not its controlling terminal, so it reads and sets it without job control
// getting in the way.
[[noreturn]] void start_program(char* const* args, const char* directory, const int (&stdio)[3],
                                int report_fd, int terminal_fd, bool own_session) {
  if (own_session) (void)setsid();
  for (const int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGTERM, SIGXFSZ}) {
    ::signal(signal, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  start_failure failure{};
  // Copies first, high up, so that no target number is overwritten before it is read.
  int copies[3] = {-1, -1, -1};
  for (int i = 0; i < 3 && failure.stage == 0; ++i) {
    if (stdio[i] < 0) continue;
    copies[i] = fcntl(stdio[i], F_DUPFD_CLOEXEC, first_free_fd);
    if (copies[i] < 0) failure = {stage_descriptors, errno};
  }
  for (int i = 0; i < 3 && failure.stage == 0; ++i) {
    if (copies[i] >= 0 && dup2(copies[i], i) < 0) failure = {stage_descriptors, errno};
  }
  if (failure.stage == 0 && terminal_fd >= 0) take_terminal(0);
  if (failure.stage == 0 && directory[0] != '\0' && chdir(directory) != 0) {
    failure = {stage_directory, errno};
  }
  if (failure.stage == 0) {
    execvp(args[0], args);
    failure = {stage_exec, errno};
  }
  const ssize_t ignored = write(report_fd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

std::string describe(const start_failure& failure, const std::string& program,
                     const std::string& directory) {
  const std::string reason = std::strerror(failure.error);
  switch (failure.stage) {
    case stage_directory:
      return "cannot change to " + directory + ": " + reason;
    case stage_exec:
      return "cannot run " + program + ": " + reason;
    default:
      return "cannot set up the standard descriptors of " + program + ": " + reason;
  }
}

// The door's side of a transfer program relayed through the line's telnet codec: the door's end
// of the socket pair that is the program's standard input and output, and the caller's bytes
// the program has not taken yet.
struct relay_state {
  int fd = -1;                // -1: the program has the raw line, no relay
  std::string to_program;
  bool program_done = false;  // nothing more comes from the program's end
  bool caller_gone = false;
};

// The caller is gone: the program's end is shut down, so it reads its end of file and its
// writes fail, as they would on the line itself.
void relay_lose_caller(relay_state& r) {
  r.caller_gone = true;
  r.program_done = true;
  r.to_program.clear();
  shutdown(r.fd, SHUT_RDWR);
}

// Moves the program's bytes towards the caller until the line takes no more or none wait.
void relay_program_output(relay_state& r) {
  if (host_line_relay_write(nullptr, 0) == host_line_hung_up) return relay_lose_caller(r);
  std::uint8_t piece[relay_piece];
  while (!r.program_done && !host_line_relay_waiting()) {
    const ssize_t got = recv(r.fd, piece, sizeof piece, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
      r.program_done = true;
      return;
    }
    if (host_line_relay_write(piece, static_cast<int>(got)) == host_line_hung_up) {
      return relay_lose_caller(r);
    }
  }
}

// Moves the caller's bytes, telnet removed, towards the program while it takes them.
void relay_caller_input(relay_state& r) {
  while (!r.caller_gone && r.to_program.size() < relay_input_limit) {
    const int got = host_line_relay_read(r.to_program, relay_piece);
    if (got == host_line_hung_up) return relay_lose_caller(r);
    if (got == 0) break;
  }
  if (r.to_program.empty()) return;
  const ssize_t put =
      send(r.fd, r.to_program.data(), r.to_program.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (put > 0) {
    r.to_program.erase(0, static_cast<std::size_t>(put));
  } else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    r.to_program.clear();  // the program closed its end: what it did not read is dropped
  }
}

// Sleeps until the child ends, a relayed descriptor is ready or timeout_ms pass.
void sleep_for_child(int pidfd, const relay_state& r, int timeout_ms) {
  pollfd p[4] = {};
  nfds_t n = 0;
  if (pidfd >= 0) p[n++] = {pidfd, POLLIN, 0};
  if (r.fd >= 0) {
    const host_line_descriptors line_fds = host_line_raw_descriptors();
    if (!r.caller_gone && r.to_program.size() < relay_input_limit) {
      p[n++] = {line_fds.input, POLLIN, 0};
    }
    if (host_line_relay_waiting()) p[n++] = {line_fds.output, POLLOUT, 0};
    const short program = static_cast<short>(
        (!r.program_done && !host_line_relay_waiting() ? POLLIN : 0) |
        (!r.to_program.empty() ? POLLOUT : 0));
    if (program != 0) p[n++] = {r.fd, program, 0};
  }
  if (n == 0) timeout_ms /= 5;  // no way to see the child end: look more often
  poll(p, n, timeout_ms);
}

// After the program ended: what it wrote before its end still goes to the caller, for a
// bounded time. The caller's later bytes stay on the line for the door.
void relay_drain(relay_state& r) {
  const long until = real_ms() + relay_drain_ms;
  for (;;) {
    relay_program_output(r);
    const bool more = host_line_relay_waiting();
    if ((!more && (r.program_done || r.caller_gone)) || host_signal_hangup()) return;
    if (!more) {
      // Nothing more is queued now: a program that left a descendant holding its end ends the
      // relay here rather than wait for that descendant.
      pollfd p{r.fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return;
      continue;
    }
    if (real_ms() >= until) return;
    pollfd p{host_line_raw_descriptors().output, POLLOUT, 0};
    poll(&p, 1, relay_drain_step_ms);
  }
}

// Waits for the child, relaying its bytes when `r` has a descriptor. A hang-up ends it: the
// child alone, or with `group` the whole session it leads, so that a program a batch file
// started without exec does not live on after the door on the caller's line.
int wait_for(pid_t pid, bool group, relay_state& r) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const pid_t target = group ? -pid : pid;
  bool terminated = false;
  long terminated_at = 0;
  int status = 0;
  for (;;) {
    // Looked at without reaping: while the child is not reaped its number cannot be reused, so
    // what is left of its group can still be signalled safely.
    siginfo_t info{};
    const int looked = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (looked == 0 && info.si_pid == pid) {
      if (terminated && group) kill(target, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (r.fd >= 0) relay_drain(r);
      break;
    }
    if (looked < 0 && errno != EINTR) {
      status = 0;
      break;
    }
    if (host_signal_hangup()) {
      if (!terminated) {
        kill(target, SIGTERM);
        terminated = true;
        terminated_at = real_ms();
      } else if (real_ms() - terminated_at >= kill_grace_ms) {
        kill(target, SIGKILL);
      }
    }
    sleep_for_child(pidfd, r, check_ms);
    if (r.fd >= 0) {
      relay_program_output(r);
      relay_caller_input(r);
    }
  }
  if (pidfd >= 0) close(pidfd);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

}  // namespace

namespace {

// Starts the program with the given standard descriptors (-1: the door's own) and waits for it,
// relaying for it when `r` has a descriptor; with `own_session` it leads a session of its own.
int run_with(const std::vector<std::string>& argv, const std::string& working_dir,
             const int (&stdio)[3], int terminal_fd, bool own_session, relay_state& r) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int report[2] = {-1, -1};
  int result = host_child_not_run;
  if (pipe2(report, O_CLOEXEC) != 0) {
    child.error = std::string("cannot start a program: ") + std::strerror(errno);
    if (r.fd >= 0 && stdio[0] >= 0) close(stdio[0]);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    start_program(args.data(), working_dir.c_str(), stdio, report[1], terminal_fd, own_session);
  }
  close(report[1]);
  // The program's end of a relay is the program's alone: its end of file comes when it ends.
  if (r.fd >= 0 && stdio[0] >= 0) close(stdio[0]);
  if (pid < 0) {
    child.error = std::string("cannot start a program: ") + std::strerror(errno);
  } else {
    start_failure failure{};
    ssize_t got = 0;
    do {
      got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    result = wait_for(pid, own_session, r);
    if (got == static_cast<ssize_t>(sizeof failure)) {
      child.error = describe(failure, argv.front(), working_dir);
      result = host_child_not_run;
    }
  }
  close(report[0]);
  return result;
}

}  // namespace

int host_run_child(const std::vector<std::string>& argv, const std::string& working_dir,
                   bool use_line_for_stdio, int stderr_fd) {
  child.error.clear();
  if (argv.empty() || argv.front().empty()) {
    child.error = "no program to run";
    return host_child_not_run;
  }
  const bool lend_line = use_line_for_stdio && host_line_is_open();
  const bool was_suspended = host_line_is_suspended();
  // On a telnet line the program's bytes go through the door's codec: the program gets one end
  // of a socket pair and the door relays between the other end and the caller.
  relay_state relay;
  int program_end = -1;
  if (lend_line && !was_suspended && host_line_wants_relay()) {
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      child.error = std::string("cannot start a program: ") + std::strerror(errno);
      return host_child_not_run;
    }
    relay.fd = pair[0];
    program_end = pair[1];
    host_line_suspend_for_relay();
  } else if (lend_line && !was_suspended) {
    host_line_suspend();
  }
  int stdio[3] = {-1, -1, stderr_fd};
  int null_fd = -1;
  if (program_end >= 0) {
    stdio[0] = stdio[1] = program_end;
  } else if (lend_line) {
    const host_line_descriptors line_fds = host_line_raw_descriptors();
    // A line already hung up gives the program nothing to read and nowhere to write.
    if (line_fds.input < 0 || line_fds.output < 0) null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    stdio[0] = line_fds.input >= 0 ? line_fds.input : null_fd;
    stdio[1] = line_fds.output >= 0 ? line_fds.output : null_fd;
  }
  // A program on the caller's line gets a session of its own: a hang-up ends all of it.
  const int result = run_with(argv, working_dir, stdio, -1, lend_line, relay);
  if (null_fd >= 0) close(null_fd);
  if (relay.fd >= 0) close(relay.fd);
  if (lend_line && !was_suspended) host_line_resume();
  return result;
}

int host_run_child_on_terminal(const std::vector<std::string>& argv,
                               const std::string& working_dir, int terminal_fd) {
  child.error.clear();
  if (argv.empty() || argv.front().empty()) {
    child.error = "no program to run";
    return host_child_not_run;
  }
  if (terminal_fd < 0) {
    child.error = "no terminal to run a program on";
    return host_child_not_run;
  }
  const int stdio[3] = {terminal_fd, terminal_fd, terminal_fd};
  relay_state no_relay;
  return run_with(argv, working_dir, stdio, terminal_fd, false, no_relay);
}

const std::string& host_child_error() { return child.error; }

}  // namespace vorla
