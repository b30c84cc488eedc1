/*
 * Turns one scan code from the local keyboard into a change of session state: a flipped flag in
 * the pcbsys record, time added or taken, the capture file opened or closed, or macro text left as
 * type-ahead. read_function_key fetches the code and process_function_key acts on it, then hands
 * draw_status_line the mode that belongs to the key. The results stay in the shared records
 * door_info, output and sysop_keys.
 */
#include "framework/console/sysop_keys.h"

#include "framework/display/output.h"
#include "framework/files/errors.h"
#include "framework/input/timelimit.h"
#include "framework/pcboard/config.h"
#include "framework/pcboard/doorfiles.h"
#include "framework/support/console.h"
#include "framework/support/heapstr.h"

namespace vorla {

sysop_keys_state sysop_keys;

namespace {

constexpr std::int32_t credit_step_seconds = 300;   // Up and Down arrows: five minutes
constexpr std::int32_t small_step_seconds = 60;     // Down arrow with under five minutes left
constexpr std::int16_t small_step_below = 5;

void toggle_printer_echo() {
  output.printer_echo = !output.printer_echo;
  // Switching the echo off again ends here, so the graphics mode cleared below does not come back
  // with it.
  if (!output.printer_echo) return;
  // Colour sequences would reach the paper: none are sent from now on.
  door_info.values.graphics = false;
  door_info.pcbsys.set(pcbsys_field::graphics_mode, 'N');
}

void toggle_capture() {
  if (capture_open()) {
    close_capture();
  } else {
    open_capture();
  }
}

void take_minutes_away() {
  // With 5 minutes left one press takes 300 seconds; with 4 left it takes 60.
  const std::int16_t left = door_info.pcbsys.get(pcbsys_field::minutes_left);
  add_credit_seconds(left >= small_step_below ? -credit_step_seconds : -small_step_seconds);
}

void macro_key(int number) {
  std::string keys(heap_text(pcbdat.fkey_macros[static_cast<std::size_t>(number - 1)]));
  keys.push_back('\r');
  // The cut comes after the carriage return is added, so a macro of 128 characters or more arrives
  // without it.
  if (keys.size() > sysop_macro_limit) keys.resize(sysop_macro_limit);
  output.type_ahead = keys;
}

int status_mode_for(std::uint8_t scan_code) {
  switch (scan_code) {
    case scan::pg_up: return 2;
    case scan::pg_dn: return 3;
    case scan::home: return 1;
    default: return 0;
  }
}

}  // namespace

void sysop_keys_reset() { sysop_keys = sysop_keys_state{}; }

void read_function_key() {
  const std::uint8_t code = sysop_keys.read_key ? sysop_keys.read_key() : read_local_key();
  process_function_key(code);
}

void process_function_key(std::uint8_t scan_code) {
  count_input_error(0);
  switch (scan_code) {
    case scan::f3: toggle_switch(pcbsys_field::printer); break;
    case scan::f4: toggle_switch(pcbsys_field::page_bell); break;
    case scan::f7: toggle_switch(pcbsys_field::alarm); break;
    case scan::f9: toggle_switch(pcbsys_field::display); break;
    case scan::up: add_credit_seconds(credit_step_seconds); break;
    case scan::down: take_minutes_away(); break;
    case scan::alt_f: toggle_capture(); break;
    // Alt-N and Alt-X share one field: Alt-X while it holds 'N' makes it 'X', and a second Alt-X
    // makes it blank.
    case scan::alt_n: toggle_flag(pcbsys_field::sysop_flag, 'N'); break;
    case scan::alt_p: toggle_printer_echo(); break;
    case scan::alt_x: toggle_flag(pcbsys_field::sysop_flag, 'X'); break;
    default:
      if (scan_code >= scan::shift_f1 && scan_code <= scan::shift_f10)
        macro_key(scan_code - scan::shift_f1 + 1);
      break;
  }
  draw_status_line(status_mode_for(scan_code));
}

void draw_status_line(int mode) { sysop_keys.status_mode = mode; }

void toggle_switch(pcbsys_field::flag f) {
  door_info.pcbsys.set(f, !door_info.pcbsys.get(f));
}

void toggle_flag(pcbsys_field::chr f, char letter) {
  door_info.pcbsys.set(f, door_info.pcbsys.get(f) == letter ? ' ' : letter);
}

}  // namespace vorla
