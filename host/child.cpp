#include "host/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "host/line.h"
#include "host/signals.h"

namespace vorla {
namespace {

constexpr int kill_grace_ms = 2'000;  // after SIGTERM, before SIGKILL
constexpr int check_ms = 250;         // how often the wait looks at the hang-up flag
constexpr int first_free_fd = 10;     // above the standard descriptors while they are rearranged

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

// Waits for the child. A hang-up ends it: the child alone, or with `group` the whole session it
// leads, so that a program a batch file started without exec does not live on after the door
// on the caller's line.
int wait_for(pid_t pid, bool group) {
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
    pollfd p{pidfd, POLLIN, 0};
    poll(&p, pidfd >= 0 ? 1 : 0, pidfd >= 0 ? check_ms : check_ms / 5);
  }
  if (pidfd >= 0) close(pidfd);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

}  // namespace

namespace {

// Starts the program with the given standard descriptors (-1: the door's own) and waits for it;
// with `own_session` it leads a session of its own.
int run_with(const std::vector<std::string>& argv, const std::string& working_dir,
             const int (&stdio)[3], int terminal_fd, bool own_session) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int report[2] = {-1, -1};
  int result = host_child_not_run;
  if (pipe2(report, O_CLOEXEC) != 0) {
    child.error = std::string("cannot start a program: ") + std::strerror(errno);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    start_program(args.data(), working_dir.c_str(), stdio, report[1], terminal_fd, own_session);
  }
  close(report[1]);
  if (pid < 0) {
    child.error = std::string("cannot start a program: ") + std::strerror(errno);
  } else {
    start_failure failure{};
    ssize_t got = 0;
    do {
      got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    result = wait_for(pid, own_session);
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
  if (lend_line && !was_suspended) host_line_suspend();
  int stdio[3] = {-1, -1, stderr_fd};
  int null_fd = -1;
  if (lend_line) {
    const host_line_descriptors line_fds = host_line_raw_descriptors();
    // A line already hung up gives the program nothing to read and nowhere to write.
    if (line_fds.input < 0 || line_fds.output < 0) null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    stdio[0] = line_fds.input >= 0 ? line_fds.input : null_fd;
    stdio[1] = line_fds.output >= 0 ? line_fds.output : null_fd;
  }
  // A program on the caller's line gets a session of its own: a hang-up ends all of it.
  const int result = run_with(argv, working_dir, stdio, -1, lend_line);
  if (null_fd >= 0) close(null_fd);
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
  return run_with(argv, working_dir, stdio, terminal_fd, false);
}

const std::string& host_child_error() { return child.error; }

}  // namespace vorla
