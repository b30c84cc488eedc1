// A door session for the targets that go through the output pipeline and key input: every
// module they touch reset, the caller's port and the console replaced by the given devices, a
// local or remote caller with an hour allowed and a one-minute keyboard time-out, so that a
// prompt left without keys ends the session instead of waiting for ever.
#pragma once

#include "framework/console/sysop_keys.h"
#include "framework/display/macros.h"
#include "framework/display/output.h"
#include "framework/input/keys.h"
#include "framework/input/line.h"
#include "framework/input/timelimit.h"
#include "framework/pcboard/config.h"
#include "framework/pcboard/doorfiles.h"
#include "framework/pcboard/pcbsys.h"
#include "framework/pcboard/user.h"
#include "framework/serial/serial.h"
#include "framework/session/session.h"
#include "fuzz_support.h"

namespace vorla::fuzz {

// A fresh session on the given devices, with or without graphics, local or remote.
inline void start_session(const output_devices& devices, bool graphics, bool local) {
  reset_modules();
  pcbsys_reset();
  user_reset();
  pcbdat_reset();
  session_reset();
  serial_reset();
  output_reset();
  macros_reset();
  commands_reset();
  keys_reset();
  timelimit_reset();
  sysop_keys_reset();
  door_files_reset();
  output_use_devices(devices);
  door_info.values.graphics = graphics;
  door_info.values.local_session = local;
  session.logoff_recorded = true;  // no real line stands behind the port: no carrier report
  pcbdat.key_timeout = 1;
  door_info.pcbsys.set(pcbsys_field::time_allowed, 60);
}

}  // namespace vorla::fuzz
