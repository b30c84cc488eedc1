// SPDX-License-Identifier: MIT
// Heap strings: texts kept for the whole run (lines of the system configuration, the caller
// log's name) in blocks of exactly their size on the string heap: one length byte followed by
// the characters. A heap string is a pointer to its block, nullptr when no text is held; its
// text is only ever replaced as a whole through savestr, which frees the old block.
//
// The string heap is an arena of its own (64 KiB unless a test sizes it) with 8-byte units, so
// running low is real: savestr traces "out of heap" when the largest free block is smaller than
// the text plus 100 bytes, and a heap that cannot supply a block ends the program through the
// run-time error exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorla {

using heap_string = std::uint8_t*;

inline constexpr std::uint32_t default_heap_bytes = 65536;
inline constexpr std::uint32_t heap_unit_bytes = 8;
inline constexpr std::size_t heap_string_max = 255;
inline constexpr std::size_t heap_append_max = 128;  // characters append_string adds at most
inline constexpr std::size_t heap_low_margin = 100;  // free bytes wanted beyond a new text
inline constexpr int heap_overflow_error = 203;       // run-time error of an exhausted heap

// Clears the heap-string bookkeeping: an empty heap of the default size.
void heapstr_reset();

// Test hook: an empty heap of `bytes` bytes (rounded down to whole 8-byte units).
void heap_reset(std::uint32_t bytes);

// Bytes of the largest free block of the string heap.
std::uint32_t heap_largest_free();

// The text a heap string holds (empty for nullptr).
std::string_view heap_text(const std::uint8_t* p);

// Replaces the text `p` holds by a copy of `text` (cut to 255 characters); `text` may be the
// text `p` holds. An empty text holds a block of one byte, not nullptr.
void savestr(heap_string& p, std::string_view text);

// Releases the block and sets `p` to nullptr; nothing when it is nullptr already.
void free_string(heap_string& p);

// savestr of the held text followed by `text` (cut to 128), the whole cut to 255 characters.
void append_string(heap_string& p, std::string_view text);

}  // namespace vorla
