// SPDX-License-Identifier: MIT
// Guarded file operations: opens, reads and writes that end the program with a message naming
// the file when they fail, and the fixed-size record reads and writes built on them (the user
// file's 400-byte records). Every failure goes through fatal_error, so it is logged in
// "$door.err" and ends with exit code 99.
//
// No state of its own: the messages take their parameters through $3$ $4$ $5W$ $6W$ $7L$.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorla {

inline constexpr std::string_view write_failure_text = "WRITE FAILURE, FN=$4$ AX=$5W$ CX=$6W$";
inline constexpr std::string_view read_failure_text = "READ FAILURE, FN=$4$ B=$5W$ N=$6W$ P=$7L$";
inline constexpr std::string_view read_beyond_text =
    "ATTEMPTED READ BEYOND EOF, FN=$4$ N=$5W$ EOF=$6W$";
inline constexpr std::string_view write_beyond_text =
    "ATTEMPTED WRITE BEYOND EOF, FN=$4$ N=$5W$ EOF=$6W$";
inline constexpr int read_rec_code = 9999;   // open_failed code of read_rec
inline constexpr int write_rec_code = 9998;  // open_failed code of write_rec

// Makes the name the DOS layer remembers for `handle` the current file (when it knows the
// handle), then $4$ := the current file.
void name_handle(int handle);

// file_open of the name (cut to 64) in mode 0 (read) or 2 (read and write); a failed open ends
// the program through open_failed(code). Returns the handle.
int open_or_fail(std::string_view name, int mode, int code);

// Reads exactly n bytes, else ends the program with READ FAILURE (B the bytes asked, N those
// read, 65535 for a failed read, P the position of the last seek).
void read_or_fail(int handle, void* buffer, int n);

// Writes exactly n bytes, else ends the program with WRITE FAILURE (AX the bytes written,
// 65535 for a failed write, CX those asked).
void write_or_fail(int handle, const void* buffer, int n);

// Reads record `index` (from 0) of `size` bytes; an index past the last whole record ends the
// program with READ BEYOND EOF (an index equal to the count fails as a short read).
void read_rec(std::string_view name, std::uint16_t index, void* buffer, std::uint16_t size);

// Writes record `index` (from 0) of `size` bytes in place; an index equal to the count of
// whole records appends one.
void write_rec(std::string_view name, std::uint16_t index, const void* buffer,
               std::uint16_t size);

// Hands what was written on `handle` to the server (host_file_write_through); a failure ends
// the program with WRITE FAILURE (AX 65535, CX n, the bytes of the write it belongs to).
void write_through_or_fail(int handle, int n);

// write_rec on an open handle: an index beyond the count of whole records ends the program
// with WRITE BEYOND EOF.
void write_rec_at(int handle, std::uint16_t index, const void* buffer, std::uint16_t size);

}  // namespace vorla
