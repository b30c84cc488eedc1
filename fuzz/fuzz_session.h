// SPDX-License-Identifier: MIT
// A door session for the targets that go through the output pipeline and key input: every
// module they touch reset, the caller's port and the console replaced by the given devices, a
// local or remote caller with an hour allowed and a one-minute keyboard time-out, so that a
// prompt left without keys ends the session instead of waiting for ever.
#pragma once

#include "framework/lifecycle/startup.h"
#include "framework/sysop/sysop_keys.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/conversation/keys.h"
#include "framework/conversation/line.h"
#include "framework/conversation/timelimit.h"
#include "framework/base/config.h"
#include "framework/conversation/doorfiles.h"
#include "framework/base/pcbsys.h"
#include "framework/base/user.h"
#include "framework/serial/serial.h"
#include "framework/base/session.h"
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
  install_layer_hooks();
  output_use_devices(devices);
  door_info.values.graphics = graphics;
  door_info.values.local_session = local;
  session.logoff_recorded = true;  // no real line stands behind the port: no carrier report
  pcbdat.key_timeout = 1;
  door_info.pcbsys.set(pcbsys_field::time_allowed, 60);
}

}  // namespace vorla::fuzz
