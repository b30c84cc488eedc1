// SPDX-License-Identifier: MIT
#include "door/lists/review.h"

#include <gtest/gtest.h>

#include "tests/unit/fixture.h"

namespace vorla {
namespace {

// Name 1-20, address 22-46, port 48-52; two heading lines.
list_definition boards() {
  list_definition def;
  def.data_path = "BOARDS.TXT";
  def.header_first = 1;
  def.header_last = 2;
  def.fields = {{"BBS Name", 1, 20, 'C'}, {"Address", 22, 46, 'C'}, {"Port", 48, 52, 'N'}};
  def.name_field = 1;
  def.address_field = 2;
  def.port_field = 3;
  return def;
}

TEST(Review, NumbersAnswerAllOrAListWithinTheCount) {
  struct numbers_case {
    const char* text;
    std::optional<std::vector<int>> want;
  };
  // The order typed is kept and a repeat is dropped, so "3,1, 3" gives 3 then 1. One bad part,
  // such as the empty one in "1,,2", refuses the whole answer instead of being skipped.
  const numbers_case cases[] = {
      {"all", std::vector<int>{1, 2, 3}},
      {"2", std::vector<int>{2}},
      {"3,1, 3", std::vector<int>{3, 1}},
      {"4", std::nullopt},
      {"0", std::nullopt},
      {"1,,2", std::nullopt},
      {"", std::nullopt},
      {"x", std::nullopt},
  };
  for (const numbers_case& c : cases) EXPECT_EQ(review_numbers(c.text, 3), c.want) << c.text;
  EXPECT_EQ(list_name_of("lists/telnet.def"), "TELNET");
  // The second word of a catalogue line is the definition. A line with a single word gives none,
  // and further words are ignored.
  EXPECT_EQ(catalogue_definitions("A_List A.DEF\r\nTitle_only\r\nB B.DEF extra\r\n"),
            (std::vector<std::string>{"A.DEF", "B.DEF"}));
}

TEST(Review, ApprovingListsNewBoardsReplacesUpdatedOnesAndKeepsDuplicatesWaiting) {
  const test::test_dir dir("review");
  const list_definition def = boards();
  const std::string old_board = build_record(def, {"Old Name", "old.example.org", "23"});
  const std::string sysops = build_record(def, {"Sysop's", "taken.example.org", "23"});
  test::spit("BOARDS.TXT", "BBS Name\r\n--------\r\n" + old_board + "\r\n" + sysops + "\r\n");
  // Only the first board has an owner entry; the sysop's own board has none, and approving the
  // others must not give it one.
  test::spit("BOARDS.OWN", owners_bytes({{"old.example.org", 23, "Ann", "01-01-27"}}));
  const pending_entry fresh{false, "Bob", "01-02-27", "", 0, build_record(def, {"Fresh", "fresh.example.org", "2323"})};
  // An update carries the address and port of the board it replaces, because its new record may
  // hold a different address, as here.
  const pending_entry changed{true, "Ann", "01-03-27", "old.example.org", 23,
                              build_record(def, {"New Name", "new.example.org", "23"})};
  // The address differs from taken.example.org only in case, so this also checks that duplicates
  // are found without regard to case.
  const pending_entry clash{false, "Cy", "01-03-27", "", 0, build_record(def, {"Clash", "TAKEN.example.org", "23"})};
  test::spit("BOARDS.NEW", pending_bytes({fresh, changed, clash}));

  int error = 0;
  // The fourth argument chooses between approving (true) and rejecting (false). A refused entry
  // shows up in its own outcome, while error stays 0.
  const std::vector<review_outcome> done = review_list(def, {fresh, changed, clash}, true, error);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(done.size(), 3u);
  EXPECT_TRUE(done[0].done);
  EXPECT_TRUE(done[1].done);
  EXPECT_FALSE(done[2].done);
  EXPECT_EQ(done[2].why, "that board is already on the list");

  // The files are read back here, so the checks below cover what was stored and not just the
  // outcomes reported.
  kept_list list = kept_list_of(def);
  ASSERT_TRUE(read_kept_list(list, error));
  // The update takes the place of the old record, and the new board goes to the end.
  EXPECT_EQ(list.data.lines, (std::vector<std::string>{"BBS Name", "--------", changed.record, sysops, fresh.record}));
  // Ann's entry follows her board to its new address but keeps its first date, 01-01-27, not the
  // 01-03-27 of the update.
  EXPECT_EQ(list.owners, (std::vector<owner_entry>{{"new.example.org", 23, "Ann", "01-01-27"},
                                                   {"fresh.example.org", 2323, "Bob", "01-02-27"}}));
  EXPECT_EQ(list.pending, std::vector<pending_entry>{clash});  // left for the sysop to reject

  // Rejecting drops it; a board no longer waiting is reported, not changed.
  EXPECT_TRUE(review_list(def, {clash}, false, error)[0].done);
  // This depends on the call before it, which already took the entry out of the pending file.
  EXPECT_EQ(review_list(def, {clash}, false, error)[0].why, "it no longer waits for review");
  EXPECT_EQ(test::slurp("BOARDS.NEW"), "");
}

}  // namespace
}  // namespace vorla
