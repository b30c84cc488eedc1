// SPDX-License-Identifier: MIT
// Copying and moving files without running out of disk space silently. The copy goes through
// one buffer of DOS memory (32768 bytes, or the largest free block less 2048 when that is
// smaller), taken and released within the call; a copy that fails leaves no partial
// destination behind. The scheduled event's hand-off to PCBoard moves EVENT.SYS this way.
//
// State: none; every call opens, uses and closes its files and its buffer.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorla {

inline constexpr std::uint32_t copy_buffer_max = 32768;  // bytes read and written per pass
inline constexpr std::uint32_t copy_memory_reserve = 2048;  // bytes of DOS memory left free
inline constexpr std::size_t copy_name_max = 65;  // characters kept of a source or destination

inline constexpr std::string_view copy_no_buffer_text = "Can't allocate COPY_FILE buffer!";
inline constexpr std::string_view copy_disk_full_text = "Sorry, no disk space for ";

// COPY_FILE: copies source to destination (created, or emptied when it exists); true when every
// byte arrived. A full disk or a read error deletes the destination; a full disk, and a lack of
// memory for the buffer, are shown and logged. A file is never copied onto itself.
bool copy_file(std::string_view source, std::string_view destination);

// Moves source to destination: a rename when DOS allows one (the moved file's date then becomes
// the current one), else a copy followed by deleting the source once the copy is complete.
void move_file(std::string_view source, std::string_view destination);

}  // namespace vorla
