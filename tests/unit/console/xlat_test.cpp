// SPDX-License-Identifier: MIT
// Command translation: the level, from and to fields, comments and long lines, the language
// variant, the trace line in the capture file, and "DISP-" requests through the file security
// table with its password question.
#include "framework/conversation/xlat.h"

#include "framework/conversation/dispfile.h"
#include "framework/conversation/more.h"
#include "framework/base/memory.h"
#include "framework/base/reader.h"
#include "tests/unit/display/display_fixture.h"

namespace vorla::display_test {
namespace {

// A remote caller at level 20 with a page of 10 lines, keys from the local keyboard; the caller
// log is "CALLER" and the file security table "FSEC" in the scratch directory.
class Xlat : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    memory_reset(default_memory_kib);
    reader_reset();
    remote_caller(false);
    serial.use_bios = false;  // a port-less interrupt driver: the carrier stays present
    pcbsys_record& r = door_info.pcbsys;
    r.set(pcbsys_field::login_minute, 14 * 60);
    r.set(pcbsys_field::time_allowed, 60);
    r.set(pcbsys_field::time_offset, 0);
    r.set(pcbsys_field::conf_minutes, 0);
    r.set(pcbsys_field::credit_minutes, 0);
    user.user_rec.set(user_field::page_length, 10);
    user.user_security = 20;
    session.mode_letter = 'K';
    pcbdat.key_timeout = 1;
    savestr(pcbdat.caller_log, "CALLER");
    savestr(pcbdat.download_security_file, "FSEC");
    output.line_count = line_page_start;
  }
  void TearDown() override {
    reader_reset();
    DisplayTest::TearDown();
  }

  static void write(const char* name, std::string_view bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }

  // The answer after translation by the file "DUNXMORE".
  static std::string translated(std::string_view answer) {
    commands.cmdline = std::string(answer);
    xlat("DUNXMORE");
    return commands.cmdline;
  }
};

TEST_F(Xlat, TranslationLines) {
  struct xlat_case {
    const char* name;
    const char* file;
    std::int16_t security;
    const char* answer;
    const char* result;
  };
  const std::string long_line = "0 A " + std::string(124, 'B') + "C0 X NS\r\n";  // 128 + C + more
  const xlat_case cases[] = {
      {"a word becomes another", "0 X NS\r\n", 20, "X", "NS"},
      {"the rest of the answer follows", "0 X NS\r\n", 20, "X 5", "NS 5"},
      {"the first delimiter becomes a blank", "0 X NS\r\n", 20, "X;5", "NS 5"},
      {"no line for the word", "0 X NS\r\n", 20, "Y 5", "Y 5"},
      {"an empty answer", "0 X NS\r\n", 20, "", ""},
      {"level reached", "50 Q G\r\n", 50, "Q", "G"},
      {"level not reached", "50 Q G\r\n", 20, "Q", "Q"},
      {"a level word without digits is 0", "ALL X NS\r\n", 0, "X", "NS"},
      {"the digits of the level word", "L5X0 Q G\r\n", 49, "Q", "Q"},
      {"the word is compared exactly", "0 help ?\r\n", 20, "HELP", "HELP"},
      {"the first line that applies decides", "50 Q G\r\n0 Q BYE\r\n20 Q NO\r\n", 60, "Q", "G"},
      {"a lower level takes the next line", "50 Q G\r\n0 Q BYE\r\n", 20, "Q", "BYE"},
      {"stacked commands", "0 GO P 1 S\r\n", 20, "GO X", "P 1 S X"},
      {"fields may end at commas", "0,X,NS\r\n", 20, "X", "NS"},
      {"nothing after the word deletes it", "10 DEL\r\n", 20, "DEL 3", "3"},
      {"comment, blank and empty lines", "; X means Y\r\n\r\n   \r\n  0  H  ?  ; help\r\n", 20,
       "H", "?"},
      {"a comment cuts the translation", "0 X NS;Q G\r\n", 20, "X", "NS"},
      {"line feeds alone", "0 A B\n0 X NS\n", 20, "X", "NS"},
      {"no line end on the last line", "0 X NS", 20, "X", "NS"},
      {"a ^Z ends the file", "0 A B\x1a\r\n0 X NS\r\n", 20, "X", "X"},
      {"the rest of a long line is no translation", long_line.c_str(), 20, "X", "X"},
  };
  for (const xlat_case& c : cases) {
    SCOPED_TRACE(c.name);
    write("DUNXMORE", c.file);
    user.user_security = c.security;
    EXPECT_EQ(translated(c.answer), c.result);
  }
  EXPECT_EQ(comment_char(), ';');
}

TEST_F(Xlat, NoFileOrNoName) {
  EXPECT_EQ(translated("X 5"), "X 5");
  write("DUNXMORE", "0 X NS\r\n");
  commands.cmdline = "X 5";
  xlat("");
  EXPECT_EQ(commands.cmdline, "X 5");
  EXPECT_EQ(comment_char(), '#');  // no translation file was opened
}

TEST_F(Xlat, TheLanguageVariantReplacesThePlainFile) {
  write("DUNXMORE", "0 X PLAIN\r\n");
  write("DUNXMORE.FRE", "0 Y FRENCH\r\n");
  door_info.values.user_language = ".FRE";
  EXPECT_EQ(translated("X"), "X");
  EXPECT_EQ(translated("Y"), "FRENCH");
  door_info.values.user_language = ".SPA";  // no such variant: the plain file
  EXPECT_EQ(translated("X"), "PLAIN");
}

TEST_F(Xlat, TheTraceLineGoesToAnOpenCaptureFile) {
  write("DUNXMORE", "0 X NS 9\r\n");
  EXPECT_EQ(translated("X 5"), "NS 9 5");
  EXPECT_FALSE(std::filesystem::exists("CAP.OUT"));
  door_files.capture_name = "CAP.OUT";
  open_capture();
  EXPECT_EQ(translated("X 5"), "NS 9 5");
  EXPECT_EQ(translated("Y 5"), "Y 5");
  close_capture();
  const std::string capture = slurp("CAP.OUT");
  EXPECT_NE(capture.find("[xlat: from=X to=NS 9 5]\r\n"), std::string::npos) << capture;
  EXPECT_EQ(capture.find("from=Y"), std::string::npos);
}

TEST_F(Xlat, DispShowsTheFileAndKeepsTheCommandsAfterIt) {
  write("DUNXMORE", "0 RULES DISP-RULES.TXT 2\r\n0 NEWS DISP-NEWS.TXT\r\n");
  write("FSEC", ",*.*,0,\r\n");
  write("RULES.TXT", "Be nice.\r\n");
  write("NEWS.TXT", "All quiet.\r\n");
  EXPECT_EQ(translated("RULES 7"), "2 7");
  EXPECT_NE(rec.sent.find("Be nice.\r\n"), std::string::npos);
  EXPECT_EQ(translated("NEWS"), "");  // the prompt sees only what the caller typed after it
  EXPECT_NE(rec.sent.find("All quiet.\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("CALLER"));
}

TEST_F(Xlat, DispRequestsTheTableRefuses) {
  write("DUNXMORE", "0 R DISP-RULES.TXT 2\r\n0 M DISP-MISSING.TXT\r\n");
  write("RULES.TXT", "Be nice.\r\n");
  write("FSEC", ",RULES.TXT,30,\r\n");
  console_feed_keys("\r");  // Enter at the pause after the denial
  EXPECT_EQ(translated("R 7"), "2");  // the pause took the rest of the answer
  EXPECT_EQ(rec.sent.find("Be nice."), std::string::npos);
  EXPECT_NE(rec.sent.find("Insufficient Download Security for (RULES.TXT)"), std::string::npos);
  const std::string rejected = "Rejected DISP request: RULES.TXT";
  EXPECT_NE(rec.sent.find(rejected), std::string::npos);
  EXPECT_NE(slurp("CALLER").find(rejected), std::string::npos);

  rec = recorded{};
  EXPECT_EQ(translated("M 7"), "7");  // a missing file: the table is not asked
  EXPECT_NE(rec.sent.find("Rejected DISP request: MISSING.TXT"), std::string::npos);
  EXPECT_EQ(rec.sent.find("Insufficient"), std::string::npos);
}

TEST_F(Xlat, DispAsksThePasswordTheTableNames) {
  write("DUNXMORE", "0 R DISP-RULES.TXT\r\n");
  write("RULES.TXT", "Be nice.\r\n");
  write("FSEC", ",RULES.*,0,SESAME\r\n");
  console_feed_keys("sesame\r");
  EXPECT_EQ(translated("R"), "");
  EXPECT_NE(rec.sent.find("Enter password for (RULES.*) access: "), std::string::npos);
  EXPECT_NE(rec.sent.find("Be nice."), std::string::npos);

  rec = recorded{};
  console_feed_keys("guess\r\r");  // a wrong password, then Enter at the pause
  EXPECT_EQ(translated("R"), "");
  EXPECT_EQ(rec.sent.find("Be nice."), std::string::npos);
  EXPECT_NE(rec.sent.find("Incorrect password for (RULES.*)"), std::string::npos);
  EXPECT_NE(rec.sent.find("Rejected DISP request: RULES.TXT"), std::string::npos);
  EXPECT_EQ(slurp("CALLER").find("guess"), std::string::npos);
  EXPECT_EQ(slurp("CALLER").find("GUESS"), std::string::npos);
}

TEST_F(Xlat, ADispStoppedAtMoreWaitsForEnter) {
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "rule " + std::to_string(i) + "\r\n";
  write("DUNXMORE", "0 R DISP-LONG.TXT X\r\n");
  write("LONG.TXT", lines);
  write("FSEC", "");
  console_feed_keys("n\rq\r");  // N at the More prompt, Q at the pause that follows
  EXPECT_EQ(translated("R 7"), "X Q");
  EXPECT_NE(rec.sent.find("rule 10\r\n"), std::string::npos);
  EXPECT_EQ(rec.sent.find("rule 11"), std::string::npos);
  EXPECT_NE(rec.sent.find("Press (Enter) to continue:"), std::string::npos);
}

}  // namespace
}  // namespace vorla::display_test
