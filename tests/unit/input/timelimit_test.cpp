// SPDX-License-Identifier: MIT
// The allowance in minutes of the wall clock: midnight, the event cut and its notice, credits,
// the end of the time, and the two caller warnings (input errors, coming disconnect).
#include "framework/conversation/timelimit.h"

#include <string>

#include "tests/unit/input/input_fixture.h"

namespace vorla {
namespace {

using test::InputTest;
using test::on_idle;
using test::sent_pieces;

// Sets a test clock and the logon fields of the door record, then compares time_left() and the
// calls around it with minutes worked out by hand. at() fixes the time, the logon and the
// allowance, and event() adds a scheduled event. check_event_time(true) makes the cut that a later
// time_left() shows, so the order of those two calls matters. Tests that skip at() rely on the
// fixture's starting state, a logon at 10:00 with 60 minutes. What the caller would see gathers in
// sent(), where count_sent() finds notices shown twice.
class TimeLimit : public InputTest {
 protected:
  // The clock at hh:mm and a caller who logged on at login_hh:login_mm with `allowed` minutes.
  static void at(int hh, int mm, int login_hh, int login_mm, int allowed) {
    // The date is fixed here, so a test that passes midnight has to set the clock again with the
    // next day.
    host_clock_use_test({2024, 3, 5, hh, mm, 0, 0});
    // Minutes since midnight: a logon at 23:50 is stored as 1430.
    door_info.pcbsys.set(pcbsys_field::login_minute, login_hh * 60 + login_mm);
    door_info.pcbsys.set(pcbsys_field::time_allowed, allowed);
  }
  static void event(const char* time, int margin, bool keep_limit = false) {
    pcbdat.event_active = true;
    pcbdat.event_time = time;
    pcbdat.event_margin = margin;
    pcbdat.event_keep_limit = keep_limit;
  }
  static int field(pcbsys_field::int16 f) { return door_info.pcbsys.get(f); }
};

TEST_F(TimeLimit, MinutesAcrossMidnight) {
  host_clock_use_test({2024, 3, 5, 23, 50, 0, 0});
  at(23, 50, 23, 50, 30);
  EXPECT_EQ(time_left(), 30);
  // Ten minutes past midnight against a logon at minute 1430: 10 - 1430 + 1440 gives 20 minutes
  // used, and 30 - 20 leaves 10.
  host_clock_use_test({2024, 3, 6, 0, 10, 0, 0});
  EXPECT_EQ(minutes_since_logon(), 20);
  EXPECT_EQ(time_left(), 10);
  EXPECT_EQ(field(pcbsys_field::minutes_left), 10);
}

TEST_F(TimeLimit, EveryAdditionCounts) {
  at(10, 15, 10, 0, 60);
  // The offset is added with its own sign, so -5 takes five minutes away and the sum comes to 50.
  door_info.pcbsys.set(pcbsys_field::time_offset, -5);
  door_info.pcbsys.set(pcbsys_field::conf_minutes, 3);
  door_info.pcbsys.set(pcbsys_field::credit_minutes, 7);
  EXPECT_EQ(time_left(), 60 - 15 - 5 + 3 + 7);
}

TEST_F(TimeLimit, EventCutsTheAllowanceAndSaysSoOnce) {
  at(1, 0, 1, 0, 90);
  event("02:00", 5);
  EXPECT_EQ(minutes_to_event(), 55);
  EXPECT_TRUE(check_event_time(true));
  EXPECT_EQ(time_left(), 55);
  // The notice names the allowance before the cut, 90, beside the minutes to the event with the
  // margin already taken off.
  EXPECT_EQ(sent(),
            "Time limit reduced from (90) because an event is scheduled in 55 minutes.\r\n");
  // More time later is cut again, without a second notice.
  door_info.pcbsys.set(pcbsys_field::credit_minutes, 10);
  EXPECT_TRUE(check_event_time(true));
  EXPECT_EQ(time_left(), 55);
  EXPECT_EQ(count_sent("Time limit reduced"), 1);
  EXPECT_FALSE(check_event_time(false));  // the event has not come yet
}

TEST_F(TimeLimit, EventCases) {
  struct event_case {
    const char* name;
    int hh, mm, login_hh, login_mm, allowed;
    const char* event_time;
    int margin;
    bool keep_limit;
    int to_event, left_after;
    bool limiting, due;
  };
  // From 23:00 to 01:00 is 120 minutes across midnight, less the margin of 10 is 110. At 02:01 the
  // event is one minute past, so -1 - 5 gives -6 instead of a wrap to the next day. Exactly 0
  // limits the time but is not yet due; only the row below zero is. With the limit kept the check
  // still returns true, yet all 90 minutes remain.
  const event_case cases[] = {
      {"event far away", 10, 0, 10, 0, 60, "18:00", 5, false, 475, 60, false, false},
      {"event on the next day", 23, 0, 23, 0, 120, "01:00", 10, false, 110, 110, true, false},
      {"limit kept", 1, 0, 1, 0, 90, "02:00", 5, true, 55, 90, true, false},
      {"event time come", 1, 55, 1, 0, 90, "02:00", 5, false, 0, 0, true, false},
      {"event passed", 2, 1, 1, 0, 90, "02:00", 5, false, -6, -6, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a fresh state, or the cut and the notice of the row before would carry
    // over.
    reset_all();
    SetUp();
    at(c.hh, c.mm, c.login_hh, c.login_mm, c.allowed);
    event(c.event_time, c.margin, c.keep_limit);
    EXPECT_EQ(minutes_to_event(), c.to_event);
    EXPECT_EQ(check_event_time(true), c.limiting);
    EXPECT_EQ(time_left(), c.left_after);
    EXPECT_EQ(check_event_time(false), c.due);
  }
}

TEST_F(TimeLimit, NoEvent) {
  EXPECT_EQ(minutes_to_event(), no_event_minutes);
  EXPECT_FALSE(check_event_time(true));
  EXPECT_EQ(time_left(), 60);
  EXPECT_EQ(sent(), "");
}

TEST_F(TimeLimit, CreditsInWholeMinutes) {
  at(1, 0, 1, 0, 50);
  event("02:00", 5);
  add_credit_seconds(59);
  EXPECT_EQ(field(pcbsys_field::credit_minutes), 0);
  add_credit_seconds(-300);
  EXPECT_EQ(field(pcbsys_field::credit_minutes), -5);
  // Part minutes are dropped towards zero, so -119 seconds costs one minute, not two. Nor are they
  // saved up: the 59 seconds above did nothing to soften the loss of 300, which cost its full five
  // minutes.
  add_credit_seconds(-119);
  EXPECT_EQ(field(pcbsys_field::credit_minutes), -6);
  EXPECT_EQ(field(pcbsys_field::conf_minutes), 0);  // no event check for a loss
  add_credit_seconds(600);                          // 54 left would pass the event at 55: no
  EXPECT_EQ(time_left(), 54);
  add_credit_seconds(300);  // 59 left: cut to the 55 before the event
  EXPECT_EQ(time_left(), 55);
  EXPECT_EQ(count_sent("Time limit reduced from (59)"), 1);
}

TEST_F(TimeLimit, TimeExceededEndsTheSessionInModesDashAndN) {
  struct exceeded_case {
    char mode;
    bool chatting;
    bool ends;
  };
  const exceeded_case cases[] = {
      {'-', false, true}, {'N', false, true}, {'R', false, false}, {'K', false, false},
      {'-', true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.mode) + (c.chatting ? " in chat" : ""));
    reset_all();
    SetUp();
    // All 60 minutes are used, so none left already counts as exceeded.
    at(11, 0, 10, 0, 60);
    session.mode_letter = c.mode;
    chat.in_chat = c.chatting;
    check_time_exceeded();
    EXPECT_EQ(session.session_ending, c.ends);
    EXPECT_EQ(count_sent("Time Limit Exceeded!"), c.ends ? 1 : 0);
    // A second check must not send the message again.
    check_time_exceeded();
    EXPECT_EQ(count_sent("Time Limit Exceeded!"), c.ends ? 1 : 0);
  }
}

TEST_F(TimeLimit, TimeLimitEndsAKeyWait) {
  at(10, 59, 10, 0, 60);
  const std::int64_t before = host_monotonic_ms();
  EXPECT_EQ(get_key(), key_session_ending);
  // One minute is left at 10:59, so the wait with no key lasts 60 seconds. The division drops
  // milliseconds, which lets the wait overrun by less than a second.
  EXPECT_EQ((host_monotonic_ms() - before) / 1000, 60);
  EXPECT_EQ(count_sent("Time Limit Exceeded!"), 1);
}

TEST_F(TimeLimit, TimeShownInPromptColours) {
  at(10, 20, 10, 0, 60);
  show_time_used();
  show_time_left(false);
  EXPECT_EQ(sent(), "(20 used, 40 left) (40 left) ");
}

// ---- caller warnings ----

TEST_F(TimeLimit, InputErrorsEndTheSessionAtTheLimit) {
  for (int i = 1; i < 20; ++i) count_input_error(20);
  EXPECT_FALSE(session.session_ending);
  // A limit of 0 clears the count; without it the next nineteen errors would pass 20 and end the
  // session early.
  count_input_error(0);
  for (int i = 1; i < 20; ++i) count_input_error(20);
  EXPECT_FALSE(session.session_ending);
  EXPECT_EQ(sent(), "");
  count_input_error(20);
  EXPECT_TRUE(session.session_ending);
  EXPECT_EQ(sent(), "\r\nExcessive Input Errors!\r\n");
}

TEST_F(TimeLimit, DisconnectWarningFromFourMinutesDown) {
  struct warning_case {
    int minute;       // of the clock after 10:00 (an hour allowed)
    const char* text;  // what is shown, empty for nothing
  };
  // The rows run in order without a reset, since a repeat is recognised by the value shown before
  // it. Six minutes left is too early for a warning, and at 11:01 the -1 left is shown as 0.
  const warning_case steps[] = {
      {54, ""},
      {56, "Warning: Automatic disconnect in (4) minutes! "},
      {56, ""},  // the same value again
      {59, "Warning: Automatic disconnect in (1) minute! "},
      {59, ""},
      {61, "Warning: Automatic disconnect in (0) minutes! "},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.minute);
    sent_pieces.clear();
    output.current_line.clear();
    // Known values for the line count and the waiting key show whether a warning aborted the
    // listing and threw away type-ahead.
    output.line_count = 5;
    output.type_ahead = "k";
    host_clock_use_test({2024, 3, 5, 10 + s.minute / 60, s.minute % 60, 0, 0});
    disconnect_warning();
    const std::string text = s.text;
    if (text.empty()) {
      EXPECT_EQ(sent(), "");
      EXPECT_EQ(output.line_count, 5);
    } else {
      EXPECT_EQ(sent(), "\r\r" + text + "\r\n\a");
      EXPECT_EQ(output.line_count, line_aborted);
      EXPECT_TRUE(output.type_ahead.empty());
    }
  }
}

TEST_F(TimeLimit, DisconnectWarningOnlyInModeDash) {
  // Three minutes are left at 10:57, which would bring a warning in mode '-'.
  session.mode_letter = 'N';
  host_clock_use_test({2024, 3, 5, 10, 57, 0, 0});
  disconnect_warning();
  EXPECT_EQ(sent(), "");
}

TEST_F(TimeLimit, LineInputWarnsBeforeItsKeys) {
  host_clock_use_test({2024, 3, 5, 10, 57, 0, 0});
  disp("Command? ");
  type_slowly("Q\r");
  std::string answer;
  get_line(answer, 10);
  EXPECT_EQ(answer, "Q");
  EXPECT_EQ(count_sent("Warning: Automatic disconnect in (3) minutes! "), 1);
  // The warning ends with its bell, then the prompt is drawn again at the start of the line, so
  // the typed Q still stands behind its question.
  EXPECT_NE(sent().find("\a\rCommand? Q"), std::string::npos) << sent();
}

}  // namespace
}  // namespace vorla
