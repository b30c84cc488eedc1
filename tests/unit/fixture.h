// SPDX-License-Identifier: MIT
// What the unit-test fixtures share: a scratch directory of the running test's own, whole-file
// reads and writes, the caller's line opened on a test port, and the resets that put the
// framework's modules back to what a door process starts with, layer by layer, so a test begins
// clean whatever the one before it left. A test of a lower layer resets only what sits at or
// below it; fixtures add what is theirs to set up (the clock, host settings, the memory arena,
// their devices).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "framework/base/config.h"
#include "framework/base/console.h"
#include "framework/base/dosfile.h"
#include "framework/base/heapstr.h"
#include "framework/base/hooks.h"
#include "framework/base/pcbsys.h"
#include "framework/base/reader.h"
#include "framework/base/session.h"
#include "framework/base/user.h"
#include "framework/base/util.h"
#include "framework/conversation/doorfiles.h"
#include "framework/conversation/errors.h"
#include "framework/conversation/keys.h"
#include "framework/conversation/line.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/conversation/timelimit.h"
#include "framework/lifecycle/startup.h"
#include "framework/serial/serial.h"
#include "framework/sysop/chat.h"
#include "framework/sysop/node_status.h"
#include "framework/sysop/sysop_keys.h"
#include "host/printer.h"
#include "host/settings.h"

namespace vorla::test {

// The whole file (empty when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file made to hold exactly `bytes`.
inline void spit(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The test's own process. A death test of the "threadsafe" style runs the test again in a child
// process, which must work in the directory its parent made and looks at afterwards.
inline int test_process_id() {
  return GTEST_FLAG_GET(internal_run_death_test).empty() ? ::getpid() : ::getppid();
}

// A fresh empty directory named after the running test, `<temp>/vorla-<tag>-<pid>-<test>`,
// removed again when the object goes; with `enter` it is the current directory meanwhile.
class test_dir {
 public:
  explicit test_dir(std::string_view tag, bool enter = true)
      : path(std::filesystem::temp_directory_path() /
             ("vorla-" + std::string(tag) + "-" + std::to_string(test_process_id()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    if (enter) {
      previous_ = std::filesystem::current_path();
      std::filesystem::current_path(path);
    }
  }
  ~test_dir() {
    std::error_code ignored;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path, ignored);
  }
  test_dir(const test_dir&) = delete;
  test_dir& operator=(const test_dir&) = delete;

  const std::filesystem::path path;

 private:
  std::filesystem::path previous_;
};

// The base layer: file layers, readers, PCBoard's records, the session, the console model, the
// utilities, the printer, every layer hook empty.
inline void reset_base_state() {
  heapstr_reset();
  dosfile_reset();
  reader_reset();
  pcbsys_reset();
  user_reset();
  pcbdat_reset();
  session_reset();
  console_reset();
  util_reset();
  host_printer_reset();
  layer_hooks_reset();
}

// The base layer and the serial driver.
inline void reset_through_serial() {
  reset_base_state();
  serial_reset();
}

// Up to the conversation: door files, output, macros, line input, keys, limits, the input
// warnings, and the chat flag the conversation reads.
inline void reset_through_conversation() {
  reset_through_serial();
  door_files_reset();
  output_reset();
  macros_reset();
  commands_reset();
  keys_reset();
  timelimit_reset();
  input_errors_reset();
  chat_reset();
}

// Every module up to the sysop's, with the higher layers' hooks in place as start-up puts them.
inline void reset_framework_state() {
  reset_through_conversation();
  node_status_reset();
  sysop_keys_reset();
  install_layer_hooks();
}

// The caller's line opened on `port` (a test port such as socket_pair::port()) as COM port
// `com_port` of a remote session: the BIOS driver (bytes go straight through) or the interrupt
// driver with its rings.
inline void open_caller_line(const std::string& port, bool bios, int com_port = 1) {
  door_info.values.local_session = false;
  pcbdat.com_port = com_port;
  host_settings_set("port", port);
  serial.use_bios = bios;
  com_open();
}

}  // namespace vorla::test
