// Puts every framework module's state back to what a door process starts with, so a test
// begins clean whatever the one before it left. Fixtures add what is theirs to set up (the
// clock, host settings, the memory arena, their devices).
#pragma once

#include "framework/console/chat.h"
#include "framework/console/node_status.h"
#include "framework/console/sysop_keys.h"
#include "framework/display/macros.h"
#include "framework/display/output.h"
#include "framework/files/dosfile.h"
#include "framework/files/errors.h"
#include "framework/files/reader.h"
#include "framework/input/keys.h"
#include "framework/input/line.h"
#include "framework/input/timelimit.h"
#include "framework/pcboard/config.h"
#include "framework/pcboard/doorfiles.h"
#include "framework/pcboard/pcbsys.h"
#include "framework/pcboard/user.h"
#include "framework/serial/serial.h"
#include "framework/session/session.h"
#include "framework/support/console.h"
#include "framework/support/heapstr.h"
#include "framework/support/util.h"
#include "host/printer.h"

namespace vorla::test {

inline void reset_framework_state() {
  heapstr_reset();
  dosfile_reset();
  reader_reset();
  door_files_reset();
  pcbsys_reset();
  user_reset();
  pcbdat_reset();
  session_reset();
  serial_reset();
  console_reset();
  output_reset();
  macros_reset();
  commands_reset();
  keys_reset();
  timelimit_reset();
  input_errors_reset();
  chat_reset();
  node_status_reset();
  sysop_keys_reset();
  util_reset();
  host_printer_reset();
}

}  // namespace vorla::test
