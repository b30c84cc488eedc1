/*
 * Reports a run-time error code on the local console and closes the port before the process ends.
 */
#include "framework/files/fatal.h"

#include <string>

#include "framework/serial/serial.h"
#include "framework/support/console.h"
#include "host/exit.h"

namespace vorla {

void runtime_error_exit(int code) {
  console_write_line("Runtime error: " + std::to_string(code));
  com_close();
  host_exit(fatal_exit_code);
}

}  // namespace vorla
