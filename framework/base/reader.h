// SPDX-License-Identifier: MIT
// The buffered file readers.
//
// READBAS, the configuration reader: one text file at a time with an 8704-byte buffer from DOS
// memory, read line by line or as comma-separated fields, with a comment character ('#' until
// changed) and an end-of-file marker in place of errors: at the end of the file, or at a ^Z,
// every read returns the one-character text ^Z.
//
// fast_readln, the line reader under it, which scans a text file's buffer directly and refills
// it with one read of the buffer's size; a read error ends the data as the end of the file does.
//
// bfile, a reader of fixed-size records through one large buffer (up to 65024 bytes per read),
// with random positioning; a fill for a record before the buffer starts a quarter buffer early,
// so that stepping backwards does not read the file again for every record.
//
// State: one record for READBAS (the file, its buffer, its name, `openfile_ok`, the comment
// character) and the `bfile_end` flag shared by every bfile; reader_reset clears both. The
// READBAS buffer exists exactly while a file is open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base/dosfile.h"
#include "framework/base/heapstr.h"

namespace vorla {

inline constexpr char ctrl_z = 26;                     // the end-of-file marker of text files
inline constexpr std::uint32_t readbas_buffer_size = 8704;
inline constexpr std::uint32_t bfile_max_bytes = 65024;  // the largest bfile buffer
inline constexpr std::size_t readbas_name_max = 64;

// Closes the READBAS file when one is open and forgets its buffer without releasing it (the
// memory arena may have been reset), puts the comment character back to '#' and clears
// bfile_end (tests start clean).
void reader_reset();

// ---- the line reader ----

// Reads one line into s, at most max - 1 bytes: LF ends it, CR is skipped, ^Z ends it; a byte
// beyond the limit is dropped and ends the line, the rest following with the next call. A line
// ended by ^Z or by the end of the data with nothing stored reads as the one character ^Z.
void fast_readln(text_file& f, std::string& s, int max);

// True when no byte is left in the file or the next one is ^Z.
bool readln_eof(text_file& f);

// ---- READBAS ----

// Opens the file for reading (name cut to 64) and takes the buffer; sets openfile_ok. A file
// still open is named in a warning on the local console, then closed.
void openfile(std::string_view name);
// Whether the last openfile succeeded.
bool openfile_ok();
// True at the end of the file (or when none is open).
bool endfile();
// Closes the file and releases the buffer.
void closefile();
// The character getstr and gettoken take as the start of a comment ('#' until changed).
char comment_char();
void set_comment_char(char c);

// The next line's first n - 1 characters; ^Z at the end.
std::string getline(int n);
// getline(n) without leading characters of code 32 or less and without a comment (from the
// comment character on, with the blanks before it); ^Z unchanged.
std::string getstr(int n);
// Reads one line and drops it.
void skipline();
// skipline k times.
void skiplines(int k);
// True when the next line starts with '-' or 'Y'.
bool getflag();
// The next line's first 9 characters as a signed decimal number after leading blanks; 0 when
// they are anything else (trailing blanks included).
std::int32_t getint();
// The next line's first 254 characters stored in p through savestr.
void getsave(heap_string& p);
// The next comma-separated field, at most n characters (a longer field is cut, the rest of it
// consumed); leading blanks skipped, a field starting with the comment character skips its
// line. A field ends at ',', at a line end (CR LF, CR or LF) or at ^Z; ^Z at the end.
std::string gettoken(int n);
// gettoken(65) in upper case with one trailing backslash removed.
std::string getpath();
// The decimal digits of gettoken(10) as a number.
std::int32_t getnum();

// ---- bfile ----

struct bfile {
  std::string name;                // at most 64 characters
  int handle = -1;                 // -1 when the open failed
  std::uint16_t max_recs = 0;      // records the buffer holds
  std::uint16_t rec_size = 0;      // bytes per record
  std::uint16_t buf_bytes = 0;     // max_recs times rec_size
  std::uint8_t* buffer = nullptr;  // from dos_getmem; nullptr when the open failed
  std::uint32_t base = 0;          // record number of the buffer's first record
  std::uint16_t index = 0;         // next record to deliver, counted from base
  std::uint16_t count = 0;         // records in the buffer
  bool reverse = true;             // the next fill starts a quarter buffer before the record

  bfile() = default;
  bfile(const bfile&) = delete;
  bfile& operator=(const bfile&) = delete;
};

// True when the last bfile open failed or the last bfile read found no record.
bool bfile_end();

// Opens the file for reading only (records are never written through it) and sets up a buffer
// of recs records of size bytes.
void bfile_open(bfile& f, std::string_view name, int recs, int size);
// Sets up the buffer over an open handle (-1: every read finds no record).
void bfile_init(bfile& f, int handle, int recs, int size);
// Positions at a record (from 0).
void bfile_seek(bfile& f, std::uint32_t record);
// The number of the record the next read delivers.
std::uint32_t bfile_pos(const bfile& f);
// Copies the next record (rec_size bytes) to destination; sets bfile_end when there is none.
void bfile_read(bfile& f, void* destination);
// Leaves the file positioned at the next record, closes it and releases the buffer.
void bfile_close(bfile& f);

}  // namespace vorla
