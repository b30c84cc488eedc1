// SPDX-License-Identifier: MIT
#include <string>

#include "tests/unit/console/console_fixture.h"

namespace vorla::test {
namespace {

// Runs the sysop chat and the operator page against the fixture's test clock and checks the exact
// text sent to the caller, along with the log, the settings and the time taken. Keys come either
// from a script laid out beforehand or from the idle hook, which feeds them while the tested call
// is waiting. Both calls return only when the chat or page is over, so whatever ends it must be
// arranged first. Tests that loop over a table clear the earlier output before each case, since
// the helpers look at the first match in everything sent.
constexpr char esc = 27;
// An extended key is two bytes, 0 and then the scan code. The 0 is built by count because a string
// made from the literal "\0" would be empty.
const std::string f4_key = std::string(1, '\0') + static_cast<char>(scan::f4);
const std::string f10_key = std::string(1, '\0') + static_cast<char>(scan::f10);

class Chat : public ConsoleTest {
 protected:
  // What the caller saw of the conversation: everything after the chat's opening entry, up to
  // its closing one.
  static std::string conversation() {
    const std::string all = sent();
    const std::string open = "Sysop CHAT active at 10:00\r\n";
    const std::size_t from = all.find(open);
    const std::size_t to = all.find("Sysop CHAT ended at", from == std::string::npos ? 0 : from);
    // Returning the whole output makes the failed comparison show what was sent instead.
    if (from == std::string::npos || to == std::string::npos) return "<no chat in: " + all + ">";
    return all.substr(from + open.size(), to - from - open.size());
  }
};

TEST_F(Chat, WrapsAfterColumn68AtABlankAndAfter78Always) {
  struct wrap_case {
    const char* name;
    std::string typed;
    std::string shown;
  };
  const std::string a78(78, 'a');
  // A blank past column 68 is shown and then ends the line: 70 letters put it at column 71, while
  // 60 put it at 61, too early. After 78 letters the next character starts a new line, and a blank
  // there is dropped. The last literal is split because "\x1ab" would be read as one hex escape.
  const wrap_case cases[] = {
      {"hard wrap", a78 + "bc", a78 + "\r\nbc"},
      {"word wrap", std::string(70, 'a') + " b", std::string(70, 'a') + " \r\nb"},
      {"no wrap before 68", std::string(60, 'a') + " b", std::string(60, 'a') + " b"},
      {"blank at the edge ends the line", a78 + " b", a78 + "\r\nb"},
      {"enter", "ab\rc", "ab\r\nc"},
      {"backspace", "ab\b\x7f", "ab\b \b\b \b"},
      {"backspace at column 1", "\bx", "x"},
      {"line feed and ctrl-z", "a\n\x1a" "b", "ab"},
  };
  for (const wrap_case& c : cases) {  // each conversation ends with the line end after ESC
    chat_reset();
    sent_pieces.clear();
    console_reset();
    std::vector<std::pair<typist, std::string>> keys;
    for (char k : c.typed) keys.push_back({typist::sysop, std::string(1, k)});
    keys.push_back({typist::sysop, std::string(1, esc)});
    script(keys);
    sysop_chat();
    EXPECT_EQ(conversation(), c.shown + "\r\n") << c.name;
  }
}

TEST_F(Chat, BothSidesInTheirColoursAndOnlyTheSysopsEscEnds) {
  open_line();
  door_info.values.graphics = true;
  // Off beforehand, so the check after the chat proves that the chat turned it on.
  door_info.pcbsys.set(pcbsys_field::display, false);
  script({{typist::caller, "h"},
          {typist::caller, std::string(1, esc)},
          {typist::sysop, "o"},
          {typist::sysop, f10_key},  // no second chat
          {typist::caller, "!"},
          {typist::sysop, std::string(1, esc)}});
  sysop_chat();
  const std::string w(ansi_white), g(ansi_green);
  // Read against the script, there is one colour code for each key, white for the caller and green
  // for the sysop, even where the key shows nothing (the caller's Esc, F10). The last white
  // follows the closing line end.
  EXPECT_EQ(conversation(), w + "h" + w + g + "o" + g + w + "!" + g + "\r\n" + w);
  EXPECT_EQ(count_sent("Sysop CHAT active"), 1);
  EXPECT_TRUE(door_info.pcbsys.get(pcbsys_field::display));  // turned on and left on
  EXPECT_FALSE(in_chat());
  const auto log = log_entries();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "      Sysop CHAT active at 10:00");
  EXPECT_EQ(log[1], "      Sysop CHAT ended at 10:00");
  // The local console showed the conversation too, after the hint for the sysop alone.
  EXPECT_NE(console_dump_text().find("Press (ESC) to exit chat mode.  Sysop CHAT active"),
            std::string::npos);
  EXPECT_EQ(sent().find("Press (ESC)"), std::string::npos);
}

TEST_F(Chat, EndsWhenTheSessionEnds) {
  // No key is typed here, so the flag is the only thing that can end the chat.
  on_idle = [] { session.session_ending = true; };
  sysop_chat();
  EXPECT_NE(sent().find("Sysop CHAT ended at 10:00"), std::string::npos);
  EXPECT_FALSE(in_chat());
}

TEST_F(Chat, ChatNeverTimesOut) {
  pcbdat.key_timeout = 1;
  // Ten minutes of silence (600,000 ms) pass before the Esc.
  type_at(10 * 60 * 1000, std::string(1, esc));
  sysop_chat();
  EXPECT_FALSE(session.session_ending);
  EXPECT_EQ(count_sent("Keyboard Time Expired"), 0);
}

class Page : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    door_info.pcbsys.set(pcbsys_field::page_bell, true);
  }
  // The dots the caller saw after the page's announcement.
  static int page_dots() {
    const std::string all = sent();
    const std::string announced = "(Ctrl-K) Aborts.";
    const std::size_t from = all.find(announced);
    // -1 keeps a missing announcement apart from a page that showed no dots.
    if (from == std::string::npos) return -1;
    int dots = 0;
    for (std::size_t i = from + announced.size(); i < all.size() && all[i] == '.'; ++i) ++dots;
    return dots;
  }
};

TEST_F(Page, BellOffAnswersNotAvailableAndLogsThePage) {
  door_info.pcbsys.set(pcbsys_field::page_bell, false);
  operator_page();
  EXPECT_EQ(sent(), "Sysop is not available.\r\n");
  ASSERT_EQ(log_entries().size(), 1u);
  EXPECT_EQ(log_entries()[0], "      Operator Paged at 10:00");
}

TEST_F(Page, UnansweredShowsThirtyDotsOverThirtySeconds) {
  operator_page();
  const std::string all = sent();
  EXPECT_EQ(all, "\r\n\r\nPage ends in 30 seconds.  (Ctrl-K) Aborts." + std::string(30, '.') +
                     "\r\n\r\n");
  EXPECT_EQ(all.find('\a'), std::string::npos);  // the bells ring at the console alone
  // One dot a second, the first at once: the 30th comes at 29 s and the page ends a second later.
  EXPECT_GE(elapsed_ms(), 30'000);
  EXPECT_LT(elapsed_ms(), 31'000);
  EXPECT_EQ(keys.activity, 'O');
}

TEST_F(Page, SpaceAnswersWithChat) {
  on_idle = [this, stage = 0]() mutable {
    if (stage == 0 && elapsed_ms() >= 4'500) {
      console_feed_keys(" ");
      // Esc waits until the chat is open and the blank has been read; any earlier, the page itself
      // would take it as a key that ignores the page.
      stage = 1;
    } else if (stage == 1 && in_chat() && !local_key_pressed()) {
      console_feed_keys(std::string(1, esc));
      stage = 2;
    }
  };
  operator_page();
  // Dots at 0, 1, 2, 3 and 4 seconds, then the answer at 4.5.
  EXPECT_EQ(page_dots(), 5);
  EXPECT_NE(sent().find("Sysop CHAT active at 10:00"), std::string::npos);
  EXPECT_LT(elapsed_ms(), 6'000);
}

TEST_F(Page, F10AnswersAndF4OrAnyOtherKeyIgnores) {
  struct answer_case {
    const char* name;
    std::string key;
    bool chat;
    bool bell_after;
  };
  const answer_case cases[] = {
      {"F10", f10_key, true, true},
      {"F4", f4_key, false, false},
      {"another key", "x", false, true},
  };
  for (const answer_case& c : cases) {
    chat_reset();
    sent_pieces.clear();
    output.line_count = 0;
    // The F4 case leaves the bell off, which would make the next page answer "not available".
    door_info.pcbsys.set(pcbsys_field::page_bell, true);
    // The clock is not set back between cases, so each measures from its own start.
    const std::int64_t start = elapsed_ms();
    on_idle = [this, key = c.key, start, stage = 0]() mutable {
      // Waits for the clock to move, so the key arrives during the page's first second, after one
      // dot.
      if (stage == 0 && elapsed_ms() > start) {
        console_feed_keys(key);
        stage = 1;
      } else if (stage == 1 && in_chat() && !local_key_pressed()) {
        console_feed_keys(std::string(1, esc));
        stage = 2;
      }
    };
    operator_page();
    EXPECT_EQ(count_sent("Sysop CHAT active"), c.chat ? 1 : 0) << c.name;
    EXPECT_EQ(door_info.pcbsys.get(pcbsys_field::page_bell), c.bell_after) << c.name;
    EXPECT_FALSE(local_key_pressed()) << c.name;  // the key was read
    EXPECT_EQ(page_dots(), 1) << c.name;
  }
}

TEST_F(Page, CtrlKFromTheCallerStopsTheDots) {
  open_line(false);  // the interrupt driver sees the caller's Ctrl-K
  on_idle = [this, sent_k = false]() mutable {
    if (!sent_k && elapsed_ms() >= 2'500) {
      write_peer(pair.peer, "\x0b");
      sent_k = true;
    }
  };
  operator_page();
  // Dots at 0, 1 and 2 seconds, before the key at 2.5.
  EXPECT_EQ(page_dots(), 3);
  EXPECT_LT(elapsed_ms(), 4'500);
}

TEST_F(Page, TooLowASecurityLevelIsRefused) {
  // The table is indexed by the activity's letter, counted from first_activity.
  keys.activity_table[static_cast<std::size_t>('O' - first_activity)].min_security = 50;
  user.user_security = 10;
  operator_page();
  EXPECT_NE(sent().find("is not available at your security level."), std::string::npos);
  // A refused page must leave no trace in the log, whatever else is logged.
  for (const std::string& entry : log_entries())
    EXPECT_EQ(entry.find("Operator Paged"), std::string::npos);
}

}  // namespace
}  // namespace vorla::test
