// SPDX-License-Identifier: MIT
#include "framework/base/dosfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

#include "framework/base/console.h"
#include "host/fs.h"
#include "host/settings.h"

namespace vorla {
namespace {

constexpr std::uint8_t ctrl_z = 26;                // end-of-file mark of DOS text files
constexpr std::int64_t ctrlz_block = 128;          // the last block searched for ^Z when appending
// Longest wait for another writer's append lock: a healthy append holds it for milliseconds,
// and a caller log that a stuck process keeps locked must not hold a logoff past the seconds a
// host gives a door after a hang-up.
constexpr int append_lock_wait_ms = 2'000;
constexpr int max_retry_count = 32767;             // the largest count RETRY_COUNT can give
// How long a networked file system's client may keep showing an old end of a file: GlusterFS's
// FUSE attribute timeout and its client caches, SMB's actimeo, are a second by default.
constexpr int networked_cache_settle_ms = 1'500;

struct dosfile_state {
  int last_error = 0;
  std::string current_file;
  bool short_write = false;  // the last file_write wrote a different count than asked
  std::map<int, std::string> handle_names;
  int retry_count = default_retry_count;
  bool trace_on = false;
  std::int64_t position = 0;  // left by the last seek
  trace_sink sink;            // empty: the local console
  std::string stuck_lock;     // a file whose append lock was kept past the wait
  std::map<int, host_replace> replacing;  // handles of file_replace not yet committed
};
dosfile_state dos;

// A DOS name cut to 64 characters; a host path (with `/`) whole.
std::string_view limited(std::string_view name) {
  return host_path_is_native(name) ? name : name.substr(0, std::min(name.size(), dos_name_max));
}

// The name as every call takes it: up to a NUL, at most 64 characters unless it is a host path,
// trailing characters of code 32 or less removed. It becomes current_file.
const std::string& prepare_name(std::string_view name) {
  name = name.substr(0, std::min(name.find('\0'), name.size()));
  name = limited(name);
  while (!name.empty() && static_cast<unsigned char>(name.back()) <= 32) name.remove_suffix(1);
  dos.current_file.assign(name);
  return dos.current_file;
}

// A report's line: " DOS error [text] on file [current_file] during [op]".
std::string dos_error_line(dos_op op, int error) {
  std::string line = " DOS error [";
  line += dos_error_text(error);
  line += "] on file [";
  line += dos.current_file;
  line += "] during [";
  line += dos_op_names[static_cast<std::size_t>(op)];
  line += "]";
  return line;
}

// A count that RETRY_COUNT gives: digits with an optional sign and leading blanks, 1 to 32767.
std::optional<int> parse_retry_count(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > max_retry_count) return std::nullopt;
  }
  if (negative || value == 0) return std::nullopt;
  return static_cast<int>(value);
}

// Remembers a new handle's name.
int opened(const host_fs_result& r) {
  const int handle = static_cast<int>(r.value);
  dos.handle_names[handle] = dos.current_file;
  return handle;
}

// A create that leaves an existing file's bytes in place, for appends that race another node.
int open_or_create_for_append(std::string_view name) {
  if (prepare_name(name).empty()) {
    dos.last_error = dos_file_not_found;
    return -1;
  }
  const host_fs_result r = host_file_open_append(dos.current_file, true);
  if (r.ok()) return opened(r);
  report_dos_error(dos_op::creat, r.error);
  return -1;
}

// file_open's reports and retries; `append` opens the descriptor for writes at the end.
int open_existing(std::string_view name, int mode, bool append) {
  if (prepare_name(name).empty()) {
    dos.last_error = dos_file_not_found;
    return -1;
  }
  for (int attempt = 1; attempt <= dos.retry_count; ++attempt) {
    const host_fs_result r = append ? host_file_open_append(dos.current_file, false)
                                    : host_file_open(dos.current_file, mode);
    if (r.ok()) return opened(r);
    if (r.error == dos_file_not_found) {
      dos.last_error = r.error;
      return -1;
    }
    report_dos_error(dos_op::open, r.error);
    if (r.error == dos_path_not_found || r.error == dos_drive_not_ready) break;
  }
  return -1;
}

// The first ^Z of the file's last 128-byte block, or -1 when it holds none or cannot be read
// (bytes that could not be read are never cut); `end` gets the size seen.
std::int64_t last_block_ctrlz(int handle, std::int64_t& end) {
  host_file_refresh(handle, 0, 0);
  end = file_seek(handle, 0, 2);
  if (end <= 0) return -1;  // empty, or a failed seek (-1: nothing is ever cut back then)
  const std::int64_t start = (end - 1) / ctrlz_block * ctrlz_block;
  if (file_seek(handle, start, 0) < 0) return -1;
  std::array<std::uint8_t, ctrlz_block> block{};
  const int got = file_read(handle, block.data(), static_cast<int>(block.size()));
  if (got <= 0) return -1;
  end = start + got;
  const auto* stop = std::find(block.begin(), block.begin() + got, ctrl_z);
  return stop == block.begin() + got ? -1 : start + (stop - block.begin());
}

// Where the file's last line begins when that line has no line end (a part of an entry its
// writer could not finish), found in the last 128 bytes before `end`; -1 when the file ends
// with a line end, is empty, cannot be read, or holds no line end in those bytes (a line that
// long is no cut entry, and is never cut).
std::int64_t torn_line_start(int handle, std::int64_t end) {
  if (end <= 0) return -1;
  const std::int64_t start = std::max<std::int64_t>(end - ctrlz_block, 0);
  if (file_seek(handle, start, 0) < 0) return -1;
  std::array<std::uint8_t, ctrlz_block> block{};
  const int got = file_read(handle, block.data(), static_cast<int>(end - start));
  if (got != end - start || block[static_cast<std::size_t>(got - 1)] == '\n') return -1;
  const auto last = std::find(std::make_reverse_iterator(block.begin() + got),
                              std::make_reverse_iterator(block.begin()), '\n');
  if (last == std::make_reverse_iterator(block.begin())) return -1;
  return start + (last.base() - block.begin());
}

// Under the append lock on a networked file: a last line without its line end is an entry whose
// writer's machine went before it could finish it or cut it back (on one machine the writer
// cuts a short entry back itself). It is cut back here, so the next entry never joins it. Seen
// twice, the second time once this machine's cached end has run out (see file_cut_ctrlz), so
// that a cut never takes another machine's later entries with it. Returns the end.
std::int64_t cut_torn_entry(int handle, std::int64_t end) {
  if (!host_file_is_networked(handle) || torn_line_start(handle, end) < 0) return end;
  tick_delay(networked_cache_settle_ms);
  host_file_refresh(handle, 0, 0);
  const std::int64_t now = file_seek(handle, 0, 2);
  const std::int64_t at = torn_line_start(handle, now);
  if (at < 0 || !host_file_truncate(handle, at).ok()) return now < 0 ? end : now;
  (void)host_file_write_through(handle);
  return at;
}

int text_open_result() {
  return dos.last_error == dos_file_not_found ? text_not_found : text_reported;
}

void flush_output(text_file& f) {
  if (f.pos == 0) return;
  const int n = static_cast<int>(f.pos);
  file_write(f.handle, f.buf, n);
  if (file_short_write()) f.io_error = text_write_fault;
  f.pos = 0;
}

// Text-file opens close a file that is still open first.
void close_if_open(text_file& f) {
  if (f.mode != text_mode::closed) text_close(f);
  f.pos = 0;
  f.end = 0;
  f.io_error = 0;
}

}  // namespace

void dosfile_init() {
  dosfile_reset();
  dos.trace_on = host_getenv("DUNDEBUG").value_or("") == "ON";
  if (auto text = host_getenv("RETRY_COUNT")) {
    dos.retry_count = parse_retry_count(*text).value_or(default_retry_count);
  }
}

void dosfile_reset() { dos = dosfile_state{}; }

void set_trace_sink(trace_sink sink) { dos.sink = std::move(sink); }

void trace_line(std::string_view line) {
  if (dos.sink) {
    dos.sink(line);
  } else {
    console_write_line(line);
  }
}

bool trace_on() { return dos.trace_on; }

void set_trace_on(bool on) { dos.trace_on = on; }

int retry_count() { return dos.retry_count; }

int last_error() { return dos.last_error; }

std::string_view current_file() { return dos.current_file; }

void set_current_file(std::string_view name) { prepare_name(name); }

std::string_view handle_name(int handle) {
  const auto it = dos.handle_names.find(handle);
  return it == dos.handle_names.end() ? std::string_view{} : std::string_view(it->second);
}

bool file_short_write() { return dos.short_write; }

std::string dos_error_text(int error) {
  switch (error) {
    case dos_file_not_found: return "FILE NOT FOUND";
    case dos_path_not_found: return "DIR NOT FOUND";
    case dos_access_denied: return "ACCESS DENIED";
    default: return std::to_string(error);
  }
}

void report_dos_error(dos_op op, int error) {
  if (error == 0) return;
  dos.last_error = error;
  trace_line(dos_error_line(op, error));
  // A mount that is gone does not come back while the caller waits: the failure goes on to
  // its handling at once.
  if (error != dos_drive_not_ready) tick_delay(dos_retry_pause_ms);
}

void tick_delay(int ms) { host_pause_ms(ms); }

int file_open(std::string_view name, int mode) { return open_existing(name, mode, false); }

int file_create(std::string_view name) {
  if (prepare_name(name).empty()) {
    dos.last_error = dos_file_not_found;
    return -1;
  }
  const host_fs_result r = host_file_create(dos.current_file);
  if (r.ok()) return opened(r);
  report_dos_error(dos_op::creat, r.error);
  return -1;
}

int file_replace(std::string_view name, const host_file_id* expected, bool* elsewhere) {
  if (elsewhere) *elsewhere = false;
  if (prepare_name(name).empty()) {
    dos.last_error = dos_file_not_found;
    return -1;
  }
  host_replace replace;
  const host_fs_result r = host_replace_begin(dos.current_file, replace, expected);
  if (r.error == host_error_other_file) {
    dos.last_error = dos_access_denied;
    if (elsewhere) *elsewhere = true;
    return -1;
  }
  if (!r.ok()) {
    report_dos_error(dos_op::creat, r.error);
    return -1;
  }
  const int handle = opened(r);
  dos.replacing[handle] = std::move(replace);
  return handle;
}

bool file_replace_commit(int handle) {
  const auto it = dos.replacing.find(handle);
  if (it == dos.replacing.end()) return file_close(handle);
  host_replace replace = std::move(it->second);
  dos.replacing.erase(it);
  dos.handle_names.erase(handle);
  const host_fs_result r = host_replace_commit(replace);
  if (!r.ok()) report_dos_error(dos_op::close, r.error);
  return r.ok();
}

void file_replace_abort(int handle) {
  const auto it = dos.replacing.find(handle);
  if (it == dos.replacing.end()) {
    file_close(handle);
    return;
  }
  host_replace_abort(it->second);
  dos.replacing.erase(it);
  dos.handle_names.erase(handle);
}

int file_read(int handle, void* buffer, int n) {
  if (n <= 0) return 0;
  for (int attempt = 1; attempt <= dos.retry_count; ++attempt) {
    const host_fs_result r = host_file_read(handle, buffer, static_cast<std::size_t>(n));
    if (r.ok()) return static_cast<int>(r.value);
    report_dos_error(dos_op::read, r.error);
    if (r.error != dos_access_denied) break;
  }
  return -1;
}

int file_write(int handle, const void* buffer, int n) {
  n = std::max(n, 0);
  const host_fs_result r = host_file_write(handle, buffer, static_cast<std::size_t>(n));
  if (!r.ok()) {
    dos.short_write = true;
    report_dos_error(dos_op::write, r.error);
    return -1;
  }
  dos.short_write = r.value != n;
  return static_cast<int>(r.value);
}

std::int64_t file_seek(int handle, std::int64_t offset, int method) {
  const host_fs_result r = host_file_seek(handle, offset, method);
  dos.position = r.value;
  if (!r.ok()) report_dos_error(dos_op::lseek, r.error);
  return dos.position;
}

std::int64_t file_seek_record(int handle, std::uint32_t record, std::uint32_t size, int method) {
  const auto offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(record) * size);
  const host_fs_result r = host_file_seek(handle, offset, method);
  dos.position = r.value;
  if (!r.ok()) report_dos_error(dos_op::rseek, r.error);
  return dos.position;
}

std::int64_t file_position() { return dos.position; }

bool file_close(int handle) {
  dos.handle_names.erase(handle);
  const host_fs_result r = host_file_close(handle);
  if (!r.ok()) dos.last_error = r.error;
  return r.ok();
}

bool file_delete(std::string_view name) {
  if (prepare_name(name).empty()) return false;
  const host_fs_result r = host_file_delete(dos.current_file);
  if (!r.ok()) dos.last_error = r.error;
  return r.ok();
}

bool file_rename(std::string_view from, std::string_view to) {
  const std::string target(limited(to));
  if (prepare_name(from).empty() || target.empty()) {
    dos.last_error = dos_file_not_found;
    return false;
  }
  // The host's rename would replace an existing file; DOS refuses with "access denied". A file
  // that appears between this test and the rename is replaced, which leaves what a refusal
  // followed by a copy would leave.
  if (host_resolve_path(target).missing == 0) {
    dos.last_error = dos_access_denied;
    return false;
  }
  const host_fs_result r = host_file_rename(dos.current_file, target);
  if (!r.ok()) dos.last_error = r.error;
  return r.ok();
}

bool dos_exists(std::string_view name) {
  if (prepare_name(name).empty()) return false;
  const bool found = host_file_exists(dos.current_file);
  if (dos.trace_on) {
    trace_line("dos_exists(" + dos.current_file + ")? -> " + (found ? "TRUE" : "FALSE"));
  }
  return found;
}

void make_empty_file(std::string_view name) {
  const int handle = file_create(name);
  if (handle != -1) file_close(handle);
}

std::int64_t file_cut_ctrlz(int handle) {
  std::int64_t end = 0;
  std::int64_t at = last_block_ctrlz(handle, end);
  if (at >= 0 && host_file_is_networked(handle)) {
    // Another machine may have cut this ^Z and appended after it since this machine's client
    // cached the file's end (clients keep it for a second by default, however the pages are
    // dropped). Those caches are let run out and the end looked at again, so that a cut never
    // takes another machine's entries with it. A file ends in ^Z rarely (a DOS program wrote
    // it last), so this wait comes once.
    tick_delay(networked_cache_settle_ms);
    at = last_block_ctrlz(handle, end);
  }
  // A cut that fails leaves the ^Z in place: the entry still goes in, after it.
  if (at < 0 || !host_file_truncate(handle, at).ok()) return end;
  return at;
}

int file_read_raw(int handle, void* buffer, int n) {
  if (n <= 0) return 0;
  const host_fs_result r = host_file_read(handle, buffer, static_cast<std::size_t>(n));
  return r.ok() ? static_cast<int>(r.value) : -1;
}

text_file::text_file(text_file&& other) noexcept { *this = std::move(other); }

text_file& text_file::operator=(text_file&& other) noexcept {
  if (this == &other) return *this;
  if (mode != text_mode::closed) text_close(*this);
  const bool own_buffer = other.buf == other.inline_buf.data();
  inline_buf = other.inline_buf;
  handle = other.handle;
  buf = own_buffer ? inline_buf.data() : other.buf;
  buf_size = other.buf_size;
  pos = other.pos;
  end = other.end;
  name = std::move(other.name);
  other.name.clear();
  mode = other.mode;
  locked = other.locked;
  io_error = other.io_error;
  entry_start = other.entry_start;
  other.entry_start = -1;
  append_start = other.append_start;
  other.append_start = -1;
  other.handle = -1;
  other.mode = text_mode::closed;
  other.locked = false;
  other.buf = other.inline_buf.data();
  other.buf_size = text_file::inline_size;
  other.pos = other.end = 0;
  return *this;
}

void text_assign(text_file& f, std::string_view name) {
  close_if_open(f);
  f.handle = -1;
  f.buf = f.inline_buf.data();
  f.buf_size = text_file::inline_size;
  f.name = prepare_name(name);
  f.locked = false;
  f.entry_start = -1;
  f.append_start = -1;
}

void text_set_buffer(text_file& f, std::uint8_t* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) {
    buffer = f.inline_buf.data();
    size = text_file::inline_size;
  }
  if (f.mode == text_mode::output) flush_output(f);
  std::size_t kept = 0;
  if (f.mode == text_mode::input && f.end > f.pos) {  // unread input moves along
    kept = std::min(f.end - f.pos, size);
    std::memmove(buffer, f.buf + f.pos, kept);
  }
  f.buf = buffer;
  f.buf_size = size;
  f.pos = 0;
  f.end = f.mode == text_mode::input ? kept : 0;
}

int text_reset(text_file& f) {
  close_if_open(f);
  const int handle = file_open(f.name, 0);
  if (handle == -1) return text_open_result();
  f.handle = handle;
  f.mode = text_mode::input;
  return text_ok;
}

int text_rewrite(text_file& f) {
  close_if_open(f);
  const int handle = file_create(f.name);
  if (handle == -1) return text_open_result();
  f.handle = handle;
  f.mode = text_mode::output;
  return text_ok;
}

int text_append(text_file& f) {
  close_if_open(f);
  const int handle =
      dos_exists(f.name) ? open_existing(f.name, 2, true) : open_or_create_for_append(f.name);
  if (handle == -1) return text_open_result();
  f.handle = handle;
  f.mode = text_mode::output;
  // Another node appending to the same file holds the lock until its entry is complete. When
  // it is held past the wait the entry is still written: losing it would be worse. The holder
  // is then stuck: it is reported once and not waited for again. Nothing is retried after the
  // report, so it is not followed by the pause of a failed call.
  const bool stuck = dos.stuck_lock == f.name;
  const host_fs_result lock = host_file_lock(handle, stuck ? 0 : append_lock_wait_ms);
  if (lock.ok()) {
    f.locked = true;
    if (stuck) dos.stuck_lock.clear();
  } else if (!stuck) {
    dos.stuck_lock = f.name;
    dos.last_error = lock.error;
    set_current_file(f.name);
    trace_line(dos_error_line(dos_op::lock, lock.error));
  }
  f.append_start = file_cut_ctrlz(handle);
  return text_ok;
}

int text_append_entry(text_file& f) {
  const int result = text_append(f);
  if (result != text_ok) return result;
  if (f.locked) f.append_start = cut_torn_entry(f.handle, f.append_start);
  f.entry_start = f.append_start;
  return result;
}

void text_write(text_file& f, std::string_view text) {
  if (f.mode != text_mode::output) return;
  while (!text.empty()) {
    const std::size_t room = f.buf_size - f.pos;
    const std::size_t n = std::min(room, text.size());
    std::memcpy(f.buf + f.pos, text.data(), n);
    f.pos += n;
    text.remove_prefix(n);
    if (f.pos == f.buf_size) flush_output(f);
  }
}

void text_write_line(text_file& f, std::string_view text) {
  text_write(f, text);
  text_write(f, "\r\n");
}

bool text_fill(text_file& f) {
  f.pos = 0;
  f.end = 0;
  if (f.mode != text_mode::input) return false;
  const int n = file_read(f.handle, f.buf, static_cast<int>(std::min<std::size_t>(f.buf_size, 65535)));
  if (n > 0) f.end = static_cast<std::size_t>(n);
  return f.end > 0;
}

int text_close(text_file& f) {
  if (f.mode == text_mode::closed) return f.io_error;
  if (f.mode == text_mode::output) {
    flush_output(f);
    // What the server did not take is a failed write, reported as one: an entry never counts
    // as made while it lies on this machine only.
    const host_fs_result through = host_file_write_through(f.handle);
    if (!through.ok() && f.io_error == 0) {
      report_dos_error(dos_op::write, through.error);
      f.io_error = text_write_fault;
    }
  }
  if (f.io_error != 0 && f.entry_start >= 0) {
    (void)host_file_truncate(f.handle, f.entry_start);
    (void)host_file_write_through(f.handle);
  }
  f.entry_start = -1;
  f.append_start = -1;
  if (f.locked) (void)host_file_unlock(f.handle);
  file_close(f.handle);
  f.handle = -1;
  f.mode = text_mode::closed;
  f.locked = false;
  f.pos = 0;
  f.end = 0;
  return f.io_error;
}

}  // namespace vorla
