// SPDX-License-Identifier: MIT
#include "framework/base/hooks.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/base/console.h"
#include "tests/unit/fixture.h"

namespace vorla {
namespace {

// With no higher layer in place the hooks do the least: an extended key's second half is read
// and dropped, a log entry reaches the local console only, the rest do nothing.
TEST(LayerHooks, EmptyHooksDoTheLeast) {
  test::reset_base_state();
  console_feed_keys(std::string("\0;x", 3));
  ASSERT_TRUE(local_key_pressed());
  EXPECT_EQ(read_local_key(), 0);
  extended_key_pressed();                 // takes the ';' (F1) and does nothing with it
  EXPECT_EQ(read_local_key(), 'x');
  status_tick();
  chat_request_check();
  close_caller_line();
  log_entry("a warning", true);
  EXPECT_NE(console_dump_text().find("a warning"), std::string::npos);
  console_reset();
}

// A hook put in place is what the call runs.
TEST(LayerHooks, APlacedHookIsCalled) {
  test::reset_base_state();
  static std::string seen;
  seen.clear();
  layer_hooks.status_tick = [] { seen += "tick "; };
  layer_hooks.log_entry = [](std::string_view text, bool show) {
    seen += std::string(text) + (show ? " shown" : " kept");
  };
  status_tick();
  log_entry("entry", false);
  EXPECT_EQ(seen, "tick entry kept");
  EXPECT_EQ(console_dump_text().find("entry"), std::string::npos);
  layer_hooks_reset();
  EXPECT_EQ(layer_hooks, layer_hooks_state{});
}

}  // namespace
}  // namespace vorla
