// SPDX-License-Identifier: MIT
#include "host/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorla {
namespace {

// Parses one settings text and reads it back. Names match whatever their case, blanks around names
// and values and a trailing # comment fall away, and a DUN_ environment variable, trimmed as well,
// wins over the parsed value for as long as it is set.
TEST(Settings, FileLinesCommentsAndEnvironmentOverride) {
  host_settings_reset();
  host_settings_parse(
      "port = stdio   # the caller on fd 0/1\r\n"
      "# a comment line\n"
      "no equals sign here\n"
      " Drive_C =/srv/bbs \n"
      "telnet=on\n"
      "telnet = off\n");
  EXPECT_EQ(host_setting("PORT"), "stdio");
  EXPECT_EQ(host_setting("drive_c"), "/srv/bbs");
  EXPECT_EQ(host_setting("telnet"), "off");  // later lines win
  EXPECT_FALSE(host_setting("charset").has_value());
  EXPECT_EQ(host_setting_or("charset", "cp437"), "cp437");

  ::setenv("DUN_PORT", " fd:3 ", 1);
  EXPECT_EQ(host_setting("port"), "fd:3");
  ::unsetenv("DUN_PORT");
  EXPECT_EQ(host_setting("port"), "stdio");
  host_settings_reset();
  EXPECT_FALSE(host_setting("port").has_value());
}

}  // namespace
}  // namespace vorla
