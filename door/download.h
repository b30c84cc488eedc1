// SPDX-License-Identifier: MIT
// The D command: the search dialogue of S, then the matching records written under a small
// header and the list's headings to the result file VORLA.DWN in the door's directory, the
// sysop's protocols from PROT.DAT, and the transfer batch file for the chosen protocol (its key
// followed by "SEND.BAT") run through the command interpreter named by COMSPEC, with the
// caller's line as its standard input and output.
//
// Nodes that share the door's directory share VORLA.DWN, so a download holds the file's advisory
// lock from before it is rewritten until its transfer has ended: another node's download waits
// for it instead of replacing the file under a transfer that is still sending it.
//
// A list whose definition names its address field (catalogue.h) is also written, in the same
// pass, as a dialing directory in syncterm.lst form, VORLADIR.LST beside VORLA.DWN and under the
// same lock. The caller is asked whether to have it as well; the transfer batch file then gets
// the names of the files to send as its arguments (VORLA.DWN VORLADIR.LST). For any other list
// nothing of this happens: no file, no question, and the batch file gets no arguments.
//
// State: none beyond one command; the lock is released on every way out of it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "door/search.h"

namespace vorla {

inline constexpr std::string_view download_file_name = "VORLA.DWN";
inline constexpr std::string_view protocol_file_name = "PROT.DAT";
inline constexpr std::string_view batch_file_suffix = "SEND.BAT";
inline constexpr std::string_view working_text = "$WHITE$Working, Please Wait...";
inline constexpr std::string_view download_cancelled_text = "Download cancelled.";
inline constexpr std::string_view no_protocol_text = "No protocol chosen.";
// The protocol question's own limit: the result file's lock is held while it waits.
inline constexpr int protocol_answer_seconds = 120;
inline constexpr std::string_view protocol_question_text =
    "$WHITE$Which protocol do you wish to download with (\x1b[1C)\x1b[2D";
inline constexpr std::string_view downloaded_text = "Downloaded BBS Listing";
inline constexpr std::string_view searching_for_text = "Searching For: ";
inline constexpr std::size_t result_text_column = 38;  // where the header's texts begin
inline constexpr std::size_t result_header_lines = 7;
inline constexpr std::string_view dial_file_name = "VORLADIR.LST";
inline constexpr std::string_view dial_question_text =
    "$WHITE$Also send a dialing directory for your terminal? (Y)es, (N)o, (Enter)=Yes? ";
inline constexpr int result_lock_retry_ms = 20;  // between looks at a lock another node holds

// The result file's header: logo rows, the two texts beside them, the mark, an empty line.
std::array<std::string, result_header_lines> result_header(std::string_view typed);

// The advisory lock on VORLA.DWN, held through its own descriptor of the file; released when the
// record is destroyed.
struct result_lock {
  int fd = -1;
  bool cancelled = false;  // the caller gave up waiting for another node's lock
  result_lock() = default;
  result_lock(const result_lock&) = delete;
  result_lock& operator=(const result_lock&) = delete;
  ~result_lock();
  // Gives the lock back.
  void release();
};

// Takes the lock (waiting while another node holds it, showing the working text once then),
// rewrites VORLA.DWN with the header, the headings and every matching record (and, for a
// dialable list, VORLADIR.LST with every matching board), and keeps the lock in `lock`. False, with nothing written, when the session ended during the wait.
bool build_result_file(const search_request& r, result_lock& lock);

// The protocol menu from PROT.DAT; returns the keys that can be chosen (those of one character).
std::string show_protocols();

// The host path of a transfer batch file: `name` in the door's directory, else in a directory of
// PATH, matched without regard to case; empty when there is none.
std::string find_batch_file(std::string_view name);

// The argument vector that runs batch file `name` through the interpreter `comspec`, with the
// names of the files it is to send when there are any.
std::vector<std::string> transfer_command(std::string_view comspec, std::string_view name,
                                          const std::vector<std::string>& files = {});

// The D command.
void search_download();

}  // namespace vorla
