// SPDX-License-Identifier: MIT
#include "framework/conversation/more.h"

#include "framework/conversation/dispfile.h"
#include "tests/unit/display/display_fixture.h"

namespace vorla::display_test {
namespace {

// A caller at the local console with an hour allowed from 14:00 (the clock reads 14:07) and a
// page of 24 lines; keys come from the local keyboard. Should a test run out of keys, the
// one-minute keyboard time-out ends the session on the test clock instead of hanging.
class More : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    door_info.pcbsys.set(pcbsys_field::login_minute, 14 * 60);
    // At 14:07 seven of these 60 minutes are used, which gives the "53 left" that the time-left
    // test expects.
    door_info.pcbsys.set(pcbsys_field::time_allowed, 60);
    // This offset and the two minute counts below are zeroed so that nothing shifts the 53
    // minutes.
    door_info.pcbsys.set(pcbsys_field::time_offset, 0);
    door_info.pcbsys.set(pcbsys_field::conf_minutes, 0);
    door_info.pcbsys.set(pcbsys_field::credit_minutes, 0);
    user.user_rec.set(user_field::page_length, 24);
    pcbdat.key_timeout = 1;
  }

  // A full page waits: the next check_more asks.
  static void page_full() { output.line_count = 25; }

  // Counts a text in everything the console has shown since rec.shown was last cleared, so a test
  // that checks twice sees a running total.
  static int count(std::string_view needle) {
    int n = 0;
    for (std::size_t at = rec.shown.find(needle); at != std::string::npos;
         at = rec.shown.find(needle, at + 1))
      ++n;
    return n;
  }
};

// With 24 lines to a page, a count of 24 still passes and 25 asks. The Enter fed at the start is
// left alone by the first check and answers the prompt of the second, after which the count is
// back at the start of a page.
TEST_F(More, AsksOnlyOnceThePageIsFull) {
  console_feed_keys("\r");
  output.line_count = 24;
  EXPECT_FALSE(check_more());
  EXPECT_EQ(count("More:"), 0);
  output.line_count = 25;
  EXPECT_FALSE(check_more());
  EXPECT_EQ(count("More:"), 1);
  EXPECT_EQ(output.line_count, line_page_start);
}

// No keys are fed here, so a prompt shown by mistake would meet the keyboard time-out as well as
// fail the count at the end.
TEST_F(More, ShortPagesNonStopAndNoPagingNeverAsk) {
  for (int page : {0, 1, 5}) {
    user.user_rec.set(user_field::page_length, static_cast<std::uint8_t>(page));
    output.line_count = 500;
    EXPECT_FALSE(check_more()) << page;
  }
  // The page length goes back to 24 so that a short page can no longer be the reason for the
  // silence in the next two checks.
  user.user_rec.set(user_field::page_length, 24);
  output.line_count = line_non_stop + 500;
  EXPECT_FALSE(check_more());
  session.no_paging = true;
  // A count of 500 replaces the non-stop value, so no_paging alone has to hold the prompt back.
  output.line_count = 500;
  EXPECT_FALSE(check_more());
  EXPECT_EQ(count("More:"), 0);
}

// Each row runs one whole conversation. In "f q\ry\r" the first answer is thrown away together
// with its Q and the prompt returns; the Y then goes on, so the command line is still KEPT and two
// prompts were shown. A command typed as the answer is stored in capitals with its delimiters
// turned into blanks: "s;d y" becomes "S D Y".
TEST_F(More, AnswersDecideWhetherOutputStopsAndWhatComesNext) {
  struct answer_case {
    const char* name;
    const char* keys;        // what the caller types, prompts included
    bool stop;               // check_more's result
    std::int16_t line_count;  // afterwards
    const char* cmdline;      // the stacked commands afterwards
    int prompts;              // More prompts shown
  };
  constexpr answer_case cases[] = {
      {"enter goes on", "\r", false, 1, "KEPT", 1},
      {"Y goes on", "y\r", false, 1, "KEPT", 1},
      {"a word beginning with Y goes on", "yes please\r", false, 1, "KEPT", 1},
      {"N stops", "n\r", true, 1000, "KEPT", 1},
      {"NO stops", "no\r", true, 1000, "KEPT", 1},
      {"NS goes on non-stop", "ns\r", false, line_non_stop, "KEPT", 1},
      {"N Q leaves Q as the next command", "n q\r", true, 1000, "Q", 1},
      {"N;Q too", "n;q\r", true, 1000, "Q", 1},
      {"a command stops and becomes the command line", "q\r", true, 1000, "Q", 1},
      {"a stacked command line", "s;d y\r", true, 1000, "S D Y", 1},
      {"F drops the answer and asks again", "f q\ry\r", false, 1, "KEPT", 2},
      {"a word beginning with F", "fine\rn\r", true, 1000, "KEPT", 2},
      {"? shows the help and asks again", "?\rn\r", true, 1000, "KEPT", 2},
  };
  for (const answer_case& c : cases) {
    // The framework has already run SetUp before the first case and runs TearDown after the last,
    // so tearing down first keeps the two calls paired.
    TearDown();  // every case starts from a clean session
    SetUp();
    // KEPT shows whether an answer replaced the stacked commands; WORD below must survive every
    // answer, since asking may not disturb the word already being handled.
    commands.cmdline = "KEPT";
    commands.cmd_word = "WORD";
    console_feed_keys(c.keys);
    page_full();
    EXPECT_EQ(check_more(), c.stop) << c.name;
    EXPECT_EQ(output.line_count, c.line_count) << c.name;
    EXPECT_EQ(commands.cmdline, c.cmdline) << c.name;
    EXPECT_EQ(commands.cmd_word, "WORD") << c.name;
    EXPECT_EQ(count("More:"), c.prompts) << c.name;
    EXPECT_FALSE(session.session_ending) << c.name;
  }
}

TEST_F(More, QuestionMarkShowsTheMoreHelpFile) {
  {
    // The inner block closes the file, and so writes it out, before check_more has to read it. Its
    // first part is the general text; the part headed :NO belongs to a topic that is not asked
    // for, so its text must stay hidden.
    std::ofstream f("DUNMORE", std::ios::binary);
    f << "Answer Y, N or NS.\r\n~\r\n:NO\r\nNo stops.\r\n~\r\n";
  }
  console_feed_keys("?\r\ry\r");  // ?, an empty topic answer, then Y
  page_full();
  EXPECT_FALSE(check_more());
  EXPECT_NE(rec.shown.find("Answer Y, N or NS."), std::string::npos);
  EXPECT_NE(rec.shown.find("Topic:"), std::string::npos);
  EXPECT_EQ(rec.shown.find("No stops."), std::string::npos);
  EXPECT_EQ(count("More:"), 2);
}

// The single N is used up by the first check. The second check returns true from the stopped count
// alone, without a prompt or a key, and get_command then resets the count so that listings run
// again.
TEST_F(More, AfterNoEveryCheckStopsUntilTheNextCommandWord) {
  console_feed_keys("n\r");
  page_full();
  EXPECT_TRUE(check_more());
  EXPECT_TRUE(check_more());  // a second listing on the same line does not run
  EXPECT_EQ(count("More:"), 1);
  // A stacked word gives get_command something to take, as no keys are left.
  commands.cmdline = "S";
  get_command();
  EXPECT_EQ(output.line_count, line_page_start);
  EXPECT_FALSE(check_more());
}

// Nineteen F answers use up nineteen prompts, and the twentieth appears with no key left to read.
TEST_F(More, TheTwentiethPromptInARowEndsTheSession) {
  std::string keys;
  for (int i = 0; i < 19; ++i) keys += "f\r";
  console_feed_keys(keys);
  page_full();
  EXPECT_TRUE(check_more());
  EXPECT_TRUE(session.session_ending);
  // The keyboard time-out would end the session too; this message shows that the prompt limit did
  // it.
  EXPECT_NE(rec.shown.find("Excessive Input Errors!"), std::string::npos);
  EXPECT_EQ(count("More:"), 20);
}

// The other side of the limit: eighteen F answers and a Y make nineteen prompts, one short of
// ending the session.
TEST_F(More, NineteenPromptsAndThenYesGoOn) {
  std::string keys;
  for (int i = 0; i < 18; ++i) keys += "f\r";
  console_feed_keys(keys + "y\r");
  page_full();
  EXPECT_FALSE(check_more());
  EXPECT_FALSE(session.session_ending);
  EXPECT_EQ(count("More:"), 19);
}

TEST_F(More, TheColourBeforeThePromptComesBack) {
  door_info.values.graphics = true;
  const std::string cyan = color_cyan();
  console_feed_keys("\r");
  page_full();
  EXPECT_FALSE(check_more());
  EXPECT_EQ(macros.current_color, cyan);
  // Stops the test if too little was shown; otherwise the unsigned subtraction below would wrap
  // round and substr would throw.
  ASSERT_GE(rec.shown.size(), cyan.size());
  EXPECT_EQ(rec.shown.substr(rec.shown.size() - cyan.size()), cyan);
  // The prompt itself was yellow and green.
  EXPECT_NE(rec.shown.find(color_yellow() + "More: " + color_green()), std::string::npos);
}

TEST_F(More, TimeLeftComesBeforeThePromptExceptInTheLocalMode) {
  console_feed_keys("\r");
  page_full();
  check_more();
  EXPECT_NE(rec.shown.find("(53 left) More: (Enter) or (Y)es, (N)o, (NS)non-stop? "),
            std::string::npos)
      << rec.shown;
  // Without this the first prompt's "left)" would still be found and the check for the local mode
  // would fail.
  rec.shown.clear();
  session.mode_letter = 'K';
  console_feed_keys("\r");
  page_full();
  check_more();
  EXPECT_EQ(rec.shown.find("left)"), std::string::npos);
  // Shows that the time is missing from a prompt that did appear, not because nothing was asked.
  EXPECT_NE(rec.shown.find("More:"), std::string::npos);
}

// The old stacked words are replaced, not added to, and the answer is normalised as at the More
// prompt: "s;q" becomes "S Q".
TEST_F(More, PressEnterLeavesTheAnswerAsTheNextCommandLine) {
  commands.cmdline = "OLD WORDS";
  console_feed_keys("s;q\r");
  press_enter();
  EXPECT_EQ(commands.cmdline, "S Q");
  EXPECT_EQ(output.line_count, line_page_start);
  EXPECT_NE(rec.shown.find("Press (Enter) to continue: "), std::string::npos);
}

TEST_F(More, PauseIfPagedOnlyAfterOutputAndForNonExperts) {
  struct pause_case {
    const char* name;
    std::int16_t line_count;
    bool expert;
    bool no_paging;
    bool pauses;
  };
  // The counts sit on both sides of each limit: 1 does not pause but 2 does, and 999 does but
  // 1000, the value a No leaves behind, does not.
  constexpr pause_case cases[] = {
      {"after two lines", 2, false, false, true},
      {"after a page", 999, false, false, true},
      {"nothing since the prompt", 1, false, false, false},
      {"stopped by No", 1000, false, false, false},
      {"non-stop", line_non_stop, false, false, false},
      {"an expert", 10, true, false, false},
      {"paging off", 10, false, true, false},
  };
  // The fixture is not rebuilt between rows, so each pass sets all the values that the table
  // varies.
  for (const pause_case& c : cases) {
    rec.shown.clear();
    session.no_paging = c.no_paging;
    user.user_rec.set(user_field::expert, c.expert ? 'Y' : 'N');
    output.line_count = c.line_count;
    // A key is fed only where a pause is expected; an unread one would stay behind and answer the
    // pause of a later row.
    if (c.pauses) console_feed_keys("\r");
    pause_if_paged();
    EXPECT_EQ(rec.shown.find("Press (Enter)") != std::string::npos, c.pauses) << c.name;
  }
}

}  // namespace
}  // namespace vorla::display_test
