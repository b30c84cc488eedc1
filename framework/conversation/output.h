// SPDX-License-Identifier: MIT
// The output pipeline: every character shown to the caller and the sysop leaves through
// put_text, which sends it to the serial port, the debug capture file, the printer and the local
// console, keeps the screen line being built, and takes at most one local key per call into the
// type-ahead buffer. Around it sit the display operations (disp, displn, pdisp, pdispln,
// new_line, bell, spaces, line erasing) and make_log_entry.
//
// State: one record (`output_state`, declared in framework/base/shared.h for the layers below),
// reset by output_reset. `line_count` carries the More-prompt counter and the states below; the
// serial driver's flush sets it to line_flush_pending at any time, so it is only ever read and
// written whole.
#pragma once

#include "framework/base/shared.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorla {


inline constexpr std::size_t display_limit = 240;      // characters shown per display operation
inline constexpr int transmit_hold_bytes = 2400;       // new_line waits while more are queued


// Back to the values a process starts with: counter 0, line and type-ahead empty, echo off, the
// real keyboard and port in use.
void output_reset();

// What the pipeline reaches outside itself: the local keyboard it polls, the caller's port and
// the local console's output stream. A field left empty means the real one (console keyboard,
// serial driver, console_write); tests and benchmarks put counting or recording ones in place.
struct output_devices {
  bool (*key_pressed)() = nullptr;          // a local key is waiting
  std::uint8_t (*read_key)() = nullptr;     // the next local key
  void (*send)(std::string_view) = nullptr; // text to the caller
  void (*wait_backlog)(int limit) = nullptr;  // hold while more than `limit` bytes are queued
  void (*console)(std::string_view) = nullptr;  // text to the local console
};

// Puts the devices in place (empty fields: the real ones) until the next output_reset.
void output_use_devices(const output_devices& devices);

// Sends up to 240 characters to the caller, capture file, printer and local console, after
// showing a pending "^K" and taking one waiting local key.
void put_text(std::string_view text);
// put_text of one character.
void put_char(char c);
// Waits for the transmit backlog, checks the carrier, sends CR and LF, and counts the line.
void new_line();

// What a send hold runs while the caller takes no output (`stalled_ms` so far): one local key
// is taken as put_text takes it (the sysop's keys act), the time limit is checked, and a queue
// that stood still as long as the keyboard time-out ends the session as the time-out does.
void output_send_held(std::int64_t stalled_ms);
// put_text of raw text (no macros).
void disp(std::string_view text);
// disp, then new_line.
void displn(std::string_view text);
// Expands macros in a copy of the text and sends the result.
void pdisp(std::string_view text);
// pdisp, then new_line.
void pdispln(std::string_view text);
// Text from outside the sysop's own files (an imported record, a caller's name or what a caller
// typed) shown exactly as it stands behind `colour`, the door's own macro text (a colour name,
// or empty): no macro or @X code of `text` is expanded, and each control byte shows as '?'. The
// whole is cut as pdisp cuts `colour` + `text`, so a literal line takes the room an expanded
// one would.
void pdisp_literal(std::string_view colour, std::string_view text);
// pdisp_literal, then new_line.
void pdispln_literal(std::string_view colour, std::string_view text);
// Sends a bell (code 7).
void bell();
// Sends `count` blanks; 0 sends nothing.
void put_spaces(int count);
// Sends one blank.
void put_space();
// Erases the screen line being built, plus `extra` columns, then sends the default colour.
void clear_line(int extra);
// Sends ESC [ K.
void clear_eol();
// Shows the text in white when `show` is set, and writes it to the caller log behind six blanks.
void make_log_entry(std::string_view text, bool show);

}  // namespace vorla
