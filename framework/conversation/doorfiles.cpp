// SPDX-License-Identifier: MIT
#include "framework/conversation/doorfiles.h"

#include <string>

#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/base/exits.h"
#include "framework/base/config.h"
#include "framework/base/pcbsys.h"
#include "framework/base/user.h"
#include "framework/base/heapstr.h"
#include "framework/base/util.h"
#include "host/printer.h"
#include "host/settings.h"

namespace vorla {

// Builds the names passed to external programs and sends text to the caller log, the printer and a
// capture file. log_line expands macros and hands over to log_line_as_is, which prints through
// print_line before it touches the log. The log is opened per entry, while the capture file stays
// open between calls, so its handle and flag live in door_files. open_capture uses the name
// set_door_names stored, so that call comes first.
door_files_state door_files;

namespace {

void cut(std::string& s, std::size_t n) {
  if (s.size() > n) s.resize(n);
}

void write_trace_to_capture(std::string_view line) {
  text_write_line(door_files.capture_file, line);
  if (door_files.capture_file.io_error != 0) runtime_error_exit(door_files.capture_file.io_error);
}

}  // namespace

void door_files_reset() {
  close_capture();
  door_files = door_files_state{};
}

void set_door_names() {
  std::string n = std::to_string(user.user_rec.get(user_field::file_number));
  n += pcbdat.archive_suffix;
  upper_case(n);
  door_files.scratch_name = n;
  door_files.mail_name = n;
  door_files.result_path = "\\" + std::string(result_file_name);
  std::string capture = host_getenv("CAPFILE").value_or("");
  capture = std::string(dos_limited(capture, capture_name_limit));
  if (capture.empty()) {
    capture = "DEBUG";
    // Only a network setup puts the node into the name: node 3 gives DEBUG3.OUT, otherwise it is
    // DEBUG.OUT.
    if (pcbdat.network) capture += heap_text(pcbdat.node_number);
    capture += ".OUT";
  }
  cut(capture, capture_name_limit);
  door_files.capture_name = capture;
}

void log_line(std::string_view text) {
  std::string entry(text.substr(0, macro_line_limit));
  expand_macros(entry);
  log_line_as_is(entry);
}

void log_line_as_is(std::string_view text) {
  // Names and answers from outside reach the entry through the macros: a control byte among
  // them could end the line early and forge another entry, or drive the printer.
  const std::string entry = visible_text(text.substr(0, macro_line_limit));
  if (door_info.pcbsys.get(pcbsys_field::printer)) print_line(entry + "\r\n");
  const std::string_view log_name = heap_text(pcbdat.caller_log);
  if (log_name.empty()) return;
  text_file log;
  text_assign(log, log_name);
  if (text_append_entry(log) != text_ok) return;  // a full disk leaves no part of the entry
  // A 70-character entry loses its last 8 characters and a 10-character one gains 52 blanks, which
  // keeps records equally long; the printer was given the entry before this cut.
  std::string record = entry.substr(0, log_entry_width);
  record.resize(log_entry_width, ' ');
  text_write_line(log, record);
  const int error = text_close(log);
  if (error != 0) runtime_error_exit(error);
}

// A failed write clears both printer switches, so log_line_as_is stops calling here; port 0
// returns early and leaves them alone.
void print_line(std::string_view text) {
  if (pcbdat.printer_port == 0) return;
  text = text.substr(0, print_line_limit);
  if (host_printer_write(pcbdat.printer_port, text)) return;
  door_info.pcbsys.set(pcbsys_field::printer, false);
  output.printer_echo = false;
}

void open_capture() {
  if (door_files.capture_open) return;
  text_assign(door_files.capture_file, door_files.capture_name);
  if (text_append(door_files.capture_file) != text_ok) return;
  // Set only after the append succeeded, so a failed open leaves tracing untouched and
  // close_capture has nothing to undo.
  door_files.capture_open = true;
  set_trace_on(true);
  set_trace_sink(write_trace_to_capture);
}

void close_capture() {
  if (!door_files.capture_open) return;
  door_files.capture_open = false;
  // Detached before the file is closed, so no trace can reach a closed file.
  set_trace_sink({});
  set_trace_on(false);
  text_close(door_files.capture_file);
}

bool capture_open() { return door_files.capture_open; }

void capture_write(std::string_view text) {
  if (!door_files.capture_open) return;
  text_write(door_files.capture_file, text);
  if (door_files.capture_file.io_error != 0) runtime_error_exit(door_files.capture_file.io_error);
}

}  // namespace vorla
