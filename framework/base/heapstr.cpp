// SPDX-License-Identifier: MIT
#include "framework/base/heapstr.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/base/dosfile.h"
#include "framework/base/exits.h"
#include "framework/base/memory.h"

namespace vorla {
namespace {

// Keeps length-prefixed strings in one block arena, which heap() sizes on first use. New text goes
// through savestr, which frees the old block before allocating another, so earlier views of that
// text go stale.
struct heapstr_state {
  block_arena heap;
  bool ready = false;  // the heap has been sized
};
heapstr_state strings;

block_arena& heap() {
  if (!strings.ready) heap_reset(default_heap_bytes);
  return strings.heap;
}

// Rounds up: 8 bytes take one unit, 9 take two.
std::uint32_t units_for(std::size_t bytes) {
  return static_cast<std::uint32_t>((bytes + heap_unit_bytes - 1) / heap_unit_bytes);
}

}  // namespace

void heapstr_reset() { heap_reset(default_heap_bytes); }

void heap_reset(std::uint32_t bytes) {
  // Replaces the arena's memory, so heap strings saved earlier dangle and must be dropped.
  strings.heap.reset(heap_unit_bytes, bytes / heap_unit_bytes);
  strings.ready = true;
}

std::uint32_t heap_largest_free() { return heap().largest_free() * heap_unit_bytes; }

std::string_view heap_text(const std::uint8_t* p) {
  if (p == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(p + 1), p[0]);
}

void savestr(heap_string& p, std::string_view text) {
  // Copied before the release, since text may view p's own block; the cut keeps the length within
  // one byte.
  const std::string copy(text.substr(0, std::min(text.size(), heap_string_max)));
  free_string(p);
  // Low space is only traced; the allocation is still tried.
  if (heap_largest_free() < copy.size() + heap_low_margin) {
    trace_line("out of heap, savestr: [" + copy + "]");
  }
  // The length byte counts too: 7 characters fill one unit, 8 need two.
  std::uint8_t* block = heap().allocate(units_for(copy.size() + 1));
  if (block == nullptr) runtime_error_exit(heap_overflow_error);
  block[0] = static_cast<std::uint8_t>(copy.size());
  std::memcpy(block + 1, copy.data(), copy.size());
  p = block;
}

void free_string(heap_string& p) {
  if (p == nullptr) return;
  heap().release(p);
  p = nullptr;
}

void append_string(heap_string& p, std::string_view text) {
  std::string joined(heap_text(p));
  // With 200 characters held and 100 added, savestr keeps the first 255.
  joined += text.substr(0, std::min(text.size(), heap_append_max));
  savestr(p, joined);
}

}  // namespace vorla
