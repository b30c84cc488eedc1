// SPDX-License-Identifier: MIT
// PCBOARD.SYS on disk: read once at a remote start and validated, written back once at exit,
// whole after a quit or blanked after a logoff. The record and its codec are in
// framework/base/pcbsys.h; this module moves it between the file and `door_info`.
//
// The write replaces the file whole (file_replace): a temporary file of its own in the directory
// of the file's real target, renamed over it, so a crash in the middle never leaves PCBoard a
// truncated file; a PCBOARD.SYS that is a symbolic link stays one, and the file keeps its mode
// and owner. Where the directory is not writable the record is rewritten in place. Only the file
// read at start-up is written: when the name leads to another file by then (a link or a file
// put there since), nothing is written and the caller log says why.
#pragma once

#include <string_view>

namespace vorla {

inline constexpr int pcbsys_read_code = 9990;   // open_failed code for reading
inline constexpr int pcbsys_write_code = 112;   // open_failed code for writing back
inline constexpr std::string_view not_logged_in_text =
    "Not Logged In or Invalid User Number in PCBOARD.SYS! U=$6W$";

// Reads the record and up to 1000 bytes after it into `door_info`, ends the program when no
// caller is logged in (deleting $DOOR.BAT first in modes '-', 'N' and 'R'), and derives the
// session values. A read that fails after the DOS layer's retries ends the program with READ
// FAILURE: the record is never taken from a file it could not read.
void read_pcbsys();

// Writes the record (with the user's last conference in a 143-byte file) and its extra bytes.
void write_pcbsys();

// The caller-log entry of a drop file not written back because its name now leads to a file
// other than the one read at start-up.
void log_not_written_back(std::string_view label);

// Blanks the caller's part of the record (bytes 9 to 127), then writes it.
void write_pcbsys_offline();

}  // namespace vorla
