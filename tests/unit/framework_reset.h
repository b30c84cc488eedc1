// Puts every framework module's state back to what a door process starts with, so a test
// begins clean whatever the one before it left. Fixtures add what is theirs to set up (the
// clock, host settings, the memory arena, their devices).
#pragma once

#include "framework/sysop/chat.h"
#include "framework/sysop/node_status.h"
#include "framework/sysop/sysop_keys.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/base/dosfile.h"
#include "framework/conversation/errors.h"
#include "framework/base/reader.h"
#include "framework/conversation/keys.h"
#include "framework/conversation/line.h"
#include "framework/conversation/timelimit.h"
#include "framework/base/config.h"
#include "framework/conversation/doorfiles.h"
#include "framework/base/pcbsys.h"
#include "framework/base/user.h"
#include "framework/serial/serial.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "framework/base/heapstr.h"
#include "framework/base/util.h"
#include "framework/lifecycle/startup.h"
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
  install_layer_hooks();
}

}  // namespace vorla::test
