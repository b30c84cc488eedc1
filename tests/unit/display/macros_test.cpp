// SPDX-License-Identifier: MIT
#include "framework/conversation/macros.h"

#include "framework/base/util.h"
#include "framework/base/session.h"
#include "framework/conversation/doorfiles.h"
#include "tests/unit/display/display_fixture.h"

namespace vorla::display_test {
namespace {

using Macros = DisplayTest;

std::string expanded(std::string line) {
  expand_macros(line);
  return line;
}

TEST_F(Macros, AttributeCodesWithAndWithoutGraphics) {
  struct at_x_case {
    const char* name;
    const char* line;
    const char* with_graphics;
    const char* without;
  };
  constexpr at_x_case cases[] = {
      {"bright white on blue", "@X1FHi", "\x1b[0;1;44mHi", "Hi"},
      {"grey on black", "@X07x", "\x1b[0mx", "x"},
      {"blinking yellow on red", "@XCEx", "\x1b[0;1;33;5;41mx", "x"},
      {"lower-case digits removed", "a@X1fb@Xabc", "abc", "abc"},
      {"code cut short by the end", "abc@X1", "abc", "abc"},
      {"lone @X at the end", "abc@X", "abc", "abc"},
      {"invalid digit", "@XG1-", "-", "-"},
      {"every occurrence", "@X0A1@X0A2@X0A3", "\x1b[0;1;32m1\x1b[0;1;32m2\x1b[0;1;32m3", "123"},
      {"removal joins a new code", "@@X1FX07.", "@\x1b[0;1;44mX07.", "."},
  };
  for (const at_x_case& c : cases) {
    door_info.values.graphics = true;
    EXPECT_EQ(expanded(c.line), c.with_graphics) << c.name;
    door_info.values.graphics = false;
    EXPECT_EQ(expanded(c.line), c.without) << c.name;
  }
}

TEST_F(Macros, SavedAttributeComesBackWithXFF) {
  door_info.values.graphics = true;
  set_text_attr(0x1E);  // yellow on blue
  EXPECT_EQ(expanded("@X00saved"), "saved");
  set_text_attr(0x07);
  EXPECT_EQ(expanded("@XFFback"), "\x1b[0;1;33;44mback");
  EXPECT_EQ(macros.current_color, "\x1b[0;1;33;44m");
}

TEST_F(Macros, ColourNamesFollowGraphicsAndSetTheCurrentColour) {
  door_info.values.graphics = true;
  EXPECT_EQ(expanded("$RED$r$GRAY$g$DEFAULT$"), "\x1b[0;1;31mr\x1b[0mg\x1b[0m");
  macros.default_entry = "0;1;37;40";
  EXPECT_EQ(color_seq(0), "\x1b[0;1;37;40m");
  EXPECT_EQ(macros.current_color, "\x1b[0;1;37;40m");
  door_info.values.graphics = false;
  EXPECT_EQ(expanded("$CYAN$plain$WHITE$"), "plain");
  EXPECT_EQ(macros.current_color, "");
}

TEST_F(Macros, NamesAreCaseSensitiveAndUnknownNamesStay) {
  door_info.values.user_first = "Ann";
  EXPECT_EQ(expanded("$first$ @FIRST@ $FIRST$ $NOPE$"), "$first$ Ann Ann $NOPE$");
}

TEST_F(Macros, ElevenOccurrencesAreAllReplaced) {
  std::string line;
  for (int i = 0; i < 11; ++i) line += "$YES$.";
  std::string want;
  for (int i = 0; i < 11; ++i) want += "YES.";
  EXPECT_EQ(expanded(line), want);
}

TEST_F(Macros, ParametersAreNeverExpandedFurther) {
  door_info.values.user_name = "ANN SMITH";
  macros.param2 = "$RED$";
  macros.param3 = "@USER@";
  macros.param4 = "$2$";
  door_info.values.graphics = true;
  EXPECT_EQ(expanded("[$3$] [$2$] [$4$] @USER@"), "[@USER@] [$RED$] [$2$] ANN SMITH");
}

// A caller's name, city and phones, and the sysop's and board's names, come from drop files and
// records the host writes: what they hold is shown as it is, never taken for macros.
TEST_F(Macros, ValuesFromOutsideAreNeverExpandedFurther) {
  door_info.values.graphics = true;
  door_info.values.user_name = "EVE $SYSOP$ @SYSTIME@";
  door_info.values.user_first = "@X4F$2$";
  user.user_rec.set(user_field::city, "$NONSTOP$");
  user.user_rec.set(user_field::home_phone, "@MORE@");
  macros.param2 = "two";
  savestr(pcbdat.sysop_name, "@USER@");
  output.line_count = 0;
  EXPECT_EQ(expanded("$NAME$|@USER@|$FIRST$|@CITY@|@HOMEPHONE@|$SYSOP$|$2$"),
            "EVE $SYSOP$ @SYSTIME@|EVE $SYSOP$ @SYSTIME@|@X4F$2$|$NONSTOP$|@MORE@|@USER@|two");
  EXPECT_EQ(output.line_count, 0);  // neither $NONSTOP$ nor @MORE@ acted
  EXPECT_EQ(rec.shown, "");
  // The sysop's own text around them keeps every macro.
  EXPECT_EQ(expanded("$RED$Hi @FIRST@@X07"), "\x1b[0;1;31mHi @X4F$2$\x1b[0m");
}

TEST_F(Macros, StripTakesEveryNameOutAndNothingActs) {
  struct strip_case {
    const char* text;
    const char* want;
  };
  constexpr strip_case cases[] = {
      {"$YELLOW$BBS Name  $BLUE$Address", "BBS Name  Address"},
      {"@X0Ehigh@X07 @X0", "high "},                // an @X code and its two digits
      {"$IFMEMBER-12$yes", "yes"},                    // the test with its closing character
      {"$RE$RED$D$ @@CLS@CLS@", " "},                // names formed by those taken out
      {"cost 5$ and @home", "cost 5$ and @home"},     // no name: as it is
  };
  output.line_count = 0;
  for (const strip_case& c : cases) EXPECT_EQ(strip_macros(c.text), c.want) << c.text;
  EXPECT_EQ(output.line_count, 0);
  EXPECT_EQ(strip_macros("@MORE@$NONSTOP$"), "");
  EXPECT_EQ(rec.shown, "");
}

TEST_F(Macros, AParameterHoldingAParameterNameShowsAsItIs) {
  macros.param2 = "$3$ and $4$";
  macros.param3 = "$3$!";
  macros.param4 = "$2$";
  EXPECT_EQ(expanded("[$2$] [$3$] [$4$]"), "[$3$ and $4$] [$3$!] [$2$]");
  EXPECT_EQ(expanded("$3$$3$"), "$3$!$3$!");
  // Ten places of each name are replaced; the eleventh stays.
  std::string line;
  for (int i = 0; i < 11; ++i) line += "$3$";
  std::string want;
  for (int i = 0; i < 10; ++i) want += "$3$!";
  EXPECT_EQ(expanded(line), want + "$3$");
  // The line is cut at 255 after each value: a name pushed past the end is gone.
  macros.param2 = std::string(250, 'x');
  macros.param3 = "three";
  EXPECT_EQ(expanded("$2$$2$$3$"), std::string(255, 'x'));
  EXPECT_EQ(expanded(std::string(250, '-') + "$3$"), std::string(250, '-') + "three");
}

// The sysop's own values (here the door's directory) are looked at again; outside ones never.
TEST_F(Macros, AValueHoldingAnEarlierMacroIsExpandedOnTheRestart) {
  session.door_dir = "$TIME$ minutes";
  door_info.pcbsys.set(pcbsys_field::minutes_left, 42);
  EXPECT_EQ(expanded("$PLAY$"), "42 minutes");
}

TEST_F(Macros, RestartsStopAfterTwenty) {
  // $NODE$ stays in the line while no node number is set, so every pass finds it and restarts;
  // once twenty restarts are spent, the value of $PLAY$ is no longer looked at again.
  session.door_dir = "$TIME$";
  door_info.pcbsys.set(pcbsys_field::minutes_left, 42);
  EXPECT_EQ(expanded("$NODE$ $PLAY$"), "$NODE$ $TIME$");
  savestr(pcbdat.node_number, "3");
  EXPECT_EQ(expanded("$NODE$ $PLAY$"), "3 42");
}

TEST_F(Macros, ASelfReferringValueEnds) {
  door_files.scratch_name = "$SCRATCH$$SCRATCH$";
  const std::string out = expanded("$SCRATCH$");
  EXPECT_LE(out.size(), macro_line_limit);
  EXPECT_EQ(out.substr(0, 9), "$SCRATCH$");
}

TEST_F(Macros, NumbersWithCommas) {
  struct number_case {
    const char* line;
    std::int16_t minutes_left;
    const char* want;
  };
  constexpr number_case cases[] = {
      {"$TIME$", 1234, "1,234"},
      {"@TIMELEFT@", 999, "999"},
      {"$TIME$", -1234, "-1,234"},
  };
  for (const number_case& c : cases) {
    door_info.pcbsys.set(pcbsys_field::minutes_left, c.minutes_left);
    EXPECT_EQ(expanded(c.line), c.want) << c.line;
  }
  macros.num5 = 65535;
  macros.num6 = 7;
  macros.num7 = -1234567;
  macros.num8 = real_to_mbf_single(1234.6);
  EXPECT_EQ(expanded("$5W$ $6W$ $7L$ $8S$"), "65,535 7 -1,234,567 1,235");
}

TEST_F(Macros, ByteAllowance) {
  door_info.pcbsys.set(pcbsys_field::kbytes_allowed, 32767);
  EXPECT_EQ(expanded("@BYTELIMIT@/@BYTESLEFT@"), "Unlimited/Unlimited");
  door_info.pcbsys.set(pcbsys_field::kbytes_allowed, 2048);
  user.user_rec.set(user_field::kbytes_extra, 100);
  user.user_rec.set(user_field::day_bytes, long_to_mbf_double(300 * 1024 + 512));
  EXPECT_EQ(expanded("@BYTELIMIT@/@BYTESLEFT@"), "2,048k/1,847k");
}

TEST_F(Macros, KbytesLeftIsHeldTo0And65535) {
  door_info.pcbsys.set(pcbsys_field::kbytes_allowed, 10);
  user.user_rec.set(user_field::day_bytes, long_to_mbf_double(20 * 1024));
  EXPECT_EQ(kbytes_left(), 0);
  user.user_rec.set(user_field::day_bytes, long_to_mbf_double(2147483647));
  EXPECT_EQ(kbytes_left(), 0);
  door_info.pcbsys.set(pcbsys_field::kbytes_allowed, 32000);
  user.user_rec.set(user_field::kbytes_extra, 32000);
  user.user_rec.set(user_field::day_bytes, long_to_mbf_double(0));
  EXPECT_EQ(kbytes_left(), 64000);
  user.user_rec.set(user_field::kbytes_extra, 32767);
  door_info.pcbsys.set(pcbsys_field::kbytes_allowed, 32766);
  EXPECT_EQ(kbytes_left(), 65533);
  door_info.pcbsys.set(pcbsys_field::kbytes_allowed, 32767);  // unlimited: nothing downloaded
  user.user_rec.set(user_field::kbytes_extra, 0);
  user.user_rec.set(user_field::day_bytes, long_to_mbf_double(50 * 1024 * 1024));
  EXPECT_EQ(kbytes_left(), 32767);
}

TEST_F(Macros, CallerAndSystemFacts) {
  session.system_dir = "C:\\PCB";
  session.door_dir = "C:\\DOORS\\VORLA";
  door_info.pcbsys.set(pcbsys_field::connect_speed, "2400");
  door_info.pcbsys.set(pcbsys_field::port_speed, "9600");
  door_info.pcbsys.set(pcbsys_field::time_allowed, 60);
  pcbdat.com_port = 2;
  pcbdat.event_time = "04:30";
  user.user_rec.set(user_field::city, "OSLO, NORWAY");
  user.user_rec.set(user_field::expire_date, "241231");
  user.user_rec.set(user_field::last_date_on, "240304");
  user.user_rec.set(user_field::last_time_on, "09:05");
  user.user_rec.set(user_field::times_on, 1500);
  user.user_rec.set(user_field::dl_bytes, long_to_mbf_double(5 * 1024 * 1024));
  user.user_security = 20;
  struct fact_case {
    const char* line;
    const char* want;
  };
  const fact_case cases[] = {
      {"$C$|$B$|$N$", "2400|9600|2"},
      {"$@$", "@C:\\PCB\\$DOOR.NAM"},
      {"$PLAY$", "C:\\DOORS\\VORLA"},
      {"@CITY@|", "OSLO, NORWAY|"},
      {"@EXPDATE@ @LASTDATEON@ @LASTTIMEON@", "12-31-24 03-04-24 09:05"},
      {"@NUMTIMESON@ @SECURITY@ @DLBYTES@", "1,500 20 5,120k"},
      {"@SYSDATE@ @SYSTIME@", "03-05-24 14:07"},
      {"@TIMELIMIT@ @EVENT@", "60 04:30"},
      {"@NUMCALLS@ $LASTMSGNO$ $MSGCOUNT$ [@INCONF@] $YES$ $NO$", "-1 0 0 [] YES NO"},
  };
  for (const fact_case& c : cases) EXPECT_EQ(expanded(c.line), c.want) << c.line;
}

TEST_F(Macros, ConfigurationTextsStayUntilTheyAreSet) {
  EXPECT_EQ(expanded("$SYSOP$ $NODE$ @BOARDNAME@"), "$SYSOP$ $NODE$ @BOARDNAME@");
  savestr(pcbdat.sysop_name, "JANE ROE   ");
  savestr(pcbdat.node_number, "3 ");
  savestr(pcbdat.board_name, "");
  EXPECT_EQ(expanded("$SYSOP$|$NODE$|@BOARDNAME@|"), "JANE ROE|3||");
}

TEST_F(Macros, DoorFileNames) {
  user.user_rec.set(user_field::file_number, 7);
  set_door_names();
  EXPECT_EQ(expanded("$SCRATCH$ $MAIL$ $R$"), "7.ZIP 7.ZIP \\$DOOR.RES");
}

TEST_F(Macros, ActionMacrosLeaveNoNamesBehind) {
  output.line_count = 17;
  EXPECT_EQ(expanded("@CLS@Hi"), "\x1b[2J\fHi");
  EXPECT_EQ(output.line_count, 1);
  EXPECT_EQ(expanded("a$CLREOL$b"), "a\x1b[Kb");
  EXPECT_EQ(expanded("$NONSTOP$List"), "List");
  EXPECT_EQ(output.line_count, line_non_stop);
}

TEST_F(Macros, MembershipTest) {
  struct member_case {
    const char* line;
    const char* want;
  };
  constexpr member_case cases[] = {
      {"$IFMEMBER-0$ main", "YES main"},
      {"[$IFMEMBER-$]", "[YES]"},  // no digits: conference 0
      {"$IFMEMBER-0$/$IFMEMBER-00$", "YES/YES"},
      // Conferences above the highest one stay exactly as written, and are not tested again.
      {"$IFMEMBER-5$ hello", "$IFMEMBER-5$ hello"},
      {"$IFMEMBER-5$ and $IFMEMBER-0$.", "$IFMEMBER-5$ and YES."},
  };
  for (const member_case& c : cases) EXPECT_EQ(expanded(c.line), c.want) << c.line;
  EXPECT_TRUE(conference_member(0));
  EXPECT_FALSE(conference_member(1));
}

TEST_F(Macros, CaptureFileAndLanguageKeepBraceLinesAsWritten) {
  const std::string line = "{$YES$ @X1F";
  EXPECT_EQ(expanded(line), "{YES ");
  set_door_names();
  open_capture();
  ASSERT_TRUE(capture_open());
  EXPECT_EQ(expanded(line), "{YES ");  // no language: expanded
  door_info.pcbsys.set(pcbsys_field::language, ".FR");
  EXPECT_EQ(expanded(line), line);
  EXPECT_EQ(expanded(" " + line), " {YES ");  // only a line that begins with "{"
  close_capture();
  EXPECT_EQ(expanded(line), "{YES ");
}

TEST_F(Macros, NamesFormedByAValueAndTheTextAroundIt) {
  // A name that begins inside a value just put in, or is only complete with the text after the
  // value, is found on the pass that follows.
  door_info.values.graphics = true;
  door_files.scratch_name = "$";
  EXPECT_EQ(expanded("$SCRATCH$YES$ and $SCRATCH$RED$!"), "YES and \x1b[0;1;31m!");
  door_files.scratch_name = "a@";
  EXPECT_EQ(expanded("$SCRATCH$X1Fb"), "a\x1b[0;1;44mb");
  // A value ending in a mark at the end of the line, and marks alone there, stay as they are.
  door_files.scratch_name = "5$";
  EXPECT_EQ(expanded("cost $SCRATCH$"), "cost 5$");
  // A caller's name never joins the text around it into a name.
  door_info.values.user_first = "$";
  EXPECT_EQ(expanded("@FIRST@YES$ and @FIRST@RED$!"), "$YES$ and $RED$!");
  door_info.values.user_first = "a@";
  EXPECT_EQ(expanded("@FIRST@X1Fb"), "a@X1Fb");
  struct mark_case {
    const char* line;
    const char* want;
  };
  constexpr mark_case marks[] = {
      {"$", "$"}, {"@", "@"}, {"$$", "$$"}, {"@@", "@@"}, {"abc$", "abc$"},
      {"abc@", "abc@"}, {"$RED", "$RED"}, {"$YES$$", "YES$"}, {"@@X0A", "@\x1b[0;1;32m"},
      {"$$YES$", "$YES"},
  };
  for (const mark_case& c : marks) EXPECT_EQ(expanded(c.line), c.want) << c.line;
}

TEST_F(Macros, ANameAcrossTheEdgesOfTheOnlyValueInTheLine) {
  // The line's only name replaced: a new name may begin before the value, inside it, or join
  // the text on both sides of a name replaced by nothing.
  door_info.values.graphics = true;
  struct join_case {
    const char* value;  // $SCRATCH$, a value of the door's own
    const char* line;
    const char* want;
  };
  const join_case cases[] = {
      {"D$", "$RE$SCRATCH$ ok", "\x1b[0;1;31m ok"},            // begins 3 before the value
      {"$SCRATCH", "..$SCRATCH$$", "..$SCRATCH"},              // the same name again, replaced
      {"x$YES$y", "$SCRATCH$", "xYESy"},                        // wholly inside the value
      {"", "$Y$NONSTOP$ES$", "YES"},                             // joined across a name removed
      {"$YE", "$SCRATCH$S$.", "YES."},                           // ends after the value
  };
  for (const join_case& c : cases) {
    door_files.scratch_name = c.value;
    EXPECT_EQ(expanded(c.line), c.want) << c.line;
  }
}

TEST_F(Macros, NamesNearTheEndOfLinesOfSixteenBytesAndMore) {
  // A name ending 15, 16 or 17 bytes before the end of lines around one and two loads of
  // sixteen bytes, and a name ending the line exactly, in lines of 16 and 255.
  for (const std::size_t size : {16U, 17U, 31U, 32U, 33U, 48U, 255U}) {
    for (const std::size_t from_end : {0U, 15U, 16U, 17U}) {
      constexpr std::string_view name = "$YES$";
      if (name.size() + from_end > size) continue;
      std::string line(size - name.size() - from_end, '.');
      line += name;
      line += std::string(from_end, '-');
      std::string want = line;
      want.replace(want.find(name), name.size(), "YES");
      EXPECT_EQ(expanded(line), want) << size << " " << from_end;
    }
  }
}

TEST_F(Macros, ANameAtTheCutIsExpandedOnlyWhenWhole) {
  door_info.values.graphics = true;
  const std::string lead(250, '.');
  // Ending at 255 the name is expanded, and its longer sequence cut at 255.
  EXPECT_EQ(expanded(lead + "$RED$"), lead + "\x1b[0;1");
  EXPECT_EQ(expanded(lead + "-$RED$"), lead + "-$RED");         // cut: stays, short
  // A value that carries the line past 255 is cut with it, a name after it gone too.
  door_info.values.user_first = std::string(20, 'F');
  EXPECT_EQ(expanded(std::string(240, '.') + "@FIRST@$YES$"),
            std::string(240, '.') + std::string(15, 'F'));
}

TEST_F(Macros, LineIsCutAt255) {
  door_info.values.user_name = std::string(30, 'N');
  std::string line(240, '.');
  line += "@USER@";
  EXPECT_EQ(expanded(line).size(), macro_line_limit);
  EXPECT_EQ(expanded(std::string(300, 'a')).size(), macro_line_limit);
}

TEST_F(Macros, DefaultColourFromTheConfiguration) {
  pcbdat.default_colour = "0;1;37;40";
  load_default_color();
  EXPECT_EQ(macros.default_entry, "0;1;37;40");
  EXPECT_EQ(console().text_attr, 0x0F);  // sent to the local console: bright white on black
  door_info.values.graphics = true;
  remote_caller(true);
  default_color();
  EXPECT_EQ(rec.sent, "\x1b[0;1;37;40m");
}

}  // namespace
}  // namespace vorla::display_test

namespace vorla::display_test {
namespace {

TEST_F(Macros, MoreRunsThePressEnterPromptBeforeTheLineIsShown) {
  output.type_ahead = "q x\r";
  output.line_count = 7;
  commands.cmdline = "stacked";
  const std::string line = expanded("@MORE@After");
  EXPECT_EQ(line, "After");
  EXPECT_EQ(commands.cmdline, "Q X");
  EXPECT_EQ(output.line_count, 1);
  EXPECT_NE(rec.shown.find("Press (Enter) to continue:"), std::string::npos);
}

}  // namespace
}  // namespace vorla::display_test
