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

// Runs in the child after fork: async-signal-safe calls only.
[[noreturn]] void start_program(char* const* args, const char* directory, const int (&stdio)[3],
                                int report_fd, int terminal_fd = -1) {
  for (const int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGTERM}) ::signal(signal, SIG_DFL);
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

int wait_for(pid_t pid) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool terminated = false;
  long terminated_at = 0;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      status = 0;
      break;
    }
    if (host_signal_hangup()) {
      if (!terminated) {
        kill(pid, SIGTERM);
        terminated = true;
        terminated_at = real_ms();
      } else if (real_ms() - terminated_at >= kill_grace_ms) {
        kill(pid, SIGKILL);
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

// Starts the program with the given standard descriptors (-1: the door's own) and waits for it.
int run_with(const std::vector<std::string>& argv, const std::string& working_dir,
             const int (&stdio)[3], int terminal_fd) {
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
  if (pid == 0) start_program(args.data(), working_dir.c_str(), stdio, report[1], terminal_fd);
  close(report[1]);
  if (pid < 0) {
    child.error = std::string("cannot start a program: ") + std::strerror(errno);
  } else {
    start_failure failure{};
    ssize_t got = 0;
    do {
      got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    result = wait_for(pid);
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
  const int result = run_with(argv, working_dir, stdio, -1);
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
  return run_with(argv, working_dir, stdio, terminal_fd);
}

const std::string& host_child_error() { return child.error; }

}  // namespace vorla
