// SPDX-License-Identifier: MIT
#include "host/signals.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "host/diag.h"
#include "host/line.h"
#include "host/safe_text.h"
#include "host/wait.h"

namespace vorla {
namespace {

struct signal_state {
  volatile std::sig_atomic_t hangup = 0;         // SIGHUP, SIGPIPE or SIGTERM arrived
  volatile std::sig_atomic_t hangup_signal = 0;  // the first of them
};
signal_state signals_seen;

// Read by the crash handler, so it is set before the handlers are installed or atomically after.
volatile host_crash_fn crash_handler = nullptr;

constexpr std::size_t alt_stack_size = 64 * 1024;  // bytes; room for the crash handler's work
alignas(16) std::array<char, alt_stack_size> alt_stack;

void on_hangup(int signal) {
  const int saved_errno = errno;
  if (!signals_seen.hangup) signals_seen.hangup_signal = signal;
  signals_seen.hangup = 1;
  host_wait_wake();
  errno = saved_errno;
}

void default_crash(int signal, std::uintptr_t fault_address) {
  char line[96];
  safe_text message(line, sizeof line - 1);  // room kept for the line end
  message.put("vorla: crashed on signal ").put_number(static_cast<unsigned>(signal));
  message.put(" at address 0x").put_number(fault_address, 16);
  std::size_t n = message.size();
  line[n++] = '\n';
  const ssize_t ignored = write(STDERR_FILENO, line, n);
  (void)ignored;
}

// The instruction the program was stopped at, from the signal's saved registers; 0 when this
// processor's registers are not known here.
std::uintptr_t stopped_at(const void* context) {
  if (context == nullptr) return 0;
  const auto& registers = static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(registers.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<std::uintptr_t>(registers.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(registers.pc);
#else
  (void)registers;
  return 0;
#endif
}

void on_crash(int signal, siginfo_t* info, void* context) {
  host_line_restore_modes_now();
  // The reported address is the code's, as a program counter is: the faulting data address of a
  // segmentation fault says nothing of where the program was, and a signal sent by another
  // process carries no address at all (its sender's identity sits in that place).
  std::uintptr_t address = stopped_at(context);
  if (address == 0 && info != nullptr && info->si_code > 0) {
    address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  }
  address = host_code_offset(address);
  const host_crash_fn handler = crash_handler;
  if (handler != nullptr) {
    handler(signal, address);
  } else {
    default_crash(signal, address);
  }
  _exit(99);
}

void handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

void handle_crash(int signal) {
  struct sigaction action {};
  action.sa_sigaction = on_crash;
  sigemptyset(&action.sa_mask);
  // A fault inside the handler itself then ends the process by the default action.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void host_signals_install() {
  stack_t stack{};
  stack.ss_sp = alt_stack.data();
  stack.ss_size = alt_stack.size();
  sigaltstack(&stack, nullptr);
  host_wait_prepare_wake();

  handle(SIGINT, SIG_IGN);
  handle(SIGQUIT, SIG_IGN);
  // A file-size limit (ulimit -f) then fails the write with EFBIG, which the file layer reads
  // as a full disk, instead of ending the door on the spot.
  handle(SIGXFSZ, SIG_IGN);
  for (const int signal : {SIGHUP, SIGPIPE, SIGTERM}) handle(signal, on_hangup);
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE}) handle_crash(signal);
}

void host_set_crash_handler(host_crash_fn handler) { crash_handler = handler; }

bool host_signal_hangup() { return signals_seen.hangup != 0; }

int host_signal_hangup_signal() { return signals_seen.hangup_signal; }

void host_signals_reset() {
  signals_seen.hangup = 0;
  signals_seen.hangup_signal = 0;
  crash_handler = nullptr;
}

}  // namespace vorla
