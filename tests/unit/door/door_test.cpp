// SPDX-License-Identifier: MIT
#include "door/door.h"

#include <vector>

#include "framework/conversation/more.h"
#include "tests/unit/display/display_fixture.h"

namespace vorla::display_test {
namespace {

// The door at the local console: a caller with an hour from 14:00 (the clock reads 14:07), no
// More prompts, keys from the local keyboard. A test short of keys ends on the one-minute
// keyboard time-out of the test clock instead of hanging.
class Door : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    door_reset();
    pcbsys_record& r = door_info.pcbsys;
    // Minutes since midnight: 14 * 60 = 840. At 14:07 the caller has used 7 of the 60 minutes,
    // which agrees with the 53 set as left below.
    r.set(pcbsys_field::login_minute, 14 * 60);
    r.set(pcbsys_field::time_allowed, 60);
    r.set(pcbsys_field::time_offset, 0);
    r.set(pcbsys_field::conf_minutes, 0);
    r.set(pcbsys_field::credit_minutes, 0);
    r.set(pcbsys_field::minutes_left, 53);
    door_info.values.user_first = "MARY";
    pcbdat.key_timeout = 1;
  }

  // Occurrences in all the text shown since rec.shown was last cleared. The search goes on one
  // character after each hit, so overlapping ones count too.
  static int count(std::string_view needle) {
    int n = 0;
    for (std::size_t at = rec.shown.find(needle); at != std::string::npos;
         at = rec.shown.find(needle, at + 1))
      ++n;
    return n;
  }

  // The console's text split at its line ends.
  static std::vector<std::string> lines() {
    // There is always at least one element, and text that ends in a line end leaves an empty last
    // one: "a\r\n" gives "a" and "". A '\r' is dropped only right before '\n'; elsewhere it stays
    // and shows up in a comparison.
    std::vector<std::string> out{""};
    for (char c : rec.shown) {
      if (c == '\n') {
        if (!out.back().empty() && out.back().back() == '\r') out.back().pop_back();
        out.emplace_back();
      } else {
        out.back() += c;
      }
    }
    return out;
  }

  // Characters on screen: ANSI sequences take no room.
  static std::size_t visible_width(std::string_view line) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Skips to the letter that ends the sequence, and the loop's own ++i then steps over that
      // letter. "\x1b[0;1;37m\xDA" therefore counts as 1.
      if (line[i] == '\x1b') {
        while (i < line.size() && !std::isalpha(static_cast<unsigned char>(line[i]))) ++i;
        continue;
      }
      ++n;
    }
    return n;
  }
};

// A readable form of the screen: '#' full block, '=' horizontal line, '!' vertical line, '<'
// '>' '[' ']' the box corners top left, top right, bottom left, bottom right.
std::string cp437(std::string_view drawn) {
  std::string out;
  for (char c : drawn) {
    switch (c) {
      case '#': out += '\xDB'; break;
      case '=': out += '\xC4'; break;
      case '!': out += '\xB3'; break;
      case '<': out += '\xDA'; break;
      case '>': out += '\xBF'; break;
      case '[': out += '\xC0'; break;
      case ']': out += '\xD9'; break;
      default: out += c;
    }
  }
  return out;
}

std::string times(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

TEST_F(Door, CenterLinePadsToTheMiddleOfEightyColumns) {
  struct center_case {
    const char* name;
    std::string text;
    // Half of the free columns, rounded down: 3 characters leave 77, so 38; 4 leave 76, also 38;
    // 79 leave 1, so 0. From 80 on there is nothing to pad.
    std::size_t pad;
  };
  const center_case cases[] = {
      {"short text", "abc", 38},
      {"odd remainder dropped", "abcd", 38},
      {"empty", "", 40},
      {"79 columns", times('x', 79), 0},
      {"80 columns", times('x', 80), 0},
      {"wider than the screen", times('x', 100), 0},
  };
  for (const center_case& c : cases) {
    // The recorder keeps adding text, so it is emptied to compare one line at a time.
    rec.shown.clear();
    center_line(c.text);
    EXPECT_EQ(rec.shown, times(' ', static_cast<int>(c.pad)) + c.text + "\r\n") << c.name;
  }
  rec.shown.clear();
  center_line(times('y', 300));
  EXPECT_EQ(rec.shown, times('y', 240) + "\r\n");  // 255 kept, 240 shown by the display
}

TEST_F(Door, MenuWithoutAListIsDrawnExactly) {
  draw_menu();
  // The later menu tests rely on these positions: the form feed is element 0, the box takes 9 to
  // 15, the legend is 17 and the warning 18. The last empty element is what follows the final line
  // end.
  const std::vector<std::string> want = {
      "\f",
      cp437("#   # ##### ####  #      ###      ") + cp437(times('=', 37)),
      cp437("#   # #   # #   # #     #   #     Vorla Version 1.10 of 06-13-91"),
      cp437("#   # #   # ####  #     #####"),
      cp437(" # #  #   # #  #  #     #   #"),
      cp437("  #   ##### #   # ##### #   #     ") + cp437(times('=', 37)),
      "       " + cp437("##") + times(' ', 25),
      "",
      "",
      cp437("<Vorla Main Menu") + cp437(times('=', 62)) + cp437(">"),
      cp437("! (W) Welcome Message                (P) Pick a BBS List to Search            !"),
      cp437("! (*) Search BBS Listing             (*) Search & Download Results            !"),
      cp437("! (*) Information on Listing         (*) Explanation of Symbols               !"),
      cp437("! (O) Operator Page                  (X) Expert Mode                          !"),
      cp437("! (Q) Quit and Return to the BBS     (G) Goodbye                              !"),
      cp437("[") + cp437(times('=', 77)) + cp437("]"),
      "",
      times(' ', 27) + "* = Not Avaliable" + times(' ', 17),
      times(' ', 12) + "You MUST first (P)ick a BBS listing before searching.",
      "",
      "",
  };
  EXPECT_EQ(lines(), want);
}

TEST_F(Door, MenuWithAListShowsItsKeysAndNoWarning) {
  // Setting the name is all this test does to turn the stars at Search, Download and Information
  // into S, D and I.
  door.list_def_name = "TELNET.DEF";
  draw_menu();
  const std::vector<std::string> got = lines();
  // One less than the 21 elements without a list, as the warning line is gone. It is an ASSERT
  // because the fixed indexes below would otherwise read past the end.
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(got[11], cp437("! (S) Search BBS Listing             (D) Search & Download Results            !"));
  EXPECT_EQ(got[12], cp437("! (I) Information on Listing         (*) Explanation of Symbols               !"));
  EXPECT_EQ(got[17], times(' ', 27) + "* = Not Avaliable" + times(' ', 17));
  EXPECT_EQ(got[18], "");
  EXPECT_EQ(rec.shown.find("MUST"), std::string::npos);
}

TEST_F(Door, MenuBoxIsSeventyNineColumnsInColour) {
  door_info.values.graphics = true;
  for (bool picked : {false, true}) {
    rec.shown.clear();
    // "*" stands for no list picked, so both forms of the menu are measured.
    door.list_def_name = picked ? "X.DEF" : "*";
    draw_menu();
    const std::vector<std::string> got = lines();
    // The colour sequences differ from row to row, so only the visible characters are counted: a
    // corner, 77 columns and a corner make 79.
    for (std::size_t i = 9; i <= 15; ++i) EXPECT_EQ(visible_width(got[i]), 79u) << i;
    EXPECT_EQ(got[9].substr(0, 10), "\x1b[0;1;37m\xDA");  // white corner, then the yellow title
    EXPECT_NE(got[10].find("\xB3 (\x1b[0;1;31mW\x1b[0;1;37m) \x1b[0;1;36mWelcome Message"),
              std::string::npos);
  }
}

TEST_F(Door, ExpertModeAndVersionStackedWithoutAPromptBetween) {
  console_feed_keys("x v\r\rq\r");  // X V at the prompt, Enter after the version, then Q
  main_menu();
  const std::size_t expert = rec.shown.find("Expert mode is now on, MARY ...");
  const std::size_t version = rec.shown.find("Version 1.10 of 06-13-91 at 22:35");
  // Both positions must be found first: substr throws when it is given npos as its start.
  ASSERT_NE(expert, std::string::npos);
  ASSERT_NE(version, std::string::npos);
  EXPECT_EQ(rec.shown.substr(expert, version - expert).find("Command? "), std::string::npos);
  EXPECT_EQ(count("Vorla Main Menu"), 1);  // expert mode: only the prompt after the version
  // One prompt took "x v" and one took "q"; the Enter between them went to the version's pause.
  EXPECT_EQ(count("Command? "), 2);
  EXPECT_TRUE(door.expert_mode);
  EXPECT_FALSE(session.session_ending);
  EXPECT_NE(rec.shown.find("Returning to PCBoard, MARY..."), std::string::npos);
}

TEST_F(Door, EmptyAnswersPromptAgainWithoutTheMenu) {
  console_feed_keys("\r\rq\r");
  main_menu();
  EXPECT_EQ(count("Vorla Main Menu"), 1);
  EXPECT_EQ(count("Node 1 Vorla Command? "), 0);  // no node number is set: the name stays
  // Three answers, two empty and the q, make three prompts. The minutes come from SetUp: 14:07
  // less 14:00 is 7 used, and 60 - 7 leaves 53.
  EXPECT_EQ(count("(7 used, 53 left) Node $NODE$ Vorla Command? "), 3);
}

TEST_F(Door, OnlyTheFirstCharacterOfAWordCounts) {
  // ? and E select nothing and the menu comes back; a word beginning with q quits.
  console_feed_keys("?\re\rqxyz\r");
  main_menu();
  // One menu at the start and one after each of ? and e; qxyz leaves before a fourth.
  EXPECT_EQ(count("Vorla Main Menu"), 3);
  EXPECT_EQ(count("Thank You for Using the Vorla Door..."), 1);
  // Quitting only leaves the door, whereas G also ends the session.
  EXPECT_FALSE(session.session_ending);
}

TEST_F(Door, GoodbyeEndsTheSessionAndAQAfterItIsNotRun) {
  console_feed_keys("g Q\r");  // the Q stays for the closing sequence to see
  main_menu();
  EXPECT_TRUE(session.session_ending);
  EXPECT_EQ(session.mode_letter, 'G');
  EXPECT_EQ(count("Thank You for Using the Vorla Door..."), 1);
  EXPECT_EQ(rec.shown.find("Returning to PCBoard"), std::string::npos);
  // Still waiting in the command line: main_menu returned without taking it.
  EXPECT_EQ(commands.cmdline, "Q");
}

TEST_F(Door, ExpertModeOffPausesAndTheMenuComesBack) {
  // Expert mode on, then off, Enter for the pause that follows turning it off, then Q. Turning it
  // on brings no pause, hence the single one counted below.
  console_feed_keys("x\rx\r\rq\r");
  main_menu();
  EXPECT_NE(rec.shown.find("Expert mode is now off, MARY ..."), std::string::npos);
  EXPECT_EQ(count("Vorla Main Menu"), 2);
  EXPECT_EQ(count("Press (Enter) to continue:"), 1);
  EXPECT_FALSE(door.expert_mode);
}

TEST_F(Door, ACommandTypedAtThePauseRunsWithoutTheMenu) {
  console_feed_keys("v\rq\r");  // Q typed at the version's pause
  main_menu();
  EXPECT_EQ(count("Vorla Main Menu"), 1);
  // The q typed at the pause is run as the next command, so no second prompt is shown.
  EXPECT_EQ(count("Command? "), 1);
  EXPECT_NE(rec.shown.find("Returning to PCBoard"), std::string::npos);
}

TEST_F(Door, AnEndingSessionLeavesTheLoopAtThePrompt) {
  main_menu();  // no keys: the keyboard time-out ends the session while the prompt waits
  EXPECT_TRUE(session.session_ending);
  EXPECT_NE(rec.shown.find("Keyboard Time Expired!"), std::string::npos);
  // The farewell belongs to Q and G; a time-out leaves the loop without it.
  EXPECT_EQ(rec.shown.find("Thank You"), std::string::npos);
}

TEST_F(Door, WelcomeScreenLinesUpTheLogoAndShowsTheIntroduction) {
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before welcome_screen reads it. @FIRST@ becomes the MARY set in SetUp.
  std::ofstream("VINTRO", std::ios::binary) << "Hello @FIRST@\r\n";
  // One Enter for the pause after the logo and one for the pause after the introduction.
  console_feed_keys("\r\r");
  welcome_screen();
  const std::vector<std::string> got = lines();
  ASSERT_GE(got.size(), 14u);
  EXPECT_EQ(got[0], "\f");
  for (std::size_t i = 0; i < logo_rows.size(); ++i) {
    // substr(26) throws on a shorter line, so the length is checked first. The rows start at 1
    // because the form feed takes element 0.
    ASSERT_GE(got[1 + i].size(), 26u);
    EXPECT_EQ(got[1 + i].substr(0, 26), times(' ', 26)) << i;
    EXPECT_EQ(got[1 + i].substr(26), logo_rows[i]) << i;  // every row from column 27
  }
  EXPECT_EQ(got[6], times(' ', 32) + "\xDB\xDB");
  // Centred in 80 columns: the title has 22 characters, (80 - 22) / 2 = 29, and the version line
  // below has 24, which gives 28.
  EXPECT_EQ(got[8], times(' ', 29) + "Vorla BBS Listing Door");
  EXPECT_EQ(got[11], times(' ', 28) + "Version 1.10 of 06-13-91");
  const std::size_t first_pause = rec.shown.find("Press (Enter) to continue:");
  const std::size_t intro = rec.shown.find("Hello MARY");
  ASSERT_NE(intro, std::string::npos);
  EXPECT_LT(first_pause, intro);
  // Searching from the introduction onwards finds the second pause, not the one after the logo.
  EXPECT_NE(rec.shown.find("Press (Enter) to continue:", intro), std::string::npos);
}

}  // namespace
}  // namespace vorla::display_test
