// SPDX-License-Identifier: MIT
#include "framework/lifecycle/shutdown.h"

#include "framework/sysop/sysop_keys.h"
#include "framework/conversation/dispfile.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/base/dosfile.h"
#include "framework/conversation/keys.h"
#include "framework/conversation/line.h"
#include "framework/conversation/timelimit.h"
#include "framework/base/config.h"
#include "framework/conversation/doorfiles.h"
#include "framework/base/pcbsys.h"
#include "framework/policy/pcbsys_file.h"
#include "framework/policy/dropfile_file.h"
#include "framework/base/user.h"
#include "framework/policy/user_file.h"
#include "framework/serial/serial.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "framework/policy/filecopy.h"
#include "framework/base/heapstr.h"
#include "framework/base/util.h"
#include "host/exit.h"

namespace vorla {
namespace {

// The day's minutes, last date and last time on, as a logoff brings them up to date.
void update_user_times(int today_minutes) {
  user_record& rec = user.user_rec;
  const std::string today = today_yymmdd();
  if (rec.get(user_field::last_date_on) != today) {
    rec.set(user_field::last_date_on, today);
    rec.set(user_field::minutes_today, 0);
  }
  // The drop file's text: a control byte in it is shown, never carried into the record.
  rec.set(user_field::last_time_on, visible_text(door_info.pcbsys.get(pcbsys_field::login_time)));
  rec.set(user_field::minutes_today,
          rec.get(user_field::minutes_today) + today_minutes -
              door_info.pcbsys.get(pcbsys_field::credit_minutes));
}

// The scheduled event has come: PCBoard runs it from EVENT.BAT once the door has ended. A move
// that fails reports itself; the hand-off counts as done either way, so the modem still goes
// off hook.
void hand_off_event() {
  make_log_entry(event_ran_text, false);
  log_line(log_separator);
  move_file(path_join(session.system_dir, "EVENT.SYS"), path_join(session.system_dir, "EVENT.BAT"));
  session.event_handed_off = true;
}

}  // namespace

int session_minutes(int login_minute, int now, int& today) {
  int start = login_minute;
  int minutes = now - start + 1;
  if (now < start) {  // the call went past midnight
    minutes += minutes_per_day;
    start = 0;
  }
  today = now - start + 1;
  return minutes;
}

std::string off_line_text() {
  std::string line(off_line_start);
  if (pcbdat.network) line += off_line_node;
  line += off_line_name;
  line += session.mode_letter == 'G' ? off_automatically : off_abnormally;
  return line;
}

void log_minutes_and_off(int minutes) {
  new_line();
  macros.num5 = static_cast<std::uint16_t>(minutes);
  make_log_entry(minutes_used_text, true);
  new_line();
  default_color();
  commands.cmd_word = off_line_text();
  log_line(commands.cmd_word);
  log_line(log_separator);
}

void logoff_accounting() {
  const bool quick = !commands.cmdline.empty() && commands.cmdline[0] == 'Q';
  int today_minutes = 0;
  const int minutes = session_minutes(door_info.pcbsys.get(pcbsys_field::login_minute),
                                      minutes_of_day(), today_minutes);
  update_user_times(today_minutes);
  output.line_count = line_closing;
  if (!quick) display_file(heap_text(pcbdat.logoff_file), display_closing);
  log_minutes_and_off(minutes);
  if (check_event_time(false)) hand_off_event();

  pcbsys_record& rec = door_info.pcbsys;
  if (rec.get(pcbsys_field::sysop_flag) == 'X') {
    const int handle = file_create(session.system_dir + std::string(end_pcb_name));
    if (handle != -1) file_close(handle);
  }
  if (pcbdat.exit_after_caller && rec.get(pcbsys_field::sysop_flag) == ' ')
    rec.set(pcbsys_field::sysop_flag, 'X');
  session.logoff_recorded = true;
}

void door_exit() {
  if (!session.local_mode && session.session_ending) {
    logoff_accounting();
    hang_up();
    if (session.event_handed_off || pcbdat.offhook_at_exit) go_off_hook();
  }
  save_user();
  if (session.local_mode) {
    remove_status_line();
  } else if (text_drop_file()) {
    write_drop_file_back();
  } else if (session.session_ending) {
    write_pcbsys_offline();
  } else {
    write_pcbsys();
  }
  com_close();
  close_capture();
  host_exit(0);
}

}  // namespace vorla
