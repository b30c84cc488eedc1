// SPDX-License-Identifier: MIT
#include "framework/base/memory.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/base/hooks.h"
#include "framework/base/console.h"
#include "host/exit.h"
#include "host/settings.h"

namespace vorla {
namespace {

constexpr int memory_exit_code = 99;

struct memory_state {
  block_arena arena;
  bool ready = false;  // the arena has been sized
};
memory_state memory;

void ensure_ready() {
  if (!memory.ready) memory_init();
}

// The `memory` setting in KiB, or the default when it is missing or not a number; at most what
// 65535 paragraphs can hold.
std::uint32_t memory_setting_kib() {
  const std::string text = host_setting_or("memory", "");
  if (text.empty()) return default_memory_kib;
  std::uint64_t kib = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return default_memory_kib;
    // Capping at every digit keeps a long number from overflowing: "4096" runs 4, 40, 409 and then
    // stops at 1024, where further digits leave it.
    kib = std::min<std::uint64_t>(kib * 10 + static_cast<std::uint64_t>(c - '0'), max_memory_kib);
  }
  return static_cast<std::uint32_t>(kib);
}

}  // namespace

void block_arena::reset(std::uint32_t unit_bytes, std::uint32_t units) {
  unit_ = std::max<std::uint32_t>(unit_bytes, 1);
  units_ = units;
  used_.clear();
  // Left unwritten: every block is cleared as it is handed out (or written whole), and pages of
  // the arena that no block ever reaches are never touched (at a start that was half a
  // megabyte cleared, a tenth of the door's start-up).
  bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(unit_) * units_ + 1);
}

std::uint8_t* block_arena::allocate(std::uint32_t units) {
  if (units == 0) units = 1;  // every block has an address of its own
  std::uint32_t at = 0;
  // With runs at 0 (4 units) and 10 (2 units), a request for 5 passes the empty gap at 0, moves to
  // 4 and stops there, since 10 - 4 = 6 is enough.
  for (const auto& [first, size] : used_) {
    if (first - at >= units) break;
    at = first + size;
  }
  // Reached with either a gap that fits or the tail after the last run; the first test keeps the
  // subtraction from wrapping.
  if (at > units_ || units_ - at < units) return nullptr;
  used_.emplace(at, units);
  return bytes_.get() + static_cast<std::size_t>(at) * unit_;
}

bool block_arena::release(const std::uint8_t* p) {
  if (p == nullptr || units_ == 0) return false;
  const std::uint8_t* base = bytes_.get();
  if (p < base || p >= base + static_cast<std::size_t>(units_) * unit_) return false;
  const auto offset = static_cast<std::size_t>(p - base);
  if (offset % unit_ != 0) return false;
  // A pointer into the middle of a block finds no key, so nothing is erased.
  return used_.erase(static_cast<std::uint32_t>(offset / unit_)) == 1;
}

std::uint32_t block_arena::largest_free() const {
  std::uint32_t best = 0, at = 0;
  for (const auto& [first, size] : used_) {
    best = std::max(best, first - at);
    at = first + size;
  }
  return std::max(best, units_ - at);
}

std::uint32_t block_arena::block_units(const std::uint8_t* p) const {
  const std::uint8_t* base = bytes_.get();
  if (p == nullptr || base == nullptr || p < base) return 0;
  const auto offset = static_cast<std::size_t>(p - base);
  if (offset % unit_ != 0) return 0;
  const auto it = used_.find(static_cast<std::uint32_t>(offset / unit_));
  return it == used_.end() ? 0 : it->second;
}

void memory_init() { memory_reset(memory_setting_kib()); }

void memory_reset(std::uint32_t kib) {
  kib = std::min(kib, max_memory_kib);
  memory.arena.reset(paragraph_bytes, kib * 1024 / paragraph_bytes);
  memory.ready = true;
}

void dos_getmem(std::uint8_t*& p, std::uint32_t bytes) {
  ensure_ready();
  // Rounded up in 64 bits so that a size near the 32-bit limit cannot wrap; 17 bytes take 2
  // paragraphs.
  const std::uint32_t paragraphs = static_cast<std::uint32_t>(
      (static_cast<std::uint64_t>(bytes) + paragraph_bytes - 1) / paragraph_bytes);
  std::uint8_t* block = memory.arena.allocate(paragraphs);
  if (block == nullptr) {
    console_write("\r\ndos_getmem: Can't allocate " + std::to_string(bytes) +
                 " bytes.\r\nLargest available block is " + std::to_string(largest_block()) +
                 " bytes.");
    close_caller_line();
    host_exit(memory_exit_code);
  }
  std::memset(block, 0, bytes);
  p = block;
}

void release_mem(std::uint8_t*& p) {
  if (p == nullptr) return;
  memory.arena.release(p);
  p = nullptr;
}

std::uint32_t largest_block() {
  ensure_ready();
  // Capped at 65535 paragraphs, so an empty 1024 KiB arena of 65536 reports 1048560 bytes.
  return std::min<std::uint32_t>(memory.arena.largest_free(), 65535) * paragraph_bytes;
}

std::uint32_t block_paragraphs(const std::uint8_t* p) { return memory.arena.block_units(p); }

}  // namespace vorla
