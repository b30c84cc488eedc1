// SPDX-License-Identifier: MIT
#include "framework/base/memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/base/console.h"
#include "host/exit.h"
#include "host/settings.h"

namespace vorla {
namespace {

// Checks the block allocator on a small pool of 100 KiB, which is 102400 bytes or 6400 paragraphs
// of 16 bytes. Tests take and release blocks and judge the result by the largest free run, which
// must return to the full pool once everything is released. The pool and the settings are shared
// by the whole program, so they are put back after each test.
class Memory : public ::testing::Test {
 protected:
  void SetUp() override {
    host_settings_reset();
    memory_reset(100);
  }
  void TearDown() override {
    host_settings_reset();
    memory_reset(default_memory_kib);
  }
};

TEST_F(Memory, BlocksAreWholeParagraphs) {
  struct size_case {
    std::uint32_t bytes;
    std::uint32_t paragraphs;
  };
  const size_case cases[] = {{8704, 544}, {1, 1}, {16, 1}, {17, 2}, {65024, 4064}};
  for (const auto& c : cases) {
    std::uint8_t* p = nullptr;
    dos_getmem(p, c.bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(block_paragraphs(p), c.paragraphs) << c.bytes;
    // The pool shrinks by whole paragraphs: asking for 17 bytes takes 32 and leaves 102368.
    EXPECT_EQ(largest_block(), 102400 - c.paragraphs * 16) << c.bytes;
    release_mem(p);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(largest_block(), 102400u);
}

TEST_F(Memory, AllocationZeroesTheBytesAskedFor) {
  std::uint8_t* p = nullptr;
  dos_getmem(p, 64);
  // Leaves stale bytes behind, so that the zero found later can only come from the second
  // allocation.
  for (int i = 0; i < 64; ++i) p[i] = 0xFF;
  // Remembered here because release_mem sets p to null.
  std::uint8_t* kept = p;
  release_mem(p);
  dos_getmem(p, 1);
  EXPECT_EQ(p, kept);  // first fit hands the same paragraph out again
  EXPECT_EQ(p[0], 0);
  release_mem(p);
}

TEST_F(Memory, FirstFitAndLargestFreeRun) {
  std::uint8_t *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
  dos_getmem(a, 16 * 1024);
  dos_getmem(b, 32 * 1024);
  dos_getmem(c, 16 * 1024);
  EXPECT_EQ(largest_block(), 36u * 1024);
  release_mem(b);
  // The 32 KiB hole is smaller than the 36 KiB left at the end of the pool, so the largest run
  // does not change.
  EXPECT_EQ(largest_block(), 36u * 1024);
  dos_getmem(d, 8 * 1024);
  EXPECT_EQ(d, a + 16 * 1024);  // the hole b left
  release_mem(a);
  release_mem(c);
  release_mem(d);
  // Blocks released in mixed order must join with their free neighbours, or the run would stay
  // split.
  EXPECT_EQ(largest_block(), 102400u);
}

TEST_F(Memory, ReleasingTwiceFreesOnce) {
  std::uint8_t *p = nullptr, *q = nullptr;
  dos_getmem(p, 1000);
  dos_getmem(q, 1000);
  std::uint8_t* r = nullptr;
  release_mem(p);
  release_mem(p);
  release_mem(r);
  EXPECT_EQ(p, nullptr);
  // 1000 bytes are 62.5 paragraphs, rounded up to 63.
  EXPECT_EQ(block_paragraphs(q), 63u);  // the other block is untouched
  release_mem(q);
  EXPECT_EQ(largest_block(), 102400u);
}

TEST_F(Memory, SizeFromTheSetting) {
  struct setting_case {
    const char* value;
    std::uint32_t bytes;
  };
  // The setting counts KiB. An empty or non-numeric value gives 512, and 4096 is cut to 65535
  // paragraphs, or 1048560 bytes.
  const setting_case cases[] = {{"64", 65536}, {"", 512 * 1024}, {"lots", 512 * 1024},
                                {"4096", 65535u * 16}};
  for (const auto& c : cases) {
    host_settings_set("memory", c.value);
    memory_init();
    EXPECT_EQ(largest_block(), c.bytes) << c.value;
  }
}

void dump_console_to_stderr(int) { std::fputs(console_dump_text().c_str(), stderr); }

TEST_F(Memory, ExhaustionShowsTheMessageAndExits99) {
  std::uint8_t* held = nullptr;
  // 40000 bytes are exactly 2500 paragraphs, so the 62400 left are too few for the 65024 asked for
  // below.
  dos_getmem(held, 40000);  // leaves 62400 bytes
  EXPECT_EXIT(
      {
        console_reset();
        host_exit_hook(dump_console_to_stderr);
        std::uint8_t* p = nullptr;
        dos_getmem(p, 65024);
      },
      ::testing::ExitedWithCode(99),
      "\ndos_getmem: Can't allocate 65024 bytes\\. *\nLargest available block is 62400 bytes\\. *\n");
  release_mem(held);
}

}  // namespace
}  // namespace vorla
