// SPDX-License-Identifier: MIT
// The line editor's keys and byte sequences, prompt redraws, command words and stacking, and
// prompted answers with the non-stop suffix.
#include "framework/conversation/line.h"

#include <string>

#include "tests/unit/input/input_fixture.h"

namespace vorla {
namespace {

using namespace std::string_literals;
using test::InputTest;
using test::on_idle;
using test::sent_pieces;

// Drives the line editor and the command-word functions with typed keys, then compares the
// resulting text with the bytes recorded on their way to the caller. The editing tests mostly use
// `edit`, which queues the keys before line_input runs, so each key string ends in \r to finish
// the field. Prompted input leaves its answer in commands.cmdline, the same string from which
// get_command takes words. The editing and answer tables reset the session for each case, because
// page count, type-ahead and sent pieces are shared globals.
class Line : public InputTest {
 protected:
  // Types `keys` into a field that holds `start`; the field's text afterwards.
  std::string edit(const std::string& start, const std::string& keys, int max_len = 10,
                   bool echo = true) {
    console_feed_keys(keys);
    std::string buffer = start;
    line_input(buffer, max_len, echo);
    return buffer;
  }
};

TEST_F(Line, EditingKeysAndTheirBytes) {
  struct edit_case {
    const char* name;
    std::string start, keys;
    int max_len;
    std::string field, bytes;  // bytes: what was sent after the field's first contents
  };
  // A key refused by a full field rings the bell, shows a 0x18 byte and erases it, so the screen
  // ends as it was. `bad` shows three such bytes without a bell, backs over them, blanks them and
  // backs up again.
  const std::string erase = "\b \b", full = "\a\x18\b \b";
  const std::string bad = "\x18\x18\x18\b\b\b   \b\b\b";
  // In these cases a tab pads the field to the next multiple of four, but not past max_len: 0 goes
  // to 4, 6 to 8, and 9 stops at 10 instead of 12. At 10 of 10 it is refused like any other
  // character.
  const edit_case cases[] = {
      {"plain", "", "Hi\r", 10, "Hi", "Hi"},
      {"tab in an empty field", "", "\t\r", 10, "    ", "    "},
      {"tab after 6", "ABCDEF", "\t\r", 10, "ABCDEF  ", "  "},
      {"tab after 9 of 10", "ABCDEFGHI", "\t\r", 10, "ABCDEFGHI ", " "},
      {"tab in a full field", "ABCDEFGHIJ", "\t\r", 10, "ABCDEFGHIJ", full},
      {"escape", "ABC", "\x1b\r", 10, "", erase + erase + erase},
      {"backspace and delete", "ABC", "\b\x7f\r", 10, "A", erase + erase},
      {"backspace in an empty field", "", "\b\r", 10, "", ""},
      {"field full", "", "ABCD\r", 3, "ABC", "ABC" + full},
      {"bad control key", "", "\x01Z\r", 10, "Z", bad + "Z"},
      {"line feed and no-key ignored", "", "\n\xFFQ\r", 10, "Q", "Q"},
      {"filtered 130, kept 200", "", "\x82\xC8\r", 10, "\xC8", "\xC8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_all();
    SetUp();
    EXPECT_EQ(edit(c.start, c.keys, c.max_len), c.field);
    // The editor sends the field's starting text itself, so that comes before the bytes of the
    // case.
    EXPECT_EQ(sent(), c.start + c.bytes);
    EXPECT_EQ(output.line_count, 1);
  }
}

TEST_F(Line, NoFilterKeepsEveryCharacter) {
  pcbdat.no_filter = true;
  EXPECT_EQ(edit("", "\x82\r"), "\x82");
}

TEST_F(Line, PasswordShowsDots) {
  EXPECT_EQ(edit("", "abc\r", 10, false), "abc");
  EXPECT_EQ(sent(), "...");
}

TEST_F(Line, PasswordNeverShownInClearEvenAfterARedraw) {
  disp("Password: ");
  // The literal is split because \x0bc would be read as a single hex escape. The keys come one at
  // a time so that Ctrl-K arrives in the middle of the answer; the two characters before it stay
  // in the field, and c completes abc.
  type_slowly("ab\x0b" "c\r");
  std::string secret;
  line_input(secret, 20, false);
  EXPECT_EQ(secret, "abc");
  EXPECT_EQ(sent().find("ab"), std::string::npos) << sent();
  EXPECT_EQ(output.current_line, "Password: ...");
}

TEST_F(Line, CurrentLineHoldsPromptAndAnswer) {
  disp("Name? ");
  EXPECT_EQ(edit("", "Bo\r"), "Bo");
  EXPECT_EQ(output.current_line, "Name? Bo");
}

TEST_F(Line, PromptRedrawnAfterLongOutput) {
  disp("Name? ");
  // A count this high makes line_input return to the line's start and send the prompt again before
  // it reads. That drops the type-ahead zz, while the x queued at the console survives.
  output.line_count = 3001;
  output.type_ahead = "zz";  // thrown away by the redraw
  console_feed_keys("x\r");
  std::string buffer;
  line_input(buffer, 10, true);
  EXPECT_EQ(buffer, "x");
  EXPECT_EQ(sent(), "Name? \rName? x");
}

TEST_F(Line, SessionEndingGives227) {
  disp("Name? ");
  session.session_ending = true;
  std::string buffer;
  line_input(buffer, 10, true);
  EXPECT_EQ(buffer, "\xE3");
  EXPECT_EQ(output.current_line, "Name? ");
}

TEST_F(Line, WrapsAtTheConsolesLastColumn) {
  // console_write fills only the local screen, so the dashes are missing from what was sent. With
  // the cursor in column 80, the editor starts a new line before it echoes Q.
  console_write(std::string(79, '-'));
  EXPECT_EQ(where_x(), 80);
  EXPECT_EQ(edit("", "Q\r"), "Q");
  EXPECT_EQ(sent(), "\r\nQ");
}

TEST_F(Line, CtrlKAtAPromptShowsOneMarkRedrawsAndEmptiesTheAnswer) {
  show_prompt("Search", "for? ");
  type_slowly("AB\x0b\r");
  get_prompted_input(0);
  EXPECT_EQ(commands.cmdline, "");
  const std::string all = sent();
  EXPECT_EQ(count_sent("^K"), 1);
  // AB is echoed, Ctrl-K adds its mark and a new line, \r and the prompt follow without the old
  // answer, and Enter gives the last \r\n.
  EXPECT_EQ(all, "Search for? AB^K\r\n\rSearch for? \r\n");
}

TEST_F(Line, CallersCtrlKThroughTheLine) {
  // Passing false chooses the driver that is not the BIOS one; caller_types_slowly sends its next
  // byte only once the receive ring is empty.
  open_line(false);
  show_prompt("Search", "for? ");
  caller_types_slowly("AB\x0b\r");
  get_prompted_input(0);
  EXPECT_EQ(commands.cmdline, "");
  EXPECT_EQ(sent(), "Search for? AB^K\r\n\rSearch for? \r\n");
}

TEST_F(Line, WordsOfAStackedLine) {
  struct words_case {
    const char* line;
    std::vector<std::string> words;
  };
  // Semicolons, commas and blanks all separate words. Two semicolons in a row enclose an empty
  // word, but blanks at either end add none.
  const words_case cases[] = {
      {"S;D Y,N", {"S", "D", "Y", "N"}},
      {"A;;B", {"A", "", "B"}},
      {"  L  \t", {"L"}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    commands.cmdline = c.line;
    std::vector<std::string> got;
    // The body runs before the test because an empty line must still give one empty word.
    do {
      get_command();
      got.push_back(commands.cmd_word);
    } while (!commands.cmdline.empty());
    EXPECT_EQ(got, c.words);
  }
}

TEST_F(Line, LongWordIsCutButRemovedWhole) {
  std::string line = std::string(200, 'W') + " X";
  // The 72 characters beyond the limit are dropped; left in the line, they would be taken for the
  // next word.
  EXPECT_EQ(next_word(line), std::string(128, 'W'));
  EXPECT_EQ(line, "X");
}

TEST_F(Line, CommandValueAndPageReset) {
  commands.cmdline = "12AB3 Q";
  output.line_count = 1500;
  get_command();
  EXPECT_EQ(commands.cmd_word, "12AB3");
  // The value joins the word's digits and skips the letters: 12 and 3 give 123. The next word, Q,
  // has no digits and gives 0.
  EXPECT_EQ(commands.cmd_value, 123);
  EXPECT_EQ(output.line_count, 1);
  output.line_count = 2000;  // only the stopped state starts a new page
  get_command();
  EXPECT_EQ(commands.cmd_value, 0);
  EXPECT_EQ(output.line_count, 2000);
}

// The word goes back in front of the rest with one blank between them. An empty rest adds no
// blank, and an empty word leaves the line as it was except for its trailing blanks.
TEST_F(Line, UngetPutsTheWordBack) {
  commands.cmdline = "D Y";
  get_command();
  unget_command();
  EXPECT_EQ(commands.cmdline, "D Y");
  commands.cmd_word = "S";
  commands.cmdline = "";
  unget_command();
  EXPECT_EQ(commands.cmdline, "S");
  commands.cmd_word.clear();
  commands.cmdline = "Q  ";
  unget_command();
  EXPECT_EQ(commands.cmdline, "Q");
}

TEST_F(Line, AbortOutput) {
  output.type_ahead = "abc";
  abort_output();
  EXPECT_TRUE(output.type_ahead.empty());
  EXPECT_EQ(output.line_count, 2000);
}

TEST_F(Line, PromptedAnswersAndTheNonStopSuffix) {
  struct answer_case {
    const char* typed;
    const char* answer;
    bool non_stop;
  };
  // NS counts as a suffix only when it is the last word and another comes before it; alone or in
  // the middle it stays part of the answer. Answers come back in capitals.
  const answer_case cases[] = {
      {"l ns", "L", true},      {"L;NS", "L", true},  {"NS", "NS", false},
      {"A NS B", "A NS B", false}, {"x", "X", false}, {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    reset_all();
    SetUp();
    console_feed_keys(std::string(c.typed) + "\r");
    prompt_input("List", "(Enter)=none? ");
    EXPECT_EQ(commands.cmdline, c.answer);
    EXPECT_EQ(output.line_count == line_non_stop, c.non_stop);
  }
}

TEST_F(Line, PromptLayoutAndErasingWidth) {
  door_info.values.graphics = true;
  console_feed_keys("ab\r");
  show_prompt("Pick", "(Enter)=none? ");
  // With 5 in place of 0, and graphics on, the line is erased after the answer.
  get_prompted_input(5);
  EXPECT_EQ(commands.cmdline, "AB");
  const std::string all = sent();
  EXPECT_EQ(all.find("\x1b[0;1;33mPick \x1b[0;1;32m(Enter)=none? "), 0u) << all;
  EXPECT_NE(all.find("\r\x1b[K"), std::string::npos);  // prompt and answer erased
}

TEST_F(Line, EnterNonePrompt) {
  console_feed_keys("\r");
  prompt_enter_none("Field");
  EXPECT_EQ(sent(), "Field (Enter)=none? \r\n");
}

}  // namespace
}  // namespace vorla
