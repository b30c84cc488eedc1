// SPDX-License-Identifier: MIT
// The DOS file layer: every file the framework touches goes through these calls. Files are opened
// in shared mode (other nodes keep theirs open), each failure is reported on the trace output
// with the file and the operation and followed by a three-second pause, and opens and reads are
// retried up to `retry_count` times. The layer remembers the name of every handle it opened so
// later failure messages can name the file.
//
// Also here: the text-file driver (`text_file`) that the caller log, the error log, the capture
// file and the configuration readers are written and read through, with appends made at the
// file system's end of the file (a trailing ^Z cut off first) under an advisory lock so that
// nodes never overwrite each other.
//
// State (one record, reset by dosfile_reset): `current_file` with the short-write flag,
// `last_error`, the handle names, `retry_count`, `trace_on`, the trace output and the position
// left by the last seek.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorla {

struct host_file_id;

// Operations named in error reports.
enum class dos_op { open, creat, close, times, read, write, rseek, lseek, lock, unlck };

// Report names of the operations, indexed by dos_op.
inline constexpr std::array<std::string_view, 10> dos_op_names = {
    "OPEN", "CREAT", "CLOSE", "TIMES", "READ", "WRITE", "RSEEK", "LSEEK", "LOCK", "UNLCK"};

inline constexpr int dos_retry_pause_ms = 3000;  // after a reported DOS error
inline constexpr int default_retry_count = 5;    // attempts when RETRY_COUNT gives none
inline constexpr std::size_t dos_name_max = 64;  // characters kept of a file name

// DOS error codes the layer treats specially.
inline constexpr int dos_file_not_found = 2;
inline constexpr int dos_path_not_found = 3;
inline constexpr int dos_access_denied = 5;
inline constexpr int dos_invalid_handle = 6;
inline constexpr int dos_drive_not_ready = 21;  // the file's mount is gone: no retry, no pause

// Result codes of the text-file opens.
inline constexpr int text_ok = 0;
inline constexpr int text_not_found = 2;
inline constexpr int text_reported = 65535;
inline constexpr int text_write_fault = 101;  // a buffered write reached the file short

// Reads DUNDEBUG (tracing exactly when it is "ON") and RETRY_COUNT (attempts; unset, 0, below 0
// or not a number gives 5). Start-up calls this before anything opens a file.
void dosfile_init();

// Forgets all state: no handle names, retry count 5, tracing off, trace output the console.
void dosfile_reset();

// Where the trace output goes: a function taking one line (without its line end).
using trace_sink = std::function<void(std::string_view line)>;

// Sends the trace output to `sink`; an empty sink sends it back to the local console.
void set_trace_sink(trace_sink sink);

// Writes one line to the trace output (the local console, or the capture file while it is open).
void trace_line(std::string_view line);

// Whether DOS-layer tracing is on; the capture file switches it with its open and close.
bool trace_on();
void set_trace_on(bool on);

// Attempts for opens and reads.
int retry_count();

// The DOS error code of the last failed call.
int last_error();

// The name last given to the layer (at most 64 characters, trailing blanks and controls removed).
std::string_view current_file();

// Stores a name in `current_file` the way every call prepares it.
void set_current_file(std::string_view name);

// The name `handle` was opened or created with, or empty when the layer did not open it.
std::string_view handle_name(int handle);

// True when the last file_write wrote fewer bytes than asked (or failed).
bool file_short_write();

// The error text of a report: the name of codes 2, 3 and 5, else the decimal number.
std::string dos_error_text(int error);

// Nothing for error 0. Else writes " DOS error [text] on file [current_file] during [op]" to the
// trace output, remembers the error in `last_error` and pauses three seconds (not for
// dos_drive_not_ready: a mount that is gone is not waited for).
void report_dos_error(dos_op op, int error);

// Waits `ms` milliseconds on the host clock (the test clock makes it instant).
void tick_delay(int ms);

// Opens a file (mode 0 read, 2 read and write; shared), or -1. A missing file fails at once and
// silently; other errors are reported, and all but a missing directory are retried.
int file_open(std::string_view name, int mode);

// Creates a file, or cuts it to 0 bytes; read and write. A handle, or -1 after a report.
int file_create(std::string_view name);

// Starts replacing a file whole (host_replace_begin: a symbolic link written through, a fresh
// temporary file with the old mode and owner, or the file itself where its directory is not
// writable): a handle to write the new contents to, or -1 after a report, the old file as it was.
// With `expected`, only that file is replaced: when the name now leads elsewhere, -1 without a
// report, nothing written, and `*elsewhere` set.
int file_replace(std::string_view name, const host_file_id* expected = nullptr,
                 bool* elsewhere = nullptr);

// Finishes the replacement begun on `handle`, closing it: the new contents take the old ones'
// place. False after a report, the old file then whole unless it was being rewritten in place.
bool file_replace_commit(int handle);

// Gives up the replacement begun on `handle`, closing it; the old file stays.
void file_replace_abort(int handle);

// Reads up to n bytes; the count, or -1 after a report. Only error 5 is retried.
int file_read(int handle, void* buffer, int n);

// Writes n bytes; the count written, or -1 after a report. Sets the short-write flag when the
// count differs from n (a full disk writes short without a report).
int file_write(int handle, const void* buffer, int n);

// Moves the position (method 0 from the start, 1 from here, 2 from the end); the new position,
// or -1 after a report.
std::int64_t file_seek(int handle, std::int64_t offset, int method);

// Moves to record `record` of `size` bytes (method as file_seek); reported as "RSEEK".
std::int64_t file_seek_record(int handle, std::uint32_t record, std::uint32_t size, int method);

// The position left by the last seek (-1 after a failed one).
std::int64_t file_position();

// Closes a handle without a report; false when it was not open.
bool file_close(int handle);

// Deletes a file; nothing for an empty name, no report. True when it was deleted.
bool file_delete(std::string_view name);

// Renames a file as DOS does: fails without a report when the new name exists already, lies in
// a missing directory or on another file system, or the file is missing. True when renamed.
bool file_rename(std::string_view from, std::string_view to);

// True when a file or directory of that name exists (`*` and `?` match in the last part).
// Traced as "dos_exists(name)? -> TRUE" or "FALSE" while tracing is on.
bool dos_exists(std::string_view name);

// Creates the file or cuts it to 0 bytes.
void make_empty_file(std::string_view name);

// Makes a text file ready for an append: cuts it before the first ^Z of its last 128-byte block
// (nothing when that block holds none, or cannot be read). Returns the size left, where the
// appended bytes begin; the bytes are then written by the append descriptor at the file's end.
// On a networked file system the end and the last block are asked of the server first.
std::int64_t file_cut_ctrlz(int handle);

// One read with no report and no retry: the count, or -1.
int file_read_raw(int handle, void* buffer, int n);

// A text file bound to the layer: input is read a buffer at a time, output waits in the buffer
// until it is full or the file is closed. The line reader scans `buf` directly.
enum class text_mode { closed, input, output };

struct text_file {
  static constexpr std::size_t inline_size = 128;
  std::array<std::uint8_t, inline_size> inline_buf{};
  int handle = -1;                      // -1 while closed
  std::uint8_t* buf = inline_buf.data();  // the buffer in use
  std::size_t buf_size = inline_size;
  std::size_t pos = 0;  // input: next byte to take; output: bytes waiting
  std::size_t end = 0;  // input: bytes in the buffer
  std::string name;     // at most 64 characters
  text_mode mode = text_mode::closed;
  bool locked = false;  // an append holds the file's advisory lock until text_close
  int io_error = 0;     // text_write_fault after a short write, else 0
  std::int64_t entry_start = -1;  // text_append_entry: where the entry begins in the file
  std::int64_t append_start = -1;  // text_append: the size left under the lock (^Z cut off)

  text_file() = default;
  text_file(const text_file&) = delete;
  text_file& operator=(const text_file&) = delete;
  // Moving hands the open file over (the source is left closed), so a module can reset a state
  // record that holds a text_file by assigning a fresh one; an open target is closed first.
  text_file(text_file&& other) noexcept;
  text_file& operator=(text_file&& other) noexcept;
};

// Binds the file to a name (cut to 64), with the inline 128-byte buffer; also sets current_file.
void text_assign(text_file& f, std::string_view name);

// Uses `buffer` of `size` bytes instead of the inline one (nullptr or 0: back to the inline one).
void text_set_buffer(text_file& f, std::uint8_t* buffer, std::size_t size);

// Opens for input: 0, 2 when not found, 65535 after a reported error.
int text_reset(text_file& f);

// Creates for output: 0 or 65535.
int text_rewrite(text_file& f);

// Opens for output at the end, creating the file when missing, and holds the file's advisory
// lock until text_close: 0, 2 or 65535. Under the lock a trailing ^Z is cut off, and every
// write goes to the end of the file as the file system holds it when the write is made (an
// append descriptor), never to a size read before, so writers on machines that share the file
// through a caching client never overwrite each other. Another writer's lock is waited for
// up to two seconds; one kept longer is reported once (a LOCK report without the pause, as
// nothing is retried), and the file is then written without it and not waited for again.
int text_append(text_file& f);

// text_append for one whole entry of a shared log: an entry that the file does not take whole
// (a full disk) is cut back out of it at text_close, while the lock still keeps other writers
// off, so the file never holds part of one and later entries stay in step.
int text_append_entry(text_file& f);

// Adds bytes to the output buffer, writing it out whenever it fills.
void text_write(text_file& f, std::string_view text);

// text_write of the text followed by CR LF.
void text_write_line(text_file& f, std::string_view text);

// Refills the input buffer with one file_read of its size; false at the end (or on an error).
bool text_fill(text_file& f);

// Writes out waiting output (an entry that did not go whole is cut back out), hands it to the
// server on a networked file system, releases the lock and closes. Returns the file's io_error.
int text_close(text_file& f);

}  // namespace vorla
