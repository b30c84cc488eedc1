// SPDX-License-Identifier: MIT
#include "framework/policy/fatal.h"

#include <csignal>
#include <memory>
#include <new>

#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/base/dosfile.h"
#include "framework/conversation/doorfiles.h"
#include "framework/base/pcbsys.h"
#include "framework/serial/serial.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "framework/base/util.h"
#include "framework/base/config.h"
#include "host/settings.h"
#include "host/diag.h"
#include "host/exit.h"
#include "host/signals.h"

namespace vorla {
namespace {

// Memory held back so that a failed allocation still has room for the fatal exit's messages.
constexpr std::size_t allocation_reserve_bytes = 256 * 1024;

struct fatal_state {
  bool exiting = false;                   // fatal_exit has begun
  std::unique_ptr<char[]> reserve;        // released when an allocation fails
};
fatal_state fatal;

std::string cut(std::string_view text, std::size_t n) { return std::string(text.substr(0, n)); }

// A crash signal: the address the program was stopped at becomes the reported PC. A fault while the fatal exit is
// already under way returns at once, and the signal layer ends the process with 99.
void on_crash(int signal, std::uintptr_t address) {
  if (fatal.exiting) return;
  runtime_exit(signal == SIGFPE ? runtime_division_by_zero : runtime_protection_fault, address);
}

// operator new could not get memory: the reserve is given back so the exit can report it; a
// second failure (reserve already spent) ends the program at once.
void on_allocation_failure() {
  if (!fatal.reserve || fatal.exiting) host_exit(fatal_exit_code);
  fatal.reserve.reset();
  runtime_exit(runtime_heap_overflow,
               host_code_offset(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))));
}

// Appends the two-line entry to "$door.err"; a log that does not open is skipped.
void append_error_log(const std::string& header, const std::string& text) {
  text_file log;
  text_assign(log, error_log_name);
  if (text_append_entry(log) != text_ok) return;
  text_write_line(log, visible_text(header));
  text_write_line(log, " " + visible_text(text));
  (void)text_close(log);  // a short write loses the whole entry; the exit goes on
}

}  // namespace

void fatal_reset() { fatal.exiting = false; }

void install_error_handling() {
  host_signals_install();
  host_set_crash_handler(on_crash);
  // Never written: it is there to be given back (its address space, and its commit charge where
  // the kernel counts one), so its pages need not be touched.
  if (!fatal.reserve) fatal.reserve = std::make_unique_for_overwrite<char[]>(allocation_reserve_bytes);
  std::set_new_handler(on_allocation_failure);
}

std::string runtime_error_text(int error, std::uintptr_t address) {
  const auto segment = static_cast<std::uint16_t>((address >> 16) & 0xFFFF);
  const auto offset = static_cast<std::uint16_t>(address & 0xFFFF);
  return "Runtime error: " + std::to_string(error) + " PC=" + hex_word(segment) + ":" +
         hex_word(offset);
}

void runtime_exit(int error, std::uintptr_t address) {
  fatal_exit(runtime_error_text(error, address));
}

__attribute__((noinline)) void runtime_error_exit(int code) {
  runtime_exit(code, host_code_offset(reinterpret_cast<std::uintptr_t>(
                         __builtin_extract_return_addr(__builtin_return_address(0)))));
}

void fatal_error(std::string_view text) {
  console_write_line("\a\a");
  fatal_exit(std::string(fatal_error_prefix) + cut(text, fatal_error_text_max));
}

void open_failed(int code) {
  macros.param3 = cut(current_file(), macro_param_limit);
  macros.num5 = static_cast<std::uint16_t>(code);
  fatal_error(open_failed_text);
}

std::string fatal_header() {
  std::string header = std::string(fatal_log_header) + session.door_name + " " +
                       session.framework_version;
  // Before the system configuration is read the node is the one the settings name, if any: the
  // entry never holds the macro's own name.
  if (pcbdat.node_number == nullptr)
    replace_text(header, "$NODE$", host_setting_or("node", std::string(unknown_node_text)));
  expand_macros(header);
  return header;
}

void fatal_exit(std::string_view text) {
  // Anything that fails on the way out (a write to a dead line, a fault) must not start the
  // exit over: it ends the program where it stands.
  if (fatal.exiting) host_exit(fatal_exit_code);
  fatal.exiting = true;
  macros.no_waits = true;  // nothing on the way out waits for a key

  std::string message = cut(text, fatal_text_max);
  expand_macros(message);
  const std::string header = fatal_header();
  append_error_log(header, message);

  new_line();
  console_write_line(header);
  // The message is expanded once: what it holds now (a value from outside among it) is shown
  // and logged as it stands.
  pdispln_literal("$WHITE$", message);
  log_line_as_is("      " + message);
  console_write_line();
  if (!door_info.values.local_session) displn(fatal_remote_text);

  com_close();
  close_capture();
  pause_15s();
  host_exit(fatal_exit_code);
}

void pause_15s() {
  console_write(pause_15s_text);
  for (int i = 0; i < pause_15s_steps; ++i) {
    // After a hang-up signal the host ends the door within seconds: the exit with its code 99
    // is not held back until the host kills it.
    if (host_signal_hangup()) break;
    if (!local_key_pressed()) delay_ms(pause_15s_step_ms);
  }
}

}  // namespace vorla
