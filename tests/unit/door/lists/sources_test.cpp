// SPDX-License-Identifier: MIT
#include "door/lists/sources.h"

#include <gtest/gtest.h>

namespace vorla {
namespace {

using rows = std::vector<std::vector<std::string>>;

// Drops the line numbers, so tables can be compared by their text alone; the lines are checked in
// tests of their own.
rows values(const source_table& t) {
  rows out;
  for (const source_row& r : t.rows) out.push_back(r.values);
  return out;
}

TEST(CsvSource, RealWorldShapes) {
  struct csv_case {
    const char* name;
    std::string bytes;
    std::vector<std::string> columns;
    rows want;
  };
  // A trailing delimiter and a missing value differ: "1,2," has three values, the last one empty,
  // while "1" has one and is filled up to the three columns of the header.
  const csv_case cases[] = {
      {"quoted commas, doubled quotes, CR LF", "Name,Host\r\n\"Cafe, Paris\",\"say \"\"hi\"\"\"\r\n",
       {"Name", "Host"}, {{"Cafe, Paris", "say \"hi\""}}},
      {"LF ends, blank lines, a last line without its end", "Name,Host\n\nA,a.org\n\n\nB,b.org",
       {"Name", "Host"}, {{"A", "a.org"}, {"B", "b.org"}}},
      {"a byte order mark and blanks around header names", "\xEF\xBB\xBF Name , Host\r\nA,a\r\n",
       {"Name", "Host"}, {{"A", "a"}}},
      {"a line end inside quotes is one blank", "Name,Host\r\n\"Two\r\nLines\",h\r\n",
       {"Name", "Host"}, {{"Two Lines", "h"}}},
      {"short rows are filled, a trailing delimiter is an empty value", "A,B,C\r\n1\r\n1,2,\r\n",
       {"A", "B", "C"}, {{"1", "", ""}, {"1", "2", ""}}},
      {"old Mac CR ends", "A,B\r1,2\r3,4\r", {"A", "B"}, {{"1", "2"}, {"3", "4"}}},
  };
  for (const csv_case& c : cases) {
    const source_result r = read_csv(c.bytes);
    // The message reads r.error only when the check fails, which is just when there is an error to
    // read.
    ASSERT_FALSE(r.error) << c.name << ": " << r.error->text;
    EXPECT_EQ(r.table.columns, c.columns) << c.name;
    EXPECT_EQ(values(r.table), c.want) << c.name;
  }
  // Only the row "1" counts as short; filling it up does not hide that values were missing.
  const source_result counted = read_csv("A,B,C\r\n1\r\n1,2,3\r\n");
  EXPECT_EQ(counted.table.short_rows, 1);
  EXPECT_EQ(read_csv("A;B\r\n\"x;y\";z\r\n", ';').table.rows[0].values,
            (std::vector<std::string>{"x;y", "z"}));
}

TEST(CsvSource, RowsKnowTheirLines) {
  const source_result r = read_csv("A,B\r\n\r\n\"x\r\ny\",1\r\nz,2\r\n");
  ASSERT_EQ(r.table.rows.size(), 2u);
  EXPECT_EQ(r.table.rows[0].line, 3);
  EXPECT_EQ(r.table.rows[1].line, 5);  // after the line end inside the quotes
}

TEST(CsvSource, ErrorsNameTheLine) {
  struct bad {
    std::string bytes;
    int line;
    const char* text;
  };
  // An open quote is reported at the line where it opens, 3, not where the input ends. Too many
  // values are an error although too few are filled up, since an extra value has no column to go
  // to.
  const bad cases[] = {
      {"A,B\r\nx,y\r\n\"open,z\r\nmore\r\n", 3, "quoted field is never closed"},
      {"A,B\r\n\"x\"y,z\r\n", 2, "text after a closing quote"},
      {"A,B\r\n1,2\r\n1,2,3\r\n", 3, "3 values, but the header names 2 columns"},
      {",,\r\n1,2,3\r\n", 1, "the header row names no column"},
      {"\r\n\r\n", 1, "no header row"},
  };
  for (const bad& c : cases) {
    const source_result r = read_csv(c.bytes);
    // This has to stop the test on failure, because the next lines read through r.error.
    ASSERT_TRUE(r.error) << c.text;
    EXPECT_EQ(r.error->line, c.line) << c.text;
    EXPECT_EQ(r.error->text, c.text);
  }
}

TEST(SynctermSource, SectionsKeysAndComments) {
  const std::string lst =
      "; SyncTERM dialing directory\r\n"
      "Version=1\r\n"  // before any board: belongs to none
      "\r\n"
      "[Dark Star BBS]\r\n"
      "\tConnectionType=Telnet\r\n"
      "\taddress = darkstar.example.org \r\n"
      "\tPort=2323\r\n"
      "\tFont=Codepage 437 English\r\n"  // unknown to the door: kept as a column
      "# another comment\n"
      "[Quiet Board]\n"
      "ADDRESS=quiet.example.net\n"
      "[Dark Star BBS]\n"
      "Address=darkstar2.example.org\n"
      "Comment=back up, a=b\n";
  const source_result r = read_syncterm(lst);
  ASSERT_FALSE(r.error) << r.error->text;
  // Name comes first, from the section headings; the other columns follow in the order their keys
  // first appear. Keys match without regard to case and keep their first spelling, so ADDRESS and
  // Address both land in "address".
  EXPECT_EQ(r.table.columns,
            (std::vector<std::string>{"Name", "ConnectionType", "address", "Port", "Font", "Comment"}));
  // Two sections with the same name stay two rows. A line is split at its first equals sign, so
  // the comment keeps "a=b" whole.
  EXPECT_EQ(values(r.table),
            (rows{{"Dark Star BBS", "Telnet", "darkstar.example.org", "2323", "Codepage 437 English", ""},
                  {"Quiet Board", "", "quiet.example.net", "", "", ""},
                  {"Dark Star BBS", "", "darkstar2.example.org", "", "", "back up, a=b"}}));
  EXPECT_EQ(r.table.rows[1].line, 10);
}

TEST(SynctermSource, ErrorsNameTheLine) {
  source_result r = read_syncterm("[A]\r\nAddress=a\r\n[Broken\r\n");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->line, 3);
  r = read_syncterm("[A]\nAddress=a\njust words\n");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->line, 3);
  EXPECT_EQ(r.error->text, "neither a [section] nor a Key=Value line");
}

// A read keeping some columns holds exactly those columns' values of the whole read, and a read
// of the names alone holds the whole read's columns and no row.
TEST(SourcePick, KeptColumnsAreTheWholeReadsColumns) {
  // The second row is one value after another up to the second of four columns, so it is short;
  // the last row ends in a delimiter and is not.
  const std::string csv_bytes = "A,B,C,D\r\n1,2,3,4\r\n5,\"6,x\"\r\n7,8,9,\r\n";
  const std::string lst = "[One]\nb=1\nc=2\n[Two]\nd=3\nB=4\nname=Renamed\n[Three]\n";
  for (const bool syncterm : {false, true}) {
    // One reader for both formats lets the same checks run on each; an empty pick reads
    // everything.
    auto read = [&](const source_pick& p) { return syncterm ? read_syncterm(lst, p) : read_csv(csv_bytes, ',', p); };
    const source_result whole = read({});
    ASSERT_FALSE(whole.error);
    source_pick names;
    names.columns_only = true;
    const source_result header = read(names);
    ASSERT_FALSE(header.error);
    EXPECT_EQ(header.table.columns, whole.table.columns);
    EXPECT_TRUE(header.table.rows.empty());
    // Numbers are column positions counted from 0. The empty list is a case of its own: it keeps
    // no column, unlike a pick left alone, which keeps them all.
    for (const std::vector<int>& keep : {std::vector<int>{0, 2}, std::vector<int>{1, 3}, std::vector<int>{}}) {
      source_pick pick;
      pick.keep = keep;
      const source_result part = read(pick);
      ASSERT_FALSE(part.error);
      std::vector<std::string> want_columns;
      rows want;
      for (int c : keep) want_columns.push_back(whole.table.columns[static_cast<std::size_t>(c)]);
      for (const source_row& r : whole.table.rows) {
        // The row is added before its values are, so with no column kept there are still as many
        // rows as in the whole read, each of them empty.
        want.emplace_back();
        for (int c : keep) want.back().push_back(r.values[static_cast<std::size_t>(c)]);
      }
      EXPECT_EQ(part.table.columns, want_columns) << syncterm;
      EXPECT_EQ(values(part.table), want) << syncterm;
      // Short rows are counted against the full header, so the count does not depend on the
      // columns kept.
      EXPECT_EQ(part.table.short_rows, whole.table.short_rows);
    }
  }
}

// Past the stated limits a read fails at the line that went past, whatever is kept.
TEST(SourcePick, LimitsNameTheLine) {
  std::string wide;
  // The loop includes the limit itself, which gives 1001 names, c0 to c1000, one too many.
  for (std::size_t i = 0; i <= source_column_limit; ++i) wide += (i ? ",c" : "c") + std::to_string(i);
  std::string keys = "[A]\n";
  for (std::size_t i = 1; i < source_column_limit; ++i) keys += "k" + std::to_string(i) + "=v\n";
  keys += "[B]\nName=x\nK1=y\nlast=z\n";
  std::string sections;
  // Each section is a single line, so the one past the limit is also the line number of the error.
  for (std::size_t i = 0; i <= source_row_limit; ++i) sections += "[]\n";
  source_pick names;
  names.columns_only = true;
  source_pick none;
  none.keep = std::vector<int>{0};
  const struct {
    source_result r;
    int line;
    std::string text;
  } cases[] = {
      {read_csv(wide + "\r\n1\r\n"), 1, "the header names more than 1000 columns, the most a source may have"},
      {read_syncterm(keys, names), static_cast<int>(source_column_limit) + 4,
       "more than 1000 different keys, the most a source may have"},
      {read_syncterm(sections, none), static_cast<int>(source_row_limit) + 1,
       "more than 2000000 boards, the most a source may have"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.r.error) << c.text;
    EXPECT_EQ(c.r.error->line, c.line);
    EXPECT_EQ(c.r.error->text, c.text);
  }
  // At the limits themselves, everything is read.
  EXPECT_FALSE(read_syncterm(keys.substr(0, keys.rfind("last=")), names).error);
  // Cutting three bytes removes one "[]" line and leaves exactly as many sections as allowed.
  EXPECT_FALSE(read_syncterm(sections.substr(3), names).error);
}

TEST(Cp437Text, ConvertsAndCountsWhatItCannotShow) {
  struct conv {
    std::string utf8;
    std::string cp437;
    int replaced;
  };
  // A well-formed character that CP437 lacks becomes one question mark however many bytes it has,
  // so the snowman's three bytes and the emoji's four give one each. Malformed input is replaced
  // byte by byte, so C0 AF gives two.
  const conv cases[] = {
      {"Caf\xC3\xA9 M\xC3\xBCnchen", "Caf\x82 M\x81nchen", 0},
      {"\xE2\x95\x90\xE2\x94\x80", "\xCD\xC4", 0},           // box drawing
      {"snow \xE2\x98\x83 \xF0\x9F\x98\x80", "snow ? ?", 2},   // not in CP437
      {"latin-1 \xE9!", "latin-1 ?!", 1},                      // not UTF-8 at all
      {"\xC0\xAF overlong", "?? overlong", 2},
      {"tab\there\x1A", "tab?here?", 2},                        // controls never reach a record
      {"\xE2\x82", "??", 2},                                    // cut short
  };
  for (const conv& c : cases) {
    // The count comes back through this variable, so the conversion must run before the count is
    // compared.
    int replaced = 0;
    EXPECT_EQ(to_cp437(c.utf8, replaced), c.cp437) << c.utf8;
    EXPECT_EQ(replaced, c.replaced) << c.utf8;
  }
  // The way back turns one byte into several: 82 becomes the two bytes of the accented e, and CD
  // the three of the double line.
  EXPECT_EQ(cp437_to_utf8("Caf\x82 \xCD"), "Caf\xC3\xA9 \xE2\x95\x90");
}

}  // namespace
}  // namespace vorla
