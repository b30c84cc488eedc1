// SPDX-License-Identifier: MIT
#include "framework/base/reader.h"

#include <algorithm>
#include <cstring>

#include "framework/base/memory.h"
#include "framework/base/console.h"
#include "framework/base/hooks.h"
#include "framework/base/util.h"

namespace vorla {
namespace {

constexpr std::size_t warning_name_max = 50;  // the file name kept for the warning
constexpr int line_max = 256;                 // fast_readln's limit under getline
constexpr int int_line = 10;                  // getint reads 9 characters
constexpr int path_token = 65;
constexpr int number_token = 10;
constexpr std::uint8_t lf = 10;
constexpr std::uint8_t cr = 13;
constexpr std::uint8_t eof_mark = 26;

struct readbas_state {
  text_file file;
  bool openfile_ok = false;
  std::string name;                // the current file, for the warning
  std::uint8_t* buffer = nullptr;  // nullptr while no file is open
  char comment = '#';
};

struct reader_state {
  readbas_state rb;
  bool bfile_end = false;
};
reader_state reader;

const std::string ctrl_z_text(1, ctrl_z);

// Refills the buffer with one read of its size. A read error counts as the end of the data.
bool refill(text_file& f) {
  f.pos = 0;
  f.end = 0;
  if (f.handle < 0 || f.mode != text_mode::input) return false;
  const int n = file_read_raw(f.handle, f.buf, static_cast<int>(std::min<std::size_t>(f.buf_size, 65535)));
  if (n > 0) f.end = std::min(static_cast<std::size_t>(n), f.buf_size);
  return f.end > 0;
}

bool have_byte(text_file& f) { return f.pos < f.end || refill(f); }

// The next byte without taking it; ^Z at the end of the data.
std::uint8_t peek_byte(text_file& f) { return have_byte(f) ? f.buf[f.pos] : eof_mark; }

// The next byte of a field read: a ^Z stays in place, since it ends the file for every reader.
std::uint8_t read_char(text_file& f) {
  const std::uint8_t c = peek_byte(f);
  if (c != eof_mark) ++f.pos;
  return c;
}

// Drops the rest of the current line, its LF included.
void skip_line_rest(text_file& f) {
  for (std::uint8_t c = read_char(f); c != lf && c != eof_mark; c = read_char(f)) {
  }
}

void drop_file(readbas_state& rb) {
  text_close(rb.file);
  text_set_buffer(rb.file, nullptr, 0);
  release_mem(rb.buffer);
}

// Leading blanks, then an optional sign and one or more digits, and nothing after them.
std::int32_t strict_integer(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i == s.size()) return 0;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) return 0;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return 0;
  return static_cast<std::int32_t>(v);
}

}  // namespace

void reader_reset() {
  readbas_state& rb = reader.rb;
  text_close(rb.file);
  // The buffer is forgotten, not released: a test may have given the arena a fresh start.
  rb.file.buf = rb.file.inline_buf.data();
  rb.file.buf_size = text_file::inline_size;
  rb.file.pos = 0;
  rb.file.end = 0;
  rb.file.name.clear();
  rb.openfile_ok = false;
  rb.name.clear();
  rb.buffer = nullptr;
  rb.comment = '#';
  reader.bfile_end = false;
}

// ---- the line reader ----

void fast_readln(text_file& f, std::string& s, int max) {
  s.clear();
  const std::size_t limit = static_cast<std::size_t>(std::max(max, 1) - 1);
  bool ended_at_z = false;
  bool at_end = false;
  for (;;) {
    if (!have_byte(f)) {
      at_end = true;
      break;
    }
    const std::uint8_t* p = f.buf + f.pos;
    const std::uint8_t* const e = f.buf + f.end;
    // The line's stored bytes run to the first LF or ^Z in this buffer, less the CRs.
    const auto* stop = static_cast<const std::uint8_t*>(std::memchr(p, lf, static_cast<std::size_t>(e - p)));
    if (stop == nullptr) stop = e;
    if (const void* z = std::memchr(p, eof_mark, static_cast<std::size_t>(stop - p))) {
      stop = static_cast<const std::uint8_t*>(z);
    }
    while (p < stop) {
      const auto* c = static_cast<const std::uint8_t*>(std::memchr(p, cr, static_cast<std::size_t>(stop - p)));
      const std::uint8_t* const piece_end = c != nullptr ? c : stop;
      const std::size_t n = static_cast<std::size_t>(piece_end - p);
      if (s.size() + n > limit) {
        // The byte after the limit is taken and dropped; the line ends there.
        const std::size_t take = limit - s.size();
        s.append(reinterpret_cast<const char*>(p), take);
        f.pos = static_cast<std::size_t>(p + take + 1 - f.buf);
        return;
      }
      s.append(reinterpret_cast<const char*>(p), n);
      p = c != nullptr ? c + 1 : stop;
    }
    f.pos = static_cast<std::size_t>(stop - f.buf);
    if (stop < e) {
      ++f.pos;  // the LF or ^Z is consumed
      ended_at_z = *stop == eof_mark;
      break;
    }
  }
  if (s.empty() && (ended_at_z || at_end)) s = ctrl_z_text;
}

bool readln_eof(text_file& f) { return peek_byte(f) == eof_mark; }

// ---- READBAS ----

void openfile(std::string_view name) {
  readbas_state& rb = reader.rb;
  name = dos_limited(name, readbas_name_max);
  if (name.empty()) {
    rb.openfile_ok = false;
    return;
  }
  if (rb.buffer != nullptr) {
    log_entry("?READBAS: openfile " + std::string(name) + " during " + rb.name + "!", true);
    // The file still open is closed here rather than left behind, so neither its handle nor
    // its buffer is lost.
    drop_file(rb);
  }
  rb.name = std::string(dos_limited(name, warning_name_max));
  text_assign(rb.file, name);
  rb.openfile_ok = text_reset(rb.file) == text_ok;
  if (rb.openfile_ok) {
    dos_getmem(rb.buffer, readbas_buffer_size);
    text_set_buffer(rb.file, rb.buffer, readbas_buffer_size);
  }
}

bool openfile_ok() { return reader.rb.openfile_ok; }

bool endfile() { return readln_eof(reader.rb.file); }

void closefile() {
  readbas_state& rb = reader.rb;
  if (rb.buffer != nullptr) {
    drop_file(rb);
  } else {
    text_close(rb.file);
  }
}

char comment_char() { return reader.rb.comment; }
void set_comment_char(char c) { reader.rb.comment = c; }

std::string getline(int n) {
  if (endfile()) return ctrl_z_text;
  std::string s;
  fast_readln(reader.rb.file, s, line_max);
  const std::size_t keep = static_cast<std::size_t>(std::max(n, 1) - 1);
  if (s.size() > keep) s.resize(keep);
  return s;
}

std::string getstr(int n) {
  std::string s = getline(n);
  if (s == ctrl_z_text) return s;
  trim_left(s);
  const std::size_t c = s.find(reader.rb.comment);
  if (c != std::string::npos) {
    std::size_t e = c;
    while (e > 0 && s[e - 1] == ' ') --e;
    s.resize(e);
  }
  return s;
}

void skipline() { (void)getstr(255); }

void skiplines(int k) {
  for (int i = 0; i < k; ++i) skipline();
}

bool getflag() {
  const std::string s = getline(256);
  return !s.empty() && (s[0] == '-' || s[0] == 'Y');
}

std::int32_t getint() { return strict_integer(getline(int_line)); }

void getsave(heap_string& p) { savestr(p, getline(255)); }

std::string gettoken(int n) {
  text_file& f = reader.rb.file;
  const std::size_t keep = static_cast<std::size_t>(std::max(n, 0));
  for (;;) {
    // A comment line at the very end reads as the end of the file, not as an empty field.
    if (endfile()) return ctrl_z_text;
    std::uint8_t c = read_char(f);
    while (c == ' ') c = read_char(f);
    if (c == static_cast<std::uint8_t>(reader.rb.comment)) {
      skip_line_rest(f);
      continue;
    }
    std::string field;
    // Files written on this host end their lines in a bare LF, which ends a field as CR does.
    while (c != ',' && c != cr && c != lf && c != eof_mark) {
      if (field.size() < keep) field.push_back(static_cast<char>(c));
      c = read_char(f);
    }
    if (c == cr) (void)read_char(f);  // the LF after it (whatever it is)
    return field;
  }
}

std::string getpath() {
  std::string s = gettoken(path_token);
  upper_case(s);
  if (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

std::int32_t getnum() { return digits_value(gettoken(number_token)); }

// ---- bfile ----

namespace {

void fill_whole(bfile& f) {
  f.index = 0;
  // The file is put at the buffer's first record rather than trusted to be there: a fill that
  // ended inside a record (a short read, or a file that another node was still writing) left it
  // past that record's start, and reading on from there would shift every record after it.
  if (f.handle >= 0 && f.buf_bytes != 0) (void)file_seek_record(f.handle, f.base, f.rec_size, 0);
  const int n = f.handle < 0 || f.buf_bytes == 0 ? 0 : file_read(f.handle, f.buffer, f.buf_bytes);
  // A failed read (-1) ends the data as the end of the file does.
  f.count = n > 0 ? static_cast<std::uint16_t>(static_cast<std::uint32_t>(n) / f.rec_size) : 0;
}

void fill(bfile& f) {
  if (f.reverse && f.count == 0) {
    const std::uint32_t wanted = f.base;
    const std::uint32_t quarter = f.max_recs / 4u;
    bfile_seek(f, wanted > quarter ? wanted - quarter : 0);
    fill_whole(f);
    bfile_seek(f, wanted);
  } else {
    f.base += f.count;
    fill_whole(f);
  }
}

}  // namespace

bool bfile_end() { return reader.bfile_end; }

void bfile_open(bfile& f, std::string_view name, int recs, int size) {
  f.name = std::string(dos_limited(name, readbas_name_max));
  bfile_init(f, file_open(f.name, 0), recs, size);  // records are only read
}

void bfile_init(bfile& f, int handle, int recs, int size) {
  const std::uint32_t rec_size = static_cast<std::uint32_t>(std::clamp(size, 0, 65535));
  const std::uint32_t fits = rec_size == 0 ? 0 : bfile_max_bytes / rec_size;
  const std::uint32_t wanted = static_cast<std::uint32_t>(std::max(recs, 0));
  f.handle = handle;
  f.rec_size = static_cast<std::uint16_t>(rec_size);
  f.max_recs = static_cast<std::uint16_t>(std::min(wanted, fits));
  f.buf_bytes = static_cast<std::uint16_t>(f.max_recs * rec_size);
  f.base = 0;
  f.index = 0;
  f.count = 0;
  f.reverse = true;
  reader.bfile_end = handle == -1;
  f.buffer = nullptr;
  if (handle != -1) dos_getmem(f.buffer, std::max<std::uint32_t>(f.buf_bytes, 1));
}

void bfile_seek(bfile& f, std::uint32_t record) {
  if (record >= f.base && record - f.base <= f.count) {
    f.index = static_cast<std::uint16_t>(record - f.base);
    return;
  }
  f.reverse = record < f.base;
  f.base = record;
  f.index = 0;
  f.count = 0;
  if (f.handle >= 0) (void)file_seek_record(f.handle, record, f.rec_size, 0);
}

std::uint32_t bfile_pos(const bfile& f) { return f.base + f.index; }

void bfile_read(bfile& f, void* destination) {
  if (f.index == f.count && f.buffer != nullptr) fill(f);
  reader.bfile_end = f.buffer == nullptr || f.index >= f.count;
  if (reader.bfile_end) return;
  std::memcpy(destination, f.buffer + std::size_t{f.index} * f.rec_size, f.rec_size);
  ++f.index;
}

void bfile_close(bfile& f) {
  if (f.buffer == nullptr) return;
  if (f.handle >= 0) {
    f.base += f.index;
    f.index = 0;
    f.count = 0;
    (void)file_seek_record(f.handle, f.base, f.rec_size, 0);
    file_close(f.handle);
    f.handle = -1;
  }
  release_mem(f.buffer);
}

}  // namespace vorla
