// SPDX-License-Identifier: MIT
#include "door/catalogue.h"

#include <algorithm>

#include "framework/conversation/more.h"
#include "framework/policy/fatal.h"
#include "framework/conversation/line.h"
#include "tests/unit/door/list_fixture.h"

namespace vorla::display_test {
namespace {

using Catalogue = ListTest;

std::string times(char c, std::size_t n) { return std::string(n, c); }

// Every line a list_file gives for the bytes, read until it reports the end.
std::vector<std::string> read_all(std::string_view bytes, std::uint32_t buffer) {
  std::ofstream("LINES.TXT", std::ios::binary) << bytes;
  list_file f;
  list_open(f, "LINES.TXT", buffer);
  std::vector<std::string> out;
  do {
    out.emplace_back(list_read_line(f));
  } while (!list_eof(f));
  return out;
}

TEST_F(Catalogue, LinesEndAtLineFeedsAndAreCutAt255) {
  struct lines_case {
    const char* name;
    std::string bytes;
    std::vector<std::string> want;
  };
  const std::string long_line = times('a', 255) + "bcdef";
  const lines_case cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"LF alone", "one\ntwo\n", {"one", "two"}},
      {"last line without an end", "one\r\ntwo", {"one", "two"}},
      {"a CR inside a line stays", "a\rb\r\n", {"a\rb"}},
      {"empty lines", "\r\n\r\nx\r\n", {"", "", "x"}},
      {"^Z ends the file", "one\r\ntwo\x1A" "three\r\n", {"one", "two"}},
      {"^Z at the start of a line", "one\r\n\x1Atwo\r\n", {"one"}},
      {"an empty file reads one empty line", "", {""}},
      {"the rest of a long line is dropped", long_line + "\r\nnext\r\n", {times('a', 255), "next"}},
      {"a CR in column 256 ends the line", times('c', 255) + "\r\nz\r\n", {times('c', 255), "z"}},
      {"CP437 bytes and controls are kept", "\xDB\x01\xFF\r\n", {"\xDB\x01\xFF"}},
  };
  // Buffers of 16 bytes make lines run across refills at every position; 64 KiB holds all.
  for (const std::uint32_t buffer : {16u, 17u, 65024u}) {
    for (const lines_case& c : cases)
      EXPECT_EQ(read_all(c.bytes, buffer), c.want) << c.name << ", buffer " << buffer;
  }
}

TEST_F(Catalogue, NumbersAreWholeDecimalWords) {
  struct number_case {
    const char* word;
    int want;
  };
  constexpr number_case cases[] = {
      {"19", 19}, {"0", 0},     {"-5", -5},      {"+7", 7},        {"", 0},     {"12AB", 0},
      {"1.5", 0}, {"abc", 0},   {"32767", 32767}, {"32768", 0},    {"-32768", -32768},
      {"99999999999", 0},       {"-", 0},         {"007", 7},
  };
  for (const number_case& c : cases) EXPECT_EQ(list_number(c.word), c.want) << c.word;
}

TEST_F(Catalogue, DefinitionFileGivesItsFieldTable) {
  write("BOARDS.DEF", std::string(sample_definition));
  const list_definition def = read_list_definition("BOARDS.DEF");
  EXPECT_EQ(def.data_path, "BOARDS.TXT");
  EXPECT_EQ(def.info_end, 4);
  EXPECT_EQ(def.header_first, 4);
  EXPECT_EQ(def.header_last, 5);
  const std::vector<list_field> want = {
      {"BBS Name", 1, 19, 'C'}, {"Phone", 21, 32, 'C'}, {"City", 34, 45, 'C'}};
  EXPECT_EQ(def.fields, want);
}

TEST_F(Catalogue, DefinitionFileEdges) {
  // Missing lines read as empty ones: no introduction, no headings and one empty field.
  write("SHORT.DEF", "DATA.TXT\r\n");
  const list_definition short_def = read_list_definition("SHORT.DEF");
  EXPECT_EQ(short_def.info_end, 0);
  EXPECT_EQ(short_def.header_first, 0);
  ASSERT_EQ(short_def.fields.size(), 1u);
  EXPECT_EQ(short_def.fields[0], list_field{});

  // Words that are not numbers count as 0; the type is the fourth word's first character;
  // the data file's path is the whole line, blanks and all.
  write("ODD.DEF", "C:\\LISTS\\MY LIST.TXT\r\nx y\r\n3\r\nName;x,9 Type\r\n");
  const list_definition odd = read_list_definition("ODD.DEF");
  EXPECT_EQ(odd.data_path, "C:\\LISTS\\MY LIST.TXT");
  EXPECT_EQ(odd.info_end, 0);
  EXPECT_EQ(odd.header_first, 3);
  EXPECT_EQ(odd.header_last, 0);
  EXPECT_EQ(odd.fields, (std::vector<list_field>{{"Name", 0, 9, 'T'}}));

  // Seventeen field lines: the first fifteen are kept, the rest dropped.
  std::string many = "D.TXT\r\n1 1\r\n1 1\r\n";
  for (int i = 1; i <= 17; ++i) many += "F" + std::to_string(i) + " " + std::to_string(i) + " 80 C\r\n";
  write("MANY.DEF", many);
  const list_definition capped = read_list_definition("MANY.DEF");
  ASSERT_EQ(capped.fields.size(), max_list_fields);
  EXPECT_EQ(capped.fields.back(), (list_field{"F15", 15, 80, 'C'}));
}

// A fifth word names the fields a dialing directory is made from; a definition without it names
// none, and the fields read the same either way.
TEST_F(Catalogue, FifthWordsNameTheDialingFields) {
  write("OLD.DEF", std::string(sample_definition));
  const list_definition old = read_list_definition("OLD.DEF");
  EXPECT_FALSE(list_dialable(old));
  EXPECT_EQ(old.name_field + old.address_field + old.port_field + old.type_field, 0);

  std::string lines = "D.TXT\r\n1 1\r\n1 1\r\n";
  lines += "Name 1 10 C name\r\nHost 12 30 C ADDRESS extra\r\nOther 32 40 C Address\r\n";
  lines += "Port 42 46 N PoRt\r\nKind 48 50 C TYPE\r\nNote 52 60 C SOFTWARE\r\n";
  for (int i = 7; i <= 16; ++i) lines += "F" + std::to_string(i) + " 61 62 C\r\n";
  lines += "Late 63 64 C NAME\r\n";  // the sixteenth field line is dropped with its role
  write("NEW.DEF", lines);
  const list_definition def = read_list_definition("NEW.DEF");
  EXPECT_TRUE(list_dialable(def));
  EXPECT_EQ(def.name_field, 1);
  EXPECT_EQ(def.address_field, 2);  // the first of two
  EXPECT_EQ(def.port_field, 4);
  EXPECT_EQ(def.type_field, 5);
  EXPECT_EQ(def.fields[1], (list_field{"Host", 12, 30, 'C'}));
  EXPECT_EQ(def.fields.size(), max_list_fields);
  EXPECT_EQ(role_of_word("software"), field_role::software);
  EXPECT_EQ(role_of_word("Seen"), field_role::seen);
  EXPECT_EQ(role_of_word("sysop"), field_role::none);
}

TEST_F(Catalogue, ReadingADefinitionDropsStackedCommands) {
  write("BOARDS.DEF", std::string(sample_definition));
  commands.cmdline = "G";
  (void)read_list_definition("BOARDS.DEF");
  EXPECT_EQ(commands.cmdline, "");
}

// The catalogue of these tests: three lists, one with words after its path, one without a path.
constexpr std::string_view catalogue =
    "Telnet_Boards TELNET.DEF\r\n"
    "Dial-Up_Archive;DIALUP.DEF G Q\r\n"
    "Title_Only\r\n";

TEST_F(Catalogue, PickListShowsTitlesAndTakesTheNumber) {
  struct pick_case {
    const char* name;
    std::string keys;
    std::string want;  // list_def_name afterwards
  };
  const pick_case cases[] = {
      {"Enter picks list 1", "\r", "TELNET.DEF"},
      {"a number", "2\r", "DIALUP.DEF"},
      {"a leading zero", "02\r", "DIALUP.DEF"},
      {"a title without a path", "3\r", ""},
      {"0", "0\r\r", "*"},
      {"00", "00\r\r", "*"},
      {"above the count", "4\r\r", "*"},
      {"not a number", "a\r\r", "*"},
      {"a blank", " \r\r", "*"},
  };
  for (const pick_case& c : cases) {
    write(std::string(catalogue_name), std::string(catalogue));
    door.list_def_name = "OLD.DEF";
    rec.shown.clear();
    console_feed_keys(c.keys);
    pick_list();
    EXPECT_EQ(door.list_def_name, c.want) << c.name;
    EXPECT_EQ(commands.cmdline, "") << c.name << ": no word of the catalogue is left to run";
    const bool invalid = c.want == "*";
    EXPECT_EQ(shown("You have specified an invalid list number."), invalid) << c.name;
    EXPECT_EQ(shown("Press (Enter) to continue:"), invalid) << c.name;
  }
  const std::vector<std::string> got = lines();
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[0], "1. Telnet Boards");
  EXPECT_EQ(got[1], "2. Dial-Up Archive");
  EXPECT_EQ(got[2], "3. Title Only");
  EXPECT_EQ(got[3], "");
  EXPECT_EQ(got[4], "Which list do you want to search, (Enter)=1 (\x1b[2C)\x1b[3D ");  // the last answer
}

TEST_F(Catalogue, CatalogueEdges) {
  // An empty catalogue shows one untitled entry, and picking it names no definition file.
  write(std::string(catalogue_name), "");
  console_feed_keys("\r");
  pick_list();
  EXPECT_EQ(lines()[0], "1. ");
  EXPECT_EQ(door.list_def_name, "");
  EXPECT_FALSE(list_named());

  // Two delimiters in a row make an empty second word.
  write(std::string(catalogue_name), "Title;;PATH.DEF\r\n");
  console_feed_keys("\r");
  pick_list();
  EXPECT_EQ(door.list_def_name, "");

  // More than 99 lists: every one is shown, only two digits can be typed.
  std::string big;
  for (int i = 1; i <= 120; ++i) big += "List_" + std::to_string(i) + " L" + std::to_string(i) + ".DEF\r\n";
  write(std::string(catalogue_name), big);
  rec.shown.clear();
  console_feed_keys("100\r");  // the third digit finds the field full
  pick_list();
  EXPECT_TRUE(shown("120. List 120\r\n"));
  EXPECT_EQ(door.list_def_name, "L10.DEF");
}

TEST_F(Catalogue, InformationShowsTheIntroductionWithPausesEveryNineteenLines) {
  std::vector<std::string> data;
  for (int i = 1; i <= 45; ++i) data.push_back("$WHITE$Intro line " + std::to_string(i));
  data.push_back("Heading");
  write("INTRO.DEF", "INTRO.TXT\r\n1 46\r\n46 46\r\nName 1 10 C\r\n");
  write("INTRO.TXT", crlf(data));
  door.list_def_name = "INTRO.DEF";
  console_feed_keys("\r\r");
  list_information();
  const std::vector<std::string> got = lines();
  std::vector<std::string> want = {""};
  for (int i = 1; i <= 45; ++i) {
    const bool after_pause = i == 20 || i == 39;
    if (after_pause) want.push_back("");  // the line end before the pause
    // The pause's prompt is erased and the next line written where it stood.
    want.push_back((after_pause ? "PAUSE " : "") + ("Intro line " + std::to_string(i)));
  }
  want.push_back("");
  std::vector<std::string> clean;
  for (std::string l : got) {
    if (l.starts_with("Press (Enter) to continue:")) l = "PAUSE " + l.substr(l.rfind("Intro line"));
    clean.push_back(l);
  }
  EXPECT_EQ(clean, want);
  EXPECT_FALSE(shown("Heading"));
}

TEST_F(Catalogue, InformationEdges) {
  // No list picked.
  list_information();
  EXPECT_EQ(lines(), (std::vector<std::string>{"", "You must pick a list to search first.", ""}));

  // An end of 0 (second line missing) shows nothing; lines past the end of the data are empty.
  write("NONE.DEF", "SHORT.TXT\r\n");
  write("SHORT.TXT", "only line\r\n");
  door.list_def_name = "NONE.DEF";
  rec.shown.clear();
  list_information();
  EXPECT_EQ(lines(), (std::vector<std::string>{"", ""}));

  write("PAST.DEF", "SHORT.TXT\r\n1 4\r\n");
  door.list_def_name = "PAST.DEF";
  rec.shown.clear();
  list_information();
  EXPECT_EQ(lines(), (std::vector<std::string>{"", "only line", "", "", ""}));
}

TEST_F(Catalogue, AMissingListFileIsARuntimeError) {
  struct missing_case {
    const char* name;
    void (*command)();
  };
  const missing_case cases[] = {
      {"catalogue", [] { pick_list(); }},
      {"definition", [] {
         door.list_def_name = "NOWHERE.DEF";
         list_information();
       }},
      {"data file", [] {
         write("LOST.DEF", "LOST.TXT\r\n1 3\r\n");
         door.list_def_name = "LOST.DEF";
         list_information();
       }},
  };
  for (const missing_case& c : cases) {
    std::filesystem::remove(std::string(error_log_name));
    EXPECT_EXIT(c.command(), ::testing::ExitedWithCode(fatal_exit_code), "") << c.name;
    const std::string log = slurp(std::string(error_log_name));
    EXPECT_NE(log.find(" Runtime error: 2 PC="), std::string::npos) << c.name << ": " << log;
  }
}

}  // namespace
}  // namespace vorla::display_test
