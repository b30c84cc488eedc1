// SPDX-License-Identifier: MIT
#include "framework/conversation/timelimit.h"

#include "framework/base/shared.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/base/config.h"
#include "framework/base/pcbsys.h"
#include "framework/base/session.h"
#include "framework/base/util.h"

namespace vorla {
namespace {

struct timelimit_state {
  bool reduction_notice = true;  // the reduction message has not been shown yet
  bool checking_exceeded = false;
  bool adding_credit = false;
};
timelimit_state limits;

pcbsys_record& record() { return door_info.pcbsys; }

bool limits_enforced() { return session.mode_letter == '-' || session.mode_letter == 'N'; }

// The minute of the day, taken as the next day's when it lies before the log-on minute.
int on_session_day(int minute) {
  const int login = record().get(pcbsys_field::login_minute);
  return minute < login ? minute + minutes_per_day : minute;
}

// The event's minute of the day from its HH:MM text.
int event_minute() {
  const std::string& t = pcbdat.event_time;
  const std::string_view text = t;
  const int hours = int_value(text.substr(0, 2));
  const int minutes = text.size() > 3 ? int_value(text.substr(3, 2)) : 0;
  return hours * 60 + minutes;
}

}  // namespace

void timelimit_reset() { limits = timelimit_state{}; }

namespace {

// The minutes left when it is `minute` of the day, stored in the record as well.
int time_left_at(int minute) {
  pcbsys_record& r = record();
  const int left = r.get(pcbsys_field::time_allowed) -
                   (on_session_day(minute) - r.get(pcbsys_field::login_minute)) +
                   r.get(pcbsys_field::conf_minutes) + r.get(pcbsys_field::credit_minutes) +
                   r.get(pcbsys_field::time_offset);
  r.set(pcbsys_field::minutes_left, left);
  return left;
}

}  // namespace

int minutes_since_logon() {
  return on_session_day(minutes_of_day()) - record().get(pcbsys_field::login_minute);
}

int time_left() { return time_left_at(minutes_of_day()); }

int minutes_to_event() {
  if (!pcbdat.event_active) return no_event_minutes;
  const int event = on_session_day(event_minute());
  const int now = on_session_day(minutes_of_day());
  return event - (now + pcbdat.event_margin);
}

bool check_event_time(bool limit_test) {
  if (!pcbdat.event_active) return false;
  if (!pcbdat.event_keep_limit && time_left() > minutes_to_event()) {
    if (limits.reduction_notice) {
      // $TIME$ still shows the time left before the cut: time_left has just stored it.
      macros.num5 = static_cast<std::uint16_t>(minutes_to_event());
      pdispln(reduction_text);
      limits.reduction_notice = false;
    }
    const int conf = record().get(pcbsys_field::conf_minutes);
    record().set(pcbsys_field::conf_minutes,
                 conf + minutes_to_event() - record().get(pcbsys_field::minutes_left));
  }
  if (limit_test) return time_left() >= minutes_to_event();
  return minutes_to_event() + pcbdat.event_margin < 1;
}

void check_time_exceeded() {
  if (limits.checking_exceeded) return;
  if (!limits_enforced() || in_chat() || session.session_ending) return;
  limits.checking_exceeded = true;
  // Looked at before every line a listing shows: the minute is read the cheap way.
  if (time_left_at(minutes_of_day_coarse()) <= 0) {
    session.session_ending = true;
    new_line();
    make_log_entry("Time Limit Exceeded!", true);
  }
  limits.checking_exceeded = false;
}

void show_time_left(bool with_used) {
  // @TIMELEFT@ shows the stored minutes_left: bring it up to date first, since outside modes
  // '-' and 'N' nothing else recomputes it during a session.
  time_left();
  pdisp(with_used ? time_used_text : time_left_text);
}

void show_time_used() { show_time_left(true); }

void add_credit_seconds(std::int32_t seconds) {
  if (limits.adding_credit) return;
  limits.adding_credit = true;
  const std::int32_t minutes = seconds / 60;  // towards zero
  pcbsys_record& r = record();
  r.set(pcbsys_field::credit_minutes, r.get(pcbsys_field::credit_minutes) + minutes);
  if (minutes > 0) check_event_time(true);
  limits.adding_credit = false;
}

}  // namespace vorla
