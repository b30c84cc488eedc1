// SPDX-License-Identifier: MIT
#include "door/lists/check.h"

#include <gtest/gtest.h>

#include <map>

namespace vorla {
namespace {

using files = std::map<std::string, std::string>;

// Runs check_lists on files held in memory and returns its problems as printed lines, in the order
// reported. A name the map lacks gives nullopt, which stands for a file that is missing or cannot
// be read.
std::vector<std::string> check(const files& f) {
  std::vector<std::string> out;
  for (const check_problem& p : check_lists([&](std::string_view name) -> std::optional<std::string> {
         const auto it = f.find(std::string(name));
         if (it == f.end()) return std::nullopt;
         return it->second;
       }))
    out.push_back(problem_line(p));
  return out;
}

// A list as the import makes it: nothing to report.
const files good = {
    {"VORLA.LST", "Telnet_Guide T.DEF\r\nOld_List O.DEF\r\n"},
    {"T.DEF", "T.TXT\r\n1 2\r\n2 3\r\nName 1 10 C NAME\r\nAddress 12 30 C ADDRESS\r\nPort 32 36 N PORT\r\n"},
    {"T.TXT", "\x1B[1;33mIntro \xCD\xCD\r\nName\r\n\xC4\xC4\r\nAlpha      a.example.org       23\r\n"
              "Beta       b.example.org       2323\r\n"},
    {"O.DEF", "O.TXT\r\n1 1\r\n1 1\r\nName 1 10 C\r\n"},
    {"O.TXT", "Heading\r\nAnything\r\n"},
};

TEST(CheckLists, AListAsTheImportMakesItPasses) { EXPECT_EQ(check(good), std::vector<std::string>{}); }

TEST(CheckLists, ReportsEachProblemWithItsFileAndLine) {
  // One file of the good set with other bytes, and every line the check should then print.
  struct problem_case {
    const char* name;
    std::string file;
    std::string bytes;
    std::vector<std::string> want;
  };
  const problem_case cases[] = {
      {"a missing definition file", "VORLA.LST", "Telnet_Guide T.DEF\r\nGone G.DEF\r\nTitle_only\r\n",
       {"VORLA.LST:2: the definition file G.DEF is missing or cannot be read",
        "VORLA.LST:3: names no definition file after its title"}},
      {"a missing data file", "T.DEF", "NONE.TXT\r\n1 1\r\n1 1\r\nName 1 10 C\r\n",
       {"T.DEF:1: the data file NONE.TXT is missing or cannot be read"}},
      {"fields that overlap, run backwards, pass 255 or lie beyond the records", "T.DEF",
       "T.TXT\r\n1 2\r\n2 3\r\nName 1 10 C\r\nHost 10 30 C\r\nBack 40 35 C\r\nFar 250 260 C\r\n"
       "Gone 60 70 C\r\nPort 32 36 N HOSTNAME\r\nNum x 9 C\r\nShort 1 2\r\n",
       {"T.DEF:5: columns 10-30 overlap the field of line 4 (1-10)",
        "T.DEF:6: the field's last column comes before its first",
        "T.DEF:7: the field reaches column 260; the door reads 255",
        "T.DEF:9: unknown fifth word \"HOSTNAME\" (NAME, ADDRESS, PORT, TYPE, SEEN or SOFTWARE)",
        "T.DEF:10: the field's columns must be numbers from 1",
        "T.DEF:11: a field line needs four words: name, first column, last column, type",
        "T.DEF:11: columns 1-2 overlap the field of line 4 (1-10)",
        "T.TXT:4: the record ends at column 33, before its last field (from column 60)",
        "T.TXT:5: the record ends at column 35, before its last field (from column 60)",
        "T.DEF:8: the field starts at column 60, beyond every record (the widest ends at column 35)"}},
      {"the probe's fields: SOFTWARE taken, a SEEN field too narrow for its date", "T.DEF",
       "T.TXT\r\n1 2\r\n2 3\r\nName 1 10 c software\r\nAddress 12 30 C ADDRESS\r\nSeen 32 36 C Seen\r\n",
       {"T.DEF:6: a SEEN field holds a date as MM-DD-YY: it needs 8 columns, not 5"}},
      {"headings and introduction beyond the end", "T.DEF",
       "T.TXT\r\n1 9\r\n7 8\r\nName 1 10 C\r\n",
       {"T.DEF:2: the introduction runs to line 8, but T.TXT has 5 lines",
        "T.DEF:3: the headings end at line 8, but T.TXT has 5 lines"}},
      {"headings that end before they begin, and numbers that are none", "T.DEF",
       "T.TXT\r\n1 x\r\n3 2\r\nName 1 10 C\r\n",
       {"T.DEF:2: the second number, where the introduction ends, is missing or not a number",
        "T.DEF:3: the last heading line comes before the first"}},
      {"tabs, control bytes, UTF-8, CR inside a line, long lines", "T.TXT",
       "Intro\r\nName\r\n\xC4\xC4\r\nAlpha\tx  a.example.org       23\r\nBeta \x01     b.example.org       23\r\n"
       "Caf\xC3\xA9      c.example.org       23\r\nD\rE         d.example.org       23\r\n" +
           std::string(256, 'x') + "\r\n",
       {"T.TXT:4: a tab, which the door shows as one character, so the columns shift",
        "T.TXT:5: control byte 0x01, which is not CP437 text",
        "T.TXT:6: UTF-8 text; the door's files hold CP437",
        "T.TXT:7: a CR inside the line (the door ends lines at LF)",
        "T.TXT:8: longer than 255 characters; the door cuts the rest",
        "T.TXT:4: the record ends at column 31, before its last field (from column 32)"}},
      {"LF-only line ends and text after a ^Z", "O.TXT", "Heading\nA\r\nB\n\x1Alost\r\n",
       {"O.TXT:1: 2 lines end with LF alone; the door's files end their lines with CR LF",
        "O.TXT:4: ^Z ends the file here; the 6 bytes after it are never read"}},
  };
  for (const problem_case& c : cases) {
    // Each case changes a fresh copy, so one case's damage never shows up in the next.
    files f = good;
    f[c.file] = c.bytes;
    // The whole list is compared, so an extra problem or another order fails as well. Problems
    // seen while reading the definition come before those of the records, and a field beyond every
    // record comes last, since it needs the widest record.
    EXPECT_EQ(check(f), c.want) << c.name;
  }
}

TEST(CheckLists, FieldCountsAndCatalogueLength) {
  files f = good;
  std::string def = "O.TXT\r\n1 1\r\n1 1\r\n";
  for (int i = 1; i <= 16; ++i) def += "F" + std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(i) + " C\r\n";
  f["O.DEF"] = def;
  // The record is 16 characters wide and reaches every field, which leaves the number of fields as
  // the only problem.
  f["O.TXT"] = "Heading\r\n" + std::string(16, 'x') + "\r\n";
  EXPECT_EQ(check(f), std::vector<std::string>{"O.DEF:19: more than 15 fields; the door reads the first 15 and drops this one"});

  f = good;
  for (int i = 0; i < 99; ++i) f["VORLA.LST"] += "More O.DEF\r\n";
  EXPECT_EQ(check(f), std::vector<std::string>{
                          "VORLA.LST:100: lists after the 99th cannot be chosen (the answer takes two digits)"});
  // A catalogue that is missing and one that is empty get different messages, neither with a line
  // number.
  EXPECT_EQ(check({}), std::vector<std::string>{"VORLA.LST: the catalogue VORLA.LST is missing or cannot be read"});
  EXPECT_EQ(check({{"VORLA.LST", ""}}), std::vector<std::string>{"VORLA.LST: the catalogue names no list"});
}

TEST(CheckLists, ManyBadRecordsAreCountedNotListed) {
  files f = good;
  std::string data = "Intro\r\nName\r\n\xC4\xC4\r\n";
  for (int i = 0; i < 25; ++i) data += "Short\r\n";
  f["T.TXT"] = data;
  std::vector<std::string> records;
  // Only the data file's problems are kept, because records this short can also bring up the
  // definition's fields.
  for (const std::string& line : check(f))
    if (line.starts_with("T.TXT")) records.push_back(line);
  // The reports stop at check_reports_per_kind, and one more line gives the full count of 25.
  ASSERT_EQ(records.size(), static_cast<std::size_t>(check_reports_per_kind) + 1);
  EXPECT_EQ(records.front(), "T.TXT:4: the record ends at column 5, before its last field (from column 32)");
  EXPECT_EQ(records.back(), "T.TXT: 25 records are empty or end before their last field");
}

}  // namespace
}  // namespace vorla

namespace vorla {
namespace {

TEST(CheckLists, NamesInsideTheDoorsDirectoryOnly) {
  // ".." counts only when it is a whole part of the path, so "a..b" and "..x/y" are ordinary
  // names. Both slashes separate parts.
  for (std::string_view inside : {"NEWBBS.TXT", "lists/NEWBBS.TXT", "LISTS\\NEWBBS.TXT", "a..b", "..x/y", "./X.DEF"})
    EXPECT_TRUE(name_inside_door(inside)) << inside;
  // A drive letter is refused even without a slash after it, and "a/.." even though it leads back
  // to where it began: the name is judged by its parts, not by where it ends up.
  for (std::string_view outside : {"", "/etc/shadow", "\\etc\\shadow", "C:\\PCB\\X.TXT", "c:x", "../x", "..",
                                   "lists/../../x", "lists\\..\\x", "a/.."})
    EXPECT_FALSE(name_inside_door(outside)) << outside;
  // The check reports such a name and never asks for the file.
  std::vector<std::string> asked;
  // The reader notes every name it is asked for, so the test can tell a file that was never
  // requested from one that was requested and not found.
  const std::vector<check_problem> p = check_lists([&](std::string_view name) -> std::optional<std::string> {
    asked.emplace_back(name);
    return name == "VORLA.LST" ? std::optional<std::string>("Stolen /etc/shadow\r\n") : std::nullopt;
  });
  EXPECT_EQ(asked, std::vector<std::string>{"VORLA.LST"});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(problem_line(p[0]), "VORLA.LST:1: the definition file /etc/shadow lies outside the door's directory "
                                "(an absolute name or \"..\"); it is not read");
}

}  // namespace
}  // namespace vorla
