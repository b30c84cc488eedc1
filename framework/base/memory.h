// SPDX-License-Identifier: MIT
// DOS memory: large buffers come from an arena that stands for the conventional memory DOS hands
// out, in paragraphs of 16 bytes, first fit. Its size is the `memory` setting in KiB (default 512,
// which holds every buffer the framework takes at once), so running short is real and testable:
// a failed allocation ends the program with exit code 99.
//
// Also here: `block_arena`, the first-fit allocator under both this arena and the string heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace vorla {

inline constexpr std::uint32_t paragraph_bytes = 16;
inline constexpr std::uint32_t default_memory_kib = 512;
inline constexpr std::uint32_t max_memory_kib = 1024;  // what 65535 paragraphs can address

// A first-fit allocator of whole units over one block of bytes.
class block_arena {
 public:
  // An arena of `units` units of `unit_bytes` bytes each.
  void reset(std::uint32_t unit_bytes, std::uint32_t units);

  // The start of a free run of `units` units (first fit), or nullptr.
  std::uint8_t* allocate(std::uint32_t units);

  // Gives a block back; false when `p` is not the start of an allocated block.
  bool release(const std::uint8_t* p);

  // Units in the largest free run.
  std::uint32_t largest_free() const;

  // Units of the block starting at `p`, or 0 when it is not one.
  std::uint32_t block_units(const std::uint8_t* p) const;

  std::uint32_t unit_bytes() const { return unit_; }
  std::uint32_t units() const { return units_; }

 private:
  std::uint32_t unit_ = 1;
  std::uint32_t units_ = 0;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::map<std::uint32_t, std::uint32_t> used_;  // first unit -> units, in address order
};

// Takes the arena size from the `memory` setting and frees every block.
void memory_init();

// Test hook: an arena of `kib` KiB with every block free.
void memory_reset(std::uint32_t kib);

// Allocates at least `bytes` bytes (whole paragraphs), zeroes them and stores the block in `p`.
// When the arena cannot supply them: the two-line message on the local console, the serial port
// closed, exit code 99. Never returns then.
void dos_getmem(std::uint8_t*& p, std::uint32_t bytes);

// Frees the block and sets `p` to nullptr; nothing when it is nullptr already.
void release_mem(std::uint8_t*& p);

// Bytes of the largest block that could be allocated now (a multiple of 16).
std::uint32_t largest_block();

// Paragraphs of the block held in `p` (0 for none): what dos_getmem asked for.
std::uint32_t block_paragraphs(const std::uint8_t* p);

}  // namespace vorla
