// SPDX-License-Identifier: MIT
#include "framework/base/heapstr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/base/dosfile.h"
#include "framework/base/console.h"
#include "host/clock.h"
#include "host/exit.h"

namespace vorla {
namespace {

// Used as an exit hook in the child process of a death test. EXPECT_EXIT matches its pattern
// against stderr only, so the console text has to be copied there before the child is gone. The
// exit code passed in is not needed.
void dump_console_to_stderr(int) { std::fputs(console_dump_text().c_str(), stderr); }

// Each test starts with a fresh string heap, and trace lines are collected in `traces` instead of
// being shown. A test can thus prove both that a warning came and that none did. Lost blocks show
// up as a largest free run smaller than default_heap_bytes.
class HeapString : public ::testing::Test {
 protected:
  void SetUp() override {
    heapstr_reset();
    dosfile_reset();
    set_trace_sink([this](std::string_view line) { traces.emplace_back(line); });
  }
  void TearDown() override {
    heapstr_reset();
    dosfile_reset();
  }
  std::vector<std::string> traces;
};

TEST_F(HeapString, EmptyTextHoldsAOneByteBlock) {
  heap_string p = nullptr;
  savestr(p, "");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(heap_text(p), "");
  // Even the empty text needs its length byte, and the smallest piece the heap hands out is one
  // unit.
  EXPECT_EQ(heap_largest_free(), default_heap_bytes - heap_unit_bytes);
  free_string(p);
  EXPECT_EQ(p, nullptr);
}

TEST_F(HeapString, SavingATextOntoItselfKeepsIt) {
  heap_string p = nullptr;
  savestr(p, "C:\\PCB\\MAIN\\CALLER");
  // The source is the very text being replaced, so it must not be lost before the new copy has
  // been made.
  savestr(p, heap_text(p));
  EXPECT_EQ(heap_text(p), "C:\\PCB\\MAIN\\CALLER");
  // The first byte of the block is the length, and the characters follow it.
  EXPECT_EQ(p[0], 18);
  savestr(p, heap_text(p).substr(7));  // a part of itself
  EXPECT_EQ(heap_text(p), "MAIN\\CALLER");
  free_string(p);
  EXPECT_EQ(heap_largest_free(), default_heap_bytes);  // no block was lost on the way
}

TEST_F(HeapString, FreeingTwiceReleasesOnce) {
  heap_string p = nullptr, q = nullptr;
  savestr(p, "first");
  savestr(q, "second");
  free_string(p);
  // The first call set p to null, which makes this one do nothing; q's block must survive it.
  free_string(p);
  EXPECT_EQ(heap_text(q), "second");
  free_string(q);
  EXPECT_EQ(heap_largest_free(), default_heap_bytes);
}

TEST_F(HeapString, LengthLimits) {
  struct append_case {
    const char* label;
    std::string held, added;
    std::size_t length;
  };
  const append_case cases[] = {
      {"node number onto a log name", "CALLER", "3", 7},
      {"added text cut at 128", "A", std::string(200, 'b'), 129},
      {"joined text cut at 255", std::string(200, 'a'), std::string(100, 'b'), 255},
  };
  for (const auto& c : cases) {
    heap_string p = nullptr;
    savestr(p, c.held);
    append_string(p, c.added);
    EXPECT_EQ(heap_text(p).size(), c.length) << c.label;
    // Two cuts apply in turn: the added text to 128 characters, then the joined text to 255. So
    // 200 + 100 characters gives 300 and ends at 255.
    EXPECT_EQ(heap_text(p), (c.held + c.added.substr(0, 128)).substr(0, 255)) << c.label;
    free_string(p);
  }
  heap_string p = nullptr;
  savestr(p, std::string(300, 'x'));
  // 255 is the most a one-byte length can express.
  EXPECT_EQ(p[0], 255);
  append_string(p, "");
  EXPECT_EQ(heap_text(p), std::string(255, 'x'));
  heap_string none = nullptr;
  // Appending to a null string works like saving to it.
  append_string(none, "TEXT");
  EXPECT_EQ(heap_text(none), "TEXT");
  free_string(p);
  free_string(none);
  EXPECT_TRUE(traces.empty());
}

TEST_F(HeapString, RunningLowIsTracedAndTheTextStillStored) {
  heap_reset(272);
  heap_string p = nullptr, q = nullptr;
  savestr(p, std::string(160, 'a'));  // 272 free >= 160 + 100; takes 168 bytes
  EXPECT_TRUE(traces.empty());
  // The check wants 100 bytes to spare beyond the text: 5 + 100 = 105 is one more than the 104
  // free. It only warns, and the block is still handed out.
  savestr(q, "TEXTS");  // 104 free < 5 + 100
  EXPECT_EQ(traces, (std::vector<std::string>{"out of heap, savestr: [TEXTS]"}));
  EXPECT_EQ(heap_text(q), "TEXTS");
  EXPECT_EQ(heap_text(p), std::string(160, 'a'));
}

TEST_F(HeapString, AnExhaustedHeapEndsThroughTheRuntimeErrorExit) {
  // 20 characters and the length byte need 21 bytes, which 16 can't hold. The changes of
  // directory, clock and trace sink are made inside the child and do not reach the other tests.
  heap_reset(16);
  EXPECT_EXIT(
      {
        console_reset();
        // The fatal exit logs in the current directory and pauses on the clock.
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        host_clock_use_test(host_time{2024, 3, 5, 12, 0, 0, 0});
        host_exit_hook(dump_console_to_stderr);
        set_trace_sink({});  // the local console
        heap_string p = nullptr;
        savestr(p, std::string(20, 'z'));
      },
      ::testing::ExitedWithCode(99),
      "out of heap, savestr: \\[z+\\] *\n(.*\n)*Runtime error: 203 PC=[0-9A-F]{4}:[0-9A-F]{4} *\n");
}

}  // namespace
}  // namespace vorla
