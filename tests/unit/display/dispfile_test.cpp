// SPDX-License-Identifier: MIT
#include "framework/conversation/dispfile.h"

#include <algorithm>

#include "framework/conversation/more.h"
#include "framework/base/memory.h"
#include "tests/unit/display/display_fixture.h"

namespace vorla::display_test {
namespace {

// Display files in the scratch directory, shown to a local caller with a page of 10 lines.
class DisplayFile : public DisplayTest {
 protected:
  // The base SetUp resets the framework state and sets the clock and devices, so it has to run
  // first; values set before it could be lost.
  void SetUp() override {
    DisplayTest::SetUp();
    pcbsys_record& r = door_info.pcbsys;
    // Minute 840 is 14:00 and the base fixture holds the clock at 14:07, so the call is seven
    // minutes old with 60 allowed and time does not run out in mid-file.
    r.set(pcbsys_field::login_minute, 14 * 60);
    r.set(pcbsys_field::time_allowed, 60);
    r.set(pcbsys_field::time_offset, 0);
    r.set(pcbsys_field::conf_minutes, 0);
    r.set(pcbsys_field::credit_minutes, 0);
    user.user_rec.set(user_field::page_length, 10);
    session.mode_letter = 'K';
    pcbdat.key_timeout = 1;  // a test short of keys ends on the test clock, it does not hang
  }

  // The name is relative and so lands in the scratch directory, the current one during a test.
  // Binary mode keeps "\r\n" and ^Z exactly as given, and the temporary stream closes at the end
  // of the statement, so the bytes are on disk before the display opens the file.
  static void write(const char* name, std::string_view bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }

  // What the console received, the default colour and status line left out: the text only.
  static std::string shown_text() {
    std::string out;
    for (std::size_t i = 0; i < rec.shown.size(); ++i) {
      if (rec.shown[i] == '\x1b') {
        // Stops on the letter that ends the sequence; the outer loop's ++i then steps over it, so
        // "\x1b[0;1;44mblue" leaves "blue". A sequence cut short runs to the end of the text. The
        // cast is needed because isalpha is undefined for negative char values.
        while (i < rec.shown.size() && !std::isalpha(static_cast<unsigned char>(rec.shown[i])))
          ++i;
        continue;
      }
      out += rec.shown[i];
    }
    return out;
  }
};

TEST_F(DisplayFile, LineEndsAndTheEndOfFileMark) {
  write("CRLF", "one\r\ntwo\r\n");
  write("LF", "one\ntwo\n");
  write("CTRLZ", "one\ntwo\x1a\nthree\n");
  show_file("CRLF");
  const std::string crlf = shown_text();
  // The console record only grows, so it is emptied between files; otherwise the second comparison
  // would see both texts.
  rec.shown.clear();
  show_file("LF");
  EXPECT_EQ(shown_text(), crlf);
  EXPECT_EQ(crlf, "one\r\ntwo\r\n");
  rec.shown.clear();
  show_file("CTRLZ");
  EXPECT_EQ(shown_text(), "one\r\ntwo");  // the last line without its line end
}

TEST_F(DisplayFile, CandidateNamesInOrder) {
  struct candidate_case {
    const char* name;
    const char* base;
    bool graphics;
    const char* language;
    std::int16_t security;
    std::vector<std::string> names;
  };
  // The order is G with language, G alone, language alone, plain name, each with its level form
  // first. Level 10 is padded to "010" and takes the place of the first three characters: DUNCHAT
  // gives 010CHAT. With an empty language the first two steps build the same names, hence the
  // repeats. A level of 1200 still replaces only three characters, so DUNMORE gives 1200MORE.
  const candidate_case cases[] = {
      {"graphics, no language: the repeats of the empty extension", "DUNCHAT", true, "", 10,
       {"010CHATG", "DUNCHATG", "010CHATG", "DUNCHATG", "010CHAT", "DUNCHAT"}},
      {"no graphics: no G names", "DUNCHAT", false, ".FRE", 120,
       {"120CHAT.FRE", "DUNCHAT.FRE", "120CHAT", "DUNCHAT"}},
      {"the level replaces the name's start, not the directory's", "C:\\PCB\\GEN\\LOGOFF", true,
       ".FRE", 5,
       {"C:\\PCB\\GEN\\005OFFG.FRE", "C:\\PCB\\GEN\\LOGOFFG.FRE", "C:\\PCB\\GEN\\005OFFG",
        "C:\\PCB\\GEN\\LOGOFFG", "C:\\PCB\\GEN\\005OFF.FRE", "C:\\PCB\\GEN\\LOGOFF.FRE",
        "C:\\PCB\\GEN\\005OFF", "C:\\PCB\\GEN\\LOGOFF"}},
      {"a name of three characters has no level form", "ABC", true, "", 10,
       {"ABCG", "ABCG", "ABC"}},
      {"four characters have one", "ABCD", true, "", 10,
       {"010DG", "ABCDG", "010DG", "ABCDG", "010D", "ABCD"}},
      {"nor has a name whose third character is a digit", "020CHAT", true, "", 10,
       {"020CHATG", "020CHATG", "020CHAT"}},
      {"the extension stays", "NEWS.TXT", false, "", 10, {"010S.TXT", "NEWS.TXT"}},
      {"a level above three digits", "DUNMORE", false, "", 1200, {"1200MORE", "DUNMORE"}},
  };
  for (const candidate_case& c : cases) {
    SCOPED_TRACE(c.name);
    door_info.values.graphics = c.graphics;
    door_info.values.user_language = c.language;
    user.user_security = c.security;
    EXPECT_EQ(display_candidates(c.base), c.names);
  }
}

TEST_F(DisplayFile, TheBestVariantThatExistsIsShown) {
  struct variant_case {
    const char* name;
    bool graphics;
    const char* language;
    std::vector<const char*> files;
    const char* shown;  // the file whose text comes, or "" for none
  };
  const variant_case cases[] = {
      {"graphics prefers G", true, "", {"DUNCHAT", "DUNCHATG"}, "DUNCHATG"},
      {"no graphics never shows G", false, "", {"DUNCHAT", "DUNCHATG"}, "DUNCHAT"},
      {"the level form first", false, "", {"DUNCHAT", "020CHAT"}, "020CHAT"},
      {"the level form of G first", true, "", {"DUNCHATG", "020CHATG", "020CHAT"}, "020CHATG"},
      {"G before the language", true, ".FRE", {"DUNCHAT.FRE", "DUNCHATG"}, "DUNCHATG"},
      {"the G language form first", true, ".FRE", {"DUNCHATG.FRE", "020CHATG"}, "DUNCHATG.FRE"},
      {"the language before the plain name", false, ".FRE", {"DUNCHAT.FRE", "020CHAT"},
       "DUNCHAT.FRE"},
      {"another language's file is not used", false, ".SPA", {"DUNCHAT.FRE", "DUNCHAT"},
       "DUNCHAT"},
      {"only G without graphics: nothing", false, "", {"DUNCHATG"}, ""},
      {"found in any case", false, "", {"dunchat"}, "dunchat"},
  };
  // Level 20 makes the level form of DUNCHAT 020CHAT, the name used in the table.
  user.user_security = 20;
  for (const variant_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of the case before are removed, as a better variant left behind would be shown in
    // place of the one expected.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      std::filesystem::remove(entry.path());
    for (const char* f : c.files) write(f, std::string("text of ") + f + "\n");
    door_info.values.graphics = c.graphics;
    door_info.values.user_language = c.language;
    rec.shown.clear();
    show_file("DUNCHAT");
    // Each file holds its own name, so the text tells which variant was opened. It is written with
    // a line feed and shown with "\r\n".
    EXPECT_EQ(shown_text(), *c.shown == 0 ? "" : std::string("text of ") + c.shown + "\r\n");
  }
}

TEST_F(DisplayFile, MissingFileOrEmptyNameShowsNothing) {
  show_file("NOSUCH");
  show_file("");
  // The raw record is compared, not shown_text(), so not even a colour sequence may go out.
  EXPECT_EQ(rec.shown, "");
}

TEST_F(DisplayFile, MacrosUntilANomacsLineAndAtXCodesThroughout) {
  door_info.values.user_first = "ANN";
  // The first $NOMACS$ line turns macros off and the second turns them on again; neither is shown.
  // The @FIRST@ between them stays as written while @X1F beside it still becomes a colour.
  write("F", "Hi @FIRST@\n$NOMACS$\n@FIRST@ @X1Fblue\n$NOMACS$\n@FIRST@\n");
  door_info.values.graphics = true;
  show_file("F");
  EXPECT_NE(rec.shown.find("Hi ANN\r\n"), std::string::npos);
  EXPECT_NE(rec.shown.find("@FIRST@ \x1b[0;1;44mblue\r\n"), std::string::npos);
  EXPECT_NE(rec.shown.find("\r\nANN\r\n"), std::string::npos);
  EXPECT_EQ(rec.shown.find("$NOMACS$"), std::string::npos);
  rec.shown.clear();
  door_info.values.graphics = false;
  show_file("F");
  // Without graphics the @X code is taken out, not left as text, though macros are off on this
  // line.
  EXPECT_NE(rec.shown.find("@FIRST@ blue\r\n"), std::string::npos);
}

TEST_F(DisplayFile, CodesAndLineEndsSplitAcrossReadBlocks) {
  // The file is read in blocks of display_buffer_limit bytes: an @X code, a line end and a
  // macro name that straddle the end of a block come out as anywhere else.
  constexpr std::string_view filler = "0123456789012345678901234567890123456789\r\n";  // 42
  const std::size_t block = display_buffer_limit;
  std::string lines;
  std::string shown;
  // Brings the file to exactly end bytes: whole 42-byte lines first, then dashes without a line
  // end, so the next text added starts at that offset. end must not be below the present size, or
  // the unsigned subtraction wraps. shown grows alongside as the expected output.
  const auto fill = [&](std::size_t end) {
    while (lines.size() + filler.size() <= end) {
      lines += filler;
      shown += filler;
    }
    const std::string dashes(end - lines.size(), '-');
    lines += dashes;
    shown += dashes;
  };
  fill(block - 2);
  lines += "@X1Fblue\r\n";  // "@X" ends the first block, "1F" begins the second
  shown += "\x1b[0;1;44mblue\r\n";
  fill(2 * block - 1);
  lines += "\r\n";  // the carriage return ends the second block
  shown += "\r\n";
  fill(3 * block - 3);
  // Three bytes are left in the third block, so "$YE" ends it and "S$" begins the fourth.
  lines += "$YES$.\r\n";
  shown += "YES.\r\n";
  write("BLOCKS", lines);
  ASSERT_GE(largest_block() / 4, block);  // the arena lets the display read whole blocks
  door_info.values.graphics = true;
  // The file is far longer than a page of 10 lines; non-stop keeps More prompts out of the
  // compared text.
  output.line_count = line_non_stop;
  show_file("BLOCKS");
  // Comparison starts at the first filler line, passing over whatever colour output comes before
  // it.
  const std::size_t start = rec.shown.find(filler);
  ASSERT_NE(start, std::string::npos);
  const std::string got = rec.shown.substr(start, shown.size());
  // got is never longer than shown, so mismatch cannot read past the end of shown. If got is
  // shorter but equal so far, differ is its length and the check below fails. The message prints
  // 60 characters from 20 before the difference.
  const std::size_t differ =
      static_cast<std::size_t>(std::mismatch(got.begin(), got.end(), shown.begin()).first - got.begin());
  EXPECT_EQ(differ, shown.size()) << "shown: " << got.substr(differ > 20 ? differ - 20 : 0, 60)
                                  << "\nwanted: " << shown.substr(differ > 20 ? differ - 20 : 0, 60);
}

TEST_F(DisplayFile, LongLinesArriveWholeInPieces) {
  // Both lines are 300 characters, above the 255 a macro line may hold. One has no blank to break
  // at and the other has many; in neither may the joints lose a character or gain a line end.
  const std::string no_blanks(300, 'x');
  std::string with_blanks;
  for (int i = 0; i < 30; ++i) with_blanks += "word word ";
  write("LONG", no_blanks + "\n" + with_blanks + "\n");
  show_file("LONG");
  EXPECT_EQ(shown_text(), no_blanks + "\r\n" + with_blanks + "\r\n");
}

TEST_F(DisplayFile, ClosingModeShowsASemicolonAsABlank) {
  door_info.values.user_first = "ANN";
  struct closing_case {
    const char* name;
    std::string file, shown;
  };
  // Only the semicolon that begins a line turns into a blank; the rest of that line is expanded as
  // usual. In this mode $NOMACS$ is ordinary text: it is shown, and @FIRST@ after it is still
  // replaced.
  const closing_case cases[] = {
      {"lines ended by line feeds", ";PLEASE CALL AGAIN\nBye @FIRST@\n",
       " PLEASE CALL AGAIN\r\nBye ANN\r\n"},
      // The last line without a line feed is a closing line too, shown without a line end.
      {"last line ended by ^Z", "Bye\n;PLEASE CALL AGAIN\x1a", "Bye\r\n PLEASE CALL AGAIN"},
      {"last line ended by the file's end", ";CALL AGAIN, @FIRST@", " CALL AGAIN, ANN"},
      {"macros off still expanded", "$NOMACS$\n;@FIRST@", "$NOMACS$\r\n ANN"},
  };
  for (const closing_case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.shown.clear();
    write("LOGOFF", c.file);
    display_file("LOGOFF", display_closing);
    EXPECT_EQ(shown_text(), c.shown);
  }
}

TEST_F(DisplayFile, TheLogoffScreenShowsWhileTheSessionEnds) {
  std::string lines, expected;
  for (int i = 1; i <= 30; ++i) {
    lines += "bye " + std::to_string(i) + "\n";
    expected += "bye " + std::to_string(i) + "\r\n";
  }
  write("LOGOFF", lines);
  session.session_ending = true;
  // Thirty lines are three pages of 10, yet line_closing lets them all through with no prompt,
  // even with the session marked as ending.
  output.line_count = line_closing;
  display_file("LOGOFF", display_closing);
  EXPECT_EQ(shown_text(), expected);

  rec.shown.clear();  // a No answered before still stops it, as does a Ctrl-K
  output.line_count = line_stopped;
  display_file("LOGOFF", display_closing);
  EXPECT_EQ(shown_text(), "");
}

TEST_F(DisplayFile, AMorePromptAnsweredNQStopsAndLeavesQ) {
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n";
  write("LONGFILE", lines);
  output.line_count = 1;
  // "n" answers the prompt and the rest of the answer goes to the command line in capitals, so "n
  // q" leaves "Q".
  console_feed_keys("n q\r");
  show_file("LONGFILE");
  const std::string text = shown_text();
  EXPECT_NE(text.find("line 10\r\n"), std::string::npos);
  EXPECT_EQ(text.find("line 11"), std::string::npos);
  EXPECT_EQ(commands.cmdline, "Q");
  EXPECT_EQ(output.line_count, line_stopped);
}

// Kept outside the fixture because the device is a plain function; the test sets it to zero before
// use. The key is reported at exactly the fourth poll, so a change in how often output polls moves
// the place where the file stops.
int ctrl_k_polls = 0;
// The sysop presses Ctrl-K while the first line's end goes out (the fourth keyboard poll).
bool ctrl_k_on_fourth_poll() { return ++ctrl_k_polls == 4; }
std::uint8_t ctrl_k() { return 11; }

TEST_F(DisplayFile, CtrlKStopsTheFileAndTheCountStartsAgain) {
  write("F", "a\nb\nc\n");
  ctrl_k_polls = 0;
  // Only the keyboard pair is replaced, so the console is still recorded. The next test's SetUp
  // puts the usual devices back.
  output_use_devices(output_devices{ctrl_k_on_fourth_poll, ctrl_k, fake_send, fake_wait,
                                    fake_console});
  show_file("F");
  EXPECT_EQ(shown_text(), "a\r\n");
  // Unlike a No at the More prompt, which leaves line_stopped, Ctrl-K ends this file alone and
  // later output can show again.
  EXPECT_EQ(output.line_count, line_page_start);
}

// A ":" line names a topic and "~" ends a section. NO is also the start of NONSTOP, so the tests
// using this text show that a topic is matched by its whole name in both directions.
constexpr std::string_view help_file =
    "Intro text\n"
    "~\n"
    ":NO\n"
    "No stops.\n"
    "~\n"
    ":NONSTOP\n"
    "Non-stop goes on.\n"
    "~\n";

TEST_F(DisplayFile, HelpAsksForATopicAndShowsIt) {
  write("HELP", help_file);
  console_feed_keys("nonstop\r\r");  // the topic, then Enter at its subtopic question
  show_help("HELP");
  const std::string text = shown_text();
  EXPECT_NE(text.find("Intro text"), std::string::npos);
  EXPECT_NE(text.find("Topic: (Enter)=none? "), std::string::npos);
  EXPECT_NE(text.find("Non-stop goes on."), std::string::npos);
  EXPECT_NE(text.find("[NONSTOP] Subtopic: (Enter)=none? "), std::string::npos);
  EXPECT_EQ(text.find("No stops."), std::string::npos);
  // This also covers ":NONSTOP", which begins the same way: topic lines themselves are not shown.
  EXPECT_EQ(text.find(":NO"), std::string::npos);
}

TEST_F(DisplayFile, HelpTopicFromTheCommandLine) {
  write("HELP", help_file);
  // The waiting word is taken as the topic, so the introduction and the first question are skipped
  // and the single Enter fed below answers the subtopic question.
  commands.cmdline = "NO";
  console_feed_keys("\r");
  show_help("HELP");
  const std::string text = shown_text();
  EXPECT_EQ(text.find("Intro text"), std::string::npos);
  EXPECT_NE(text.find("No stops."), std::string::npos);
  EXPECT_NE(text.find("[NO] Subtopic:"), std::string::npos);
  EXPECT_EQ(text.find("Non-stop goes on."), std::string::npos);
}

TEST_F(DisplayFile, TwoTildesPauseAndStartTheFileAgain) {
  write("HELP", "Intro\n~\n:A\nAbout A.\n~~\n");
  // The lower-case "a" finds topic ":A".
  console_feed_keys("a\r\r\r");  // the topic, Enter at the pause, none at the second question
  show_help("HELP");
  const std::string text = shown_text();
  const std::size_t pause = text.find("Press (Enter) to continue:");
  ASSERT_NE(pause, std::string::npos);
  EXPECT_LT(text.find("About A."), pause);
  // Searching from the pause onward proves the second showing; the introduction shown before the
  // topic would satisfy a search from the start.
  EXPECT_NE(text.find("Intro", pause), std::string::npos);
  EXPECT_NE(text.find("Topic: (Enter)=none? ", pause), std::string::npos);
}

TEST_F(DisplayFile, UnknownHelpTopicShowsTheFileFromItsStart) {
  write("HELP", help_file);
  commands.cmdline = "ZZZ";
  // After the apology the file starts over and asks for a topic; this Enter answers none and ends
  // the help.
  console_feed_keys("\r");
  show_help("HELP");
  const std::string text = shown_text();
  const std::size_t sorry = text.find("Sorry, help topic not available.");
  ASSERT_NE(sorry, std::string::npos);
  EXPECT_GT(text.find("Intro text"), sorry);
  EXPECT_NE(text.find("Topic:"), std::string::npos);
}

}  // namespace
}  // namespace vorla::display_test
