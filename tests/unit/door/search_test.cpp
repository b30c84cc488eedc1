// SPDX-License-Identifier: MIT
#include "door/search.h"

#include <random>

#include "framework/conversation/more.h"
#include "framework/conversation/line.h"
#include "framework/base/util.h"
#include "tests/unit/door/list_fixture.h"

namespace vorla::display_test {
namespace {

using Search = ListTest;

// A search in columns first to last, or in the whole record.
record_search in_columns(int first, int last, std::string_view typed) {
  list_definition def;
  def.fields.push_back({"Field", first, last, 'C'});
  // Field numbers count from 1, so 1 picks the field just added. Number 0, as in anywhere(), means
  // the whole record.
  return make_record_search(def, 1, typed);
}
record_search anywhere(std::string_view typed) { return make_record_search({}, 0, typed); }

// The record with `text` placed from column `column` (from 1) of an otherwise dotted line.
std::string placed(std::string_view text, int column, std::size_t length = 30) {
  std::string r(length, '.');
  // The column must lie between 1 and length + 1, or replace throws. Text that overhangs the end
  // makes the record longer instead of being cut.
  r.replace(static_cast<std::size_t>(column) - 1, text.size(), text);
  return r.substr(0, std::max(length, static_cast<std::size_t>(column) - 1 + text.size()));
}

TEST_F(Search, FieldColumnsDecideAMatch) {
  struct match_case {
    const char* name;
    std::string record;
    record_search search;
    bool want;
  };
  // A match has to fit inside the field with its whole length: in columns 10 to 19, "ab" at 18
  // takes 18 and 19 and counts, while at 19 it would need column 20. A record of 12 characters
  // still offers its columns 10 to 12 to that field.
  const match_case cases[] = {
      {"at the first column", placed("ab", 10), in_columns(10, 19, "ab"), true},
      {"ending at the last column", placed("ab", 18), in_columns(10, 19, "ab"), true},
      {"running past the last column", placed("ab", 19), in_columns(10, 19, "ab"), false},
      {"starting before the first column", placed("ab", 9), in_columns(10, 19, "ab"), false},
      {"other letter case", placed("aB", 12), in_columns(10, 19, "Ab"), true},
      {"record shorter than the first column", "short", in_columns(10, 19, "s"), false},
      {"record ending inside the field", "123456789abc", in_columns(10, 19, "BC"), true},
      {"string longer than what the record has", "123456789abc", in_columns(10, 19, "abcd"), false},
      {"string longer than the field", placed("abcdefghijk", 10), in_columns(10, 19, "abcdefghijk"), false},
      {"one-column field", placed("x", 5), in_columns(5, 5, "X"), true},
      {"columns before 1 start at column 1", "abc", in_columns(-3, 2, "ab"), true},
      {"last column before the first", "abcdef", in_columns(4, 2, "d"), false},
      {"blanks are part of the string", "Leeds UK", in_columns(1, 8, "s U"), true},
      {"trailing blank not trimmed", "Leeds UK", in_columns(1, 8, "UK "), false},
      {"whole record, anywhere", placed("Mystic", 25, 40), anywhere("mYSTIC"), true},
      {"whole record, a blank", "Two words", anywhere(" "), true},
      {"whole record without a blank", "Oneword", anywhere(" "), false},
      {"whole record, empty record", "", anywhere("a"), false},
      {"CP437 letters keep their case", "Caf\x82", anywhere("CAF\x90"), false},
      {"CP437 bytes match themselves", "Caf\x82 \xDB\xDB", anywhere("AF\x82 \xDB"), true},
      {"only a to z are folded", "[x]", anywhere("{X}"), false},
  };
  for (const match_case& c : cases)
    EXPECT_EQ(record_matches(c.record, c.search), c.want) << c.name << ": " << c.record;
}

// The rule spelled out slowly: both upper-cased, the field cut out, then a plain find.
bool reference_match(std::string record, const record_search& s) {
  // Only the record is folded below, so the needle must already be in capitals when it gets here.
  std::string needle = s.needle;
  for (char& c : record) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  if (!s.whole_record) {
    const int first = std::max(s.first_column, 1);
    // This has to come before substr, which throws for a start beyond the end. A reversed field
    // such as 4 to 2 would give a length of -1, which turns into a huge unsigned number and would
    // take the rest of the record.
    if (s.last_column < first || static_cast<std::size_t>(first) > record.size()) return false;
    record = record.substr(static_cast<std::size_t>(first) - 1,
                           static_cast<std::size_t>(s.last_column - first + 1));
  }
  return record.find(needle) != std::string::npos;
}

TEST_F(Search, MatchingAgreesWithTheRuleAtEveryPosition) {
  // Records up to 255 bytes with the string (in mixed case) at every position, near misses
  // that differ in the last or first byte, and fields over every stretch of columns.
  std::mt19937 rng(7);
  // The generator has a fixed seed, so a failing record comes up again on the next run.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int length : {0, 1, 15, 16, 17, 31, 32, 33, 100, 255}) {
    for (const std::string needle : {"q", "Qz", "zebra", "ab\xDB" "cd", "0123456789abcdefg!"}) {
      // A needle longer than the record gives no positions: the 18-byte one is first tried at
      // length 31.
      for (int at = 0; at + static_cast<int>(needle.size()) <= length; ++at) {
        std::string record(static_cast<std::size_t>(length), 'x');
        // Roughly half the bytes are random and could form a short needle by chance, so the
        // expected answer comes from reference_match and not from the position.
        for (char& c : record) c = static_cast<char>(byte(rng) % 2 ? 'x' : byte(rng));
        record.replace(static_cast<std::size_t>(at), needle.size(), needle);
        // Flipping this bit changes the case of a letter, which must still match. For the needle
        // that starts with '0' it gives a different byte, and so a near miss.
        if (at % 3 == 1) record[static_cast<std::size_t>(at)] ^= 0x20;  // the other case
        // No needle contains '~', so the copy placed here no longer matches.
        if (at % 5 == 2) record[static_cast<std::size_t>(at) + needle.size() - 1] = '~';
        const record_search whole = anywhere(needle);
        ASSERT_EQ(record_matches(record, whole), reference_match(record, whole))
            << "length " << length << " at " << at << " needle " << needle;
        const int first = 1 + at % 7;
        // The field's width runs from one column less than the needle to two more. With "q" at
        // position 0 the columns are 1 to 0, a field with no width.
        const int last = first + static_cast<int>(needle.size()) + at % 4 - 2;
        const record_search field = in_columns(first, last, needle);
        ASSERT_EQ(record_matches(record, field), reference_match(record, field))
            << "length " << length << " at " << at << " columns " << first << "-" << last;
      }
    }
  }
}

// The records of a file that match, read one by one through the rule.
std::vector<std::string> matches_one_by_one(const std::string& name, const record_search& s) {
  list_file f;
  list_open(f, name, 65024);
  std::vector<std::string> out;
  // The end is asked for after a read, so the last record is examined before the loop stops.
  // Matches are copied into strings that do not depend on the file's buffer.
  do {
    const std::string_view r = list_read_line(f);
    if (record_matches(r, s)) out.emplace_back(r);
  } while (!list_eof(f));
  return out;
}

std::vector<std::string> matches_passing_over(const std::string& name, const record_search& s,
                                              std::uint32_t buffer) {
  list_file f;
  list_open(f, name, buffer);
  std::vector<std::string> out;
  for (std::string_view r; next_match(f, s, r);) out.emplace_back(r);
  return out;
}

TEST_F(Search, PassingOverABufferFindsTheSameRecords) {
  // Lines of every length up to 300 (cut at 255), CR LF and LF ends, the string inside fields,
  // outside them, past column 255 and split across buffer refills.
  std::mt19937 rng(11);
  std::string file;
  const char* words[] = {"leeds", "LEEDS uk", "Reno", "le", "eds", "xleedsx", "\xDB"};
  for (int i = 0; i < 400; ++i) {
    std::string line;
    const std::size_t length = rng() % 300;
    while (line.size() < length) line += rng() % 4 == 0 ? words[rng() % 7] : std::string(1 + rng() % 9, ' ');
    // The loop above stops once the line is long enough, so this cuts the last piece back to the
    // chosen length.
    line.resize(length, '-');
    file += line + (rng() % 3 == 0 ? "\n" : "\r\n");
  }
  file += std::string(260, 'z') + "leeds";  // found only past the cut, at the end of the file
  write("MIXED.TXT", file);
  // The columns 250 to 300 reach past the cut at 255, so that search can match only in the part
  // that is kept.
  const record_search searches[] = {anywhere("leeds"), anywhere("S U"), anywhere("\xDB"),
                                    anywhere("zzzzleeds"), in_columns(10, 40, "leeds"),
                                    in_columns(1, 255, "eds"), in_columns(250, 300, "e")};
  for (const record_search& s : searches) {
    const std::vector<std::string> want = matches_one_by_one("MIXED.TXT", s);
    // A buffer of 16 bytes is smaller than most of these lines, so records have to be put together
    // over several refills.
    for (const std::uint32_t buffer : {16u, 100u, 4096u, 65024u})
      EXPECT_EQ(matches_passing_over("MIXED.TXT", s, buffer), want) << s.needle << " " << buffer;
  }
  // The string would need columns 257 to 265 of the last line. Checking for none here shows that
  // the comparison above did not pass with both sides wrongly finding it.
  EXPECT_EQ(matches_one_by_one("MIXED.TXT", anywhere("zzzzleeds")).size(), 0u);
}

TEST_F(Search, AnswerFieldWidths) {
  list_definition def;
  def.fields = {{"Wide", 1, 25, 'C'}, {"One", 5, 5, 'C'}, {"Back", 9, 3, 'C'}, {"Huge", 1, 900, 'C'}};
  EXPECT_EQ(search_width(def, 0), 30);
  EXPECT_EQ(search_width(def, 1), 25);   // the field's whole width
  EXPECT_EQ(search_width(def, 2), 1);    // a field of one column takes one character
  EXPECT_EQ(search_width(def, 3), 1);
  EXPECT_EQ(search_width(def, 4), 255);  // the longest answer a line takes
}

// A data file: a three-line introduction, two heading lines, then `records` boards of which
// every one whose number is even is in "Leeds".
std::string boards(int records) {
  std::vector<std::string> lines = {"Intro 1", "Intro 2", "Intro 3", "Name                Phone        City",
                                    "==================================="};
  for (int i = 1; i <= records; ++i) {
    std::string name = "Board " + std::to_string(i);
    // Padding the name to 20 puts the phone number at column 21 and the city at column 34.
    name.resize(20, ' ');
    lines.push_back(name + "555-0100     " + (i % 2 == 0 ? "Leeds" : "Tampa"));
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

class SearchListing : public Search {
 protected:
  void SetUp() override {
    Search::SetUp();
    write("BOARDS.DEF", std::string(sample_definition));
    write("BOARDS.TXT", boards(60));
    door.list_def_name = "BOARDS.DEF";
  }
  // The text shown from the form feed on, split at line ends.
  static std::vector<std::string> listing() {
    std::vector<std::string> all = lines();
    // The form feed has to be a line of its own. If none was shown the result is empty, so callers
    // check the size before they index deep into it.
    const auto ff = std::find(all.begin(), all.end(), "\f");
    return ff == all.end() ? std::vector<std::string>{} : std::vector<std::string>(ff + 1, all.end());
  }
};

TEST_F(SearchListing, DialogueShowsFieldsAndSizesTheStringPrompt) {
  console_feed_keys("3\rleeds\r\r");
  search_list();
  const std::vector<std::string> got = lines();
  ASSERT_GE(got.size(), 10u);
  EXPECT_EQ(got[0], "");
  EXPECT_EQ(got[1], "1. BBS Name");
  EXPECT_EQ(got[2], "2. Phone");
  EXPECT_EQ(got[3], "3. City");
  EXPECT_EQ(got[4], "");
  EXPECT_EQ(got[5], "What field do you want to search by or (E) for entire list? (\x1b[2C)\x1b[3D3");
  EXPECT_EQ(got[6], "");
  EXPECT_EQ(got[7], "");
  EXPECT_EQ(got[8], "Enter the string you wish to search for (\x1b[12C)\x1b[13Dleeds");
}

TEST_F(SearchListing, MatchesComeTwentyTwoAPageUnderTheHeadings) {
  console_feed_keys("3\rLEEDS\ry\r\r");  // 30 matches: one question, Y, then the final pause
  search_list();
  const std::vector<std::string> got = listing();
  ASSERT_GE(got.size(), 33u);
  EXPECT_EQ(got[0], "Name                Phone        City");
  EXPECT_EQ(got[1], "===================================");
  // Leeds boards have even numbers, so the first page holds boards 2 to 44 and the 23rd match is
  // board 46.
  for (int i = 0; i < 22; ++i)
    EXPECT_EQ(got[2 + i].substr(0, 20), pad_to("Board " + std::to_string(2 * (i + 1)), 20)) << i;
  EXPECT_EQ(got[24].substr(0, 44), std::string(continue_text.substr(7)));
  // The question takes 44 characters and the echoed answer one. The 46 backspaces then start at
  // 45, and the next record follows at 91 on the same output line.
  EXPECT_EQ(got[24].substr(45, 46), std::string(46, '\b'));  // after the echoed answer
  EXPECT_EQ(got[24].substr(91), "Board 46            555-0100     Leeds");
  EXPECT_EQ(got[31].substr(0, 8), "Board 60");
  EXPECT_EQ(count("Continue Listing"), 1);
  EXPECT_EQ(count("Press (Enter) to continue:"), 1);
  EXPECT_EQ(count("Tampa"), 0);
}

TEST_F(SearchListing, NoAtTheQuestionLeavesAtOnce) {
  // "board" is in each of the 60 records, so the first page fills at board 22 and the question
  // comes before board 23.
  console_feed_keys("e\rboard\rn\r");
  search_list();
  EXPECT_EQ(count("Continue Listing"), 1);
  EXPECT_FALSE(shown("Board 23 "));
  EXPECT_FALSE(shown("Press (Enter) to continue:"));
  EXPECT_EQ(commands.cmdline, "");
}

TEST_F(SearchListing, EveryTwentyThirdMatchAsksAgain) {
  console_feed_keys("e\r555\r\ry\rx\r\r");  // 60 matches: questions before 23, 45 and 67
  search_list();
  // Sixty matches make pages of 22, 22 and 16. Enter alone answers the first question and Y the
  // second, and both go on.
  EXPECT_EQ(count("Continue Listing"), 2);
  EXPECT_TRUE(shown("Board 60 "));
  EXPECT_EQ(count("Press (Enter) to continue:"), 1);
}

TEST_F(SearchListing, EarlyReturns) {
  struct early_case {
    const char* name;
    std::string keys;
    const char* message;  // nullptr: none
    bool pause;
  };
  // An empty answer leaves without a word. A bad field number is followed by a pause, which the
  // second Enter in those key strings answers.
  const early_case cases[] = {
      {"empty field choice", "\r", nullptr, false},
      {"field 0", "0\r\r", "Sorry, that is an invalid search field.", true},
      {"field beyond the last", "4\r\r", "Sorry, that is an invalid search field.", true},
      {"not a number", "x\r\r", "Sorry, that is an invalid search field.", true},
      {"empty search string", "1\r\r", nullptr, false},
  };
  for (const early_case& c : cases) {
    // Cleared for each case, or a message from the one before would still count as shown.
    rec.shown.clear();
    console_feed_keys(c.keys);
    search_list();
    // The form feed opens a listing, so its absence shows that none was begun.
    EXPECT_FALSE(shown("\f")) << c.name;
    EXPECT_EQ(shown("Sorry, that is an invalid search field."), c.message != nullptr) << c.name;
    EXPECT_EQ(shown("Press (Enter) to continue:"), c.pause) << c.name;
  }
  door.list_def_name = "*";
  rec.shown.clear();
  console_feed_keys("\r");
  search_list();
  EXPECT_TRUE(shown("You must pick a list to search first."));
  EXPECT_EQ(count("Press (Enter) to continue:"), 1);
}

TEST_F(SearchListing, RecordsShowTheirColourCodesAndHeadingsPastTheEndAreEmpty) {
  // The three "i" lines fill the introduction, which makes "Head" the first heading line.
  write("BOARDS.TXT", "i\r\ni\r\ni\r\nHead\r\n");  // the second heading line is missing
  console_feed_keys("e\rhead\r\r");
  search_list();
  EXPECT_EQ(listing()[0], "Head");
  EXPECT_EQ(listing()[1], "");

  // With no boards this is just the introduction and headings, so the added line is the one record
  // and comes third in the listing.
  write("BOARDS.TXT", boards(0) + "$RED$Red Board @FIRST@\r\n");
  door_info.values.user_first = "MARY";
  rec.shown.clear();
  console_feed_keys("e\rred\r\r");
  search_list();
  EXPECT_EQ(listing()[2], "Red Board MARY");  // the colour shows as nothing without graphics
}

// A field of ten columns takes a string of ten: a word that fills the field is typed whole.
TEST_F(SearchListing, AFieldTakesAStringAsWideAsItsColumns) {
  write("TEN.DEF", "BOARDS.TXT\r\n1 4\r\n4 5\r\nSoftware 1 10 C\r\n");
  door.list_def_name = "TEN.DEF";
  console_feed_keys("1\rSYNCHRONET\r");
  const std::optional<search_request> r = field_dialogue();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->typed, "SYNCHRONET");
  EXPECT_FALSE(shown("\a"));  // no bell for a full field
  EXPECT_TRUE(shown("(\x1b[10C)\x1b[11D"));
}

// Ctrl-K (flushed by the line) and Ctrl-X (typed during the listing, here at the keyboard) stop
// the listing as No does; keys typed after a Ctrl-X are kept for the next prompt.
TEST_F(SearchListing, CtrlKAndCtrlXStopTheListingAsNoDoes) {
  struct stop_case {
    const char* name;
    std::int16_t line_count;
    const char* ahead;
    const char* left;
  };
  const stop_case cases[] = {
      {"Ctrl-K", line_flush_pending, "", ""},
      {"Ctrl-X", line_page_start, "ab\x18s", "s"},
  };
  for (const stop_case& c : cases) {
    rec.shown.clear();
    list_file data;
    open_at_headings(data, read_list_definition("BOARDS.DEF"));
    list_skip_lines(data, 2);
    output.line_count = c.line_count;
    output.type_ahead = c.ahead;
    EXPECT_FALSE(list_matches(data, make_record_search(read_list_definition("BOARDS.DEF"), 0, "board")))
        << c.name;
    EXPECT_EQ(count("Board "), 1) << c.name;  // the record shown as the key came
    EXPECT_EQ(output.type_ahead, c.left) << c.name;
  }
  output.line_count = line_page_start;
  rec.shown.clear();
  list_file data;
  open_at_headings(data, read_list_definition("BOARDS.DEF"));
  console_feed_keys("\r\r");
  EXPECT_TRUE(list_matches(data, make_record_search(read_list_definition("BOARDS.DEF"), 0, "board")));
  EXPECT_EQ(count("Board "), 60);  // without a key the listing runs to its end
}

// An imported list (its definition marked on line 2) came from outside: its records reach the
// caller exactly as they stand, while the sysop's own lists keep their macros working.
TEST_F(SearchListing, AnImportedListsRecordsReachTheCallerAsTheyStand) {
  const std::string hostile = "Eve @USER@ @HOMEPHONE@ @X4F $NONSTOP$ @MORE@ @CLS@ \x1b[2J";
  write("BOARDS.TXT", boards(0) + hostile + "\r\n");
  door_info.values.user_name = "MARY SMITH";
  door_info.values.graphics = true;
  for (const char* mark : {"1 4 IMPORTED", "1 4 imported"}) {
    std::string def(sample_definition);
    def.replace(def.find("1 4"), 3, mark);
    write("BOARDS.DEF", def);
    rec.shown.clear();
    console_feed_keys("e\reve\r\r");
    search_list();
    // White, then the record byte for byte but for its control byte; no pause came from it.
    EXPECT_NE(rec.shown.find("\x1b[0;1;37mEve @USER@ @HOMEPHONE@ @X4F $NONSTOP$ @MORE@ @CLS@ ?[2J\r\n"),
              std::string::npos) << mark << ": " << rec.shown;
    EXPECT_EQ(rec.shown.find("MARY"), std::string::npos) << mark;
    EXPECT_EQ(count("Press (Enter) to continue:"), 1) << mark;  // the command's own pause only
  }
  write("BOARDS.DEF", std::string(sample_definition));  // the sysop's own list: expanded
  rec.shown.clear();
  console_feed_keys("e\reve\r\r\r");
  search_list();
  EXPECT_NE(rec.shown.find("Eve MARY SMITH"), std::string::npos);
}

// The literal form is cut where the expanded one would be: the colour's name counts in the 240.
TEST_F(SearchListing, ALiteralRecordIsCutAtTheDisplayLimitAsAnExpandedOneIs) {
  door_info.values.graphics = true;
  const std::string record = std::string(250, 'x');
  rec.shown.clear();
  show_record(record, true);
  EXPECT_EQ(rec.shown, "\x1b[0;1;37m" + std::string(display_limit - 9, 'x') + "\r\n");
  rec.shown.clear();
  show_record(record, false);
  EXPECT_EQ(rec.shown, "\x1b[0;1;37m" + std::string(display_limit - 9, 'x') + "\r\n");
}

TEST_F(SearchListing, StringTypedAtTheFinalPauseBecomesTheNextCommand) {
  console_feed_keys("3\rtampa\r\rs\r");  // Enter at the question, S at the pause
  search_list();
  // The question's Enter leaves nothing behind. The lower-case s typed at the pause arrives as a
  // capital.
  EXPECT_EQ(commands.cmdline, "S");
}

}  // namespace
}  // namespace vorla::display_test
