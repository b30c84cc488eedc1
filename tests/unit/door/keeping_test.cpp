// SPDX-License-Identifier: MIT
#include "door/keeping.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "door/list_lock.h"
#include "tests/unit/fixture.h"

namespace vorla {
namespace {

// Name 1-20, address 22-46, port 48-52, sysop 54-70; two heading lines.
list_definition boards() {
  list_definition def;
  def.data_path = "BOARDS.TXT";
  def.header_first = 1;
  def.header_last = 2;
  def.fields = {{"BBS Name", 1, 20, 'C'}, {"Address", 22, 46, 'C'}, {"Port", 48, 52, 'N'}, {"Sysop", 54, 70, 'C'}};
  // Field numbers count from 1, so 1 means fields[0]. The sysop column has no number of its own
  // and is reached only by its position.
  def.name_field = 1;
  def.address_field = 2;
  def.port_field = 3;
  return def;
}

TEST(Keeping, OwnersAndPendingBoardsReadBackAsWritten) {
  const std::vector<owner_entry> owners = {{"Zephyr.Example.org", 23, "Ann Caller", "01-03-27"},
                                           {"bbs.example.net", 2323, "Bob", "12-31-26"}};
  const std::string own = owners_bytes(owners);
  // The address is written in the letters it was given; case is ignored only when boards are
  // compared.
  EXPECT_EQ(own, "Zephyr.Example.org\t23\tAnn Caller\t01-03-27\r\nbbs.example.net\t2323\tBob\t12-31-26\r\n");
  EXPECT_EQ(parse_owners(own), owners);
  // Lines that are no entries (a port out of range, too few values, an empty line) are passed over.
  EXPECT_EQ(parse_owners(own + "x\t99999\tEve\t01-01-27\r\nshort\r\n\r\n"), owners);

  // A new board has no old address and port 0, while an update names the board it replaces by
  // address and port. The second record holds display codes and double blanks, which must come
  // back unchanged.
  const std::vector<pending_entry> pending = {
      {false, "Ann Caller", "01-03-27", "", 0, "New Board            new.example.org"},
      {true, "Bob", "01-02-27", "bbs.example.net", 2323, "Bob's  @USER@ $RED$  bbs.example.net  2324"}};
  const std::string waiting = pending_bytes(pending);
  EXPECT_EQ(parse_pending(waiting), pending);
  // Two lines that are no entries come first: one starts with a word that is no known kind, the
  // other is an update that names no old board. Both are passed over without losing the good lines
  // after them.
  EXPECT_EQ(parse_pending("maybe\tx\ty\t\t\trecord\r\nupdate\tx\ty\t\t\tno old board\r\n" + waiting), pending);
}

TEST(Keeping, ADataFileKeepsItsLineEndsAndLosesOnlyWhatFollowsAControlZ) {
  struct data_case {
    const char* name;
    std::string bytes;
    // What split_data followed by join_data gives back. A missing last line end is added, so "One"
    // becomes "One\r\n", and an empty file stays empty rather than gaining a blank line.
    std::string rewritten;
  };
  const data_case cases[] = {
      {"CR LF", "Head\r\nRule\r\nOne\r\n", "Head\r\nRule\r\nOne\r\n"},
      {"LF alone", "Head\nRule\nOne\n", "Head\nRule\nOne\n"},
      {"no last line end", "Head\r\nRule\r\nOne", "Head\r\nRule\r\nOne\r\n"},
      {"^Z and what follows", std::string("Head\r\nRule\r\n\x1A junk\r\n"), "Head\r\nRule\r\n"},
      {"empty", "", ""},
  };
  for (const data_case& c : cases) EXPECT_EQ(join_data(split_data(c.bytes)), c.rewritten) << c.name;
}

TEST(Keeping, ARecordTakesEachValueInItsColumnsAndNoMore) {
  const list_definition def = boards();
  // Values start at their field's first column, numbers too: the address fills columns 22-39 and
  // eight blanks lead to the port at 48, then four blanks to the sysop at 54.
  EXPECT_EQ(build_record(def, {"Zephyr", "zephyr.example.org", "23", "Zed"}),
            "Zephyr               zephyr.example.org        23    Zed");
  // A value longer than its field is cut at the field's last column; empty last fields still
  // reach the last field's first column.
  const std::string cut = build_record(def, {std::string(30, 'N'), "a.example", "", ""});
  // 20 letters, a blank and the 9 of "a.example" make 30 columns, so 24 blanks are needed to reach
  // 54.
  EXPECT_EQ(cut, std::string(20, 'N') + " a.example" + std::string(54 - 30, ' '));
  EXPECT_EQ(cut.size(), 54u);  // column 54, where the sysop field starts, is reached
  EXPECT_EQ(record_values(build_record(def, {"Zephyr", "zephyr.example.org", "23", "Zed"}), def),
            (std::vector<std::string>{"Zephyr", "zephyr.example.org", "23", "Zed"}));

  // A field reaching past column 255 is cut there; one starting past it has no room at all.
  list_definition wide = def;
  wide.fields = {{"Name", 1, 10, 'C'}, {"Notes", 250, 300, 'C'}, {"Lost", 260, 270, 'C'}};
  // Columns 250 to 255 are the 6 that remain of 250-300.
  EXPECT_EQ(field_width(wide.fields[1]), 6);
  EXPECT_EQ(field_width(wide.fields[2]), 0);
  const std::string r = build_record(wide, {"n", "abcdefghij", "zzz"});
  // The last field would start at column 260, yet the padding stops at 255: 249 columns before the
  // notes and the 6 they have room for.
  EXPECT_EQ(r.size(), 255u);
  EXPECT_EQ(r.substr(249), "abcdef");
}

TEST(Keeping, BoardsAreKnownByAddressInAnyCaseAndPort) {
  // Both side files take the data file's base name, so BOARDS.TXT leads to BOARDS.OWN and
  // BOARDS.NEW.
  kept_list list = kept_list_of(boards());
  EXPECT_EQ(list.owners_path, "BOARDS.OWN");
  EXPECT_EQ(list.pending_path, "BOARDS.NEW");
  const list_definition& def = list.def;
  // The lines are set by hand instead of read from disk. Indexes 0 and 1 are the headings, so the
  // records sit at 2, 3 and 4, the numbers the checks below use.
  list.data.lines = {"BBS Name  Address", "--------",
                     build_record(def, {"Zephyr", "Zephyr.Example.ORG", "", "Zed"}),
                     build_record(def, {"Analog", "analog.example.net", "2323", "Al"}),
                     build_record(def, {"Ann's", "ann.example.com", "23", "Ann"})};
  list.pending = {{false, "Cy", "01-03-27", "", 0, build_record(def, {"Wait", "wait.example.org", "", ""})}};
  list.owners = {{"ann.example.com", 23, "ANN CALLER", "01-03-27"},
                 {"gone.example.com", 23, "ann caller", "01-01-27"}};  // removed by the sysop since

  EXPECT_TRUE(board_known(list, make_key("zephyr.example.org", 23)));  // an empty port is 23
  EXPECT_FALSE(board_known(list, make_key("zephyr.example.org", 2323)));
  EXPECT_TRUE(board_known(list, make_key("ANALOG.example.net", 2323)));
  EXPECT_TRUE(board_known(list, make_key("Wait.Example.Org", 23)));  // waiting for review
  // The second key names a board to leave out of the search. A board whose entry is being changed
  // therefore does not clash with itself.
  EXPECT_FALSE(board_known(list, make_key("analog.example.net", 2323), make_key("analog.example.net", 2323)));
  EXPECT_EQ(find_record(list.data, def, make_key("ANN.example.com", 23)), std::optional<std::size_t>(4));
  EXPECT_FALSE(find_record(list.data, def, make_key("BBS Name", 23)));  // headings are no records

  // The caller's name is compared without regard to case. Of the two entries that match,
  // gone.example.com has no record in the data any more, so one board is left.
  const std::vector<owned_board> mine = boards_of(list, "Ann Caller");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].line, 4u);
  // The whole name has to match; the first word of "Ann Caller" is not enough.
  EXPECT_TRUE(boards_of(list, "Ann").empty());
  EXPECT_EQ(board_name(list.data.lines[3], def), "Analog");
  // Keys come from the owner entries alone, so the board that has left the data file is still
  // among them.
  EXPECT_EQ(owned_keys(list.owners),
            (std::vector<board_id>{make_key("ann.example.com", 23), make_key("gone.example.com", 23)}));
}

}  // namespace
}  // namespace vorla

namespace vorla {
namespace {

// The record of board `i` added by writer `w`.
std::string stress_record(const list_definition& def, int w, int i) {
  // Every value follows from the writer and the number: w 0 and i 7 give "Writer 0-7" at
  // w0-7.example.org. That lets whole_list rebuild a record from its name alone.
  const std::string id = std::to_string(w) + "-" + std::to_string(i);
  return build_record(def, {"Writer " + id, "w" + id + ".example.org", "23", "Sysop " + id});
}

// True when the bytes are the whole list: its headings, then records each of which is one a
// writer adds, whole, and every line ended.
bool whole_list(const list_definition& def, const std::string& bytes, std::size_t& records) {
  // A file caught halfway through its last line fails here, before it is split, since split_data
  // accepts a last line without an end.
  if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0) return false;
  const data_lines d = split_data(bytes);
  if (d.lines.size() < 2 || d.lines[0] != "BBS Name" || d.lines[1] != "--------") return false;
  for (std::size_t i = 2; i < d.lines.size(); ++i) {
    const std::vector<std::string> v = record_values(d.lines[i], def);
    // "Writer " is 7 characters long. The minimum keeps substr from throwing when a damaged name
    // is shorter than that.
    const std::string id = v[0].substr(std::min<std::size_t>(7, v[0].size()));
    const std::size_t dash = id.find('-');
    if (!v[0].starts_with("Writer ") || dash == std::string::npos) return false;
    // "Writer 1-42" is taken apart into 1 and 42 and the record is built again. Comparing the full
    // line catches damage in any column, not just in the name.
    if (d.lines[i] != stress_record(def, std::stoi(id.substr(0, dash)), std::stoi(id.substr(dash + 1)))) return false;
  }
  records = d.lines.size() - 2;
  return true;
}

// Where the two writers and the reader work: the test's own directory, or, when
// VORLA_KEEPING_PLACES names them ("FIRST:SECOND"), one directory as two machines mount it (a
// networked volume mounted twice): the first writer on the first, the second writer and the
// reader on the second.
std::vector<std::string> keeping_places() {
  const char* given = std::getenv("VORLA_KEEPING_PLACES");
  if (given == nullptr || std::string_view(given).find(':') == std::string_view::npos) return {};
  const std::string both(given);
  const std::size_t colon = both.find(':');
  return {both.substr(0, colon), both.substr(colon + 1)};
}

void work_in(const std::vector<std::string>& places, int which) {
  // The list is opened by a relative name, so the current directory decides which mount a process
  // goes through. With no places given, everyone stays in the test's own directory.
  if (!places.empty()) std::filesystem::current_path(places[static_cast<std::size_t>(which)]);
}

TEST(Keeping, TwoWritersAddingAtOnceBothLandAndEveryReadIsOneWholeList) {
  const test::test_dir dir("keeping");
  const std::vector<std::string> places = keeping_places();
  work_in(places, 0);
  list_definition def = boards();
  test::spit("BOARDS.TXT", "BBS Name\r\n--------\r\n");
  constexpr int each = 200;
  // The parent's signal to the reader: a byte written once both writers have finished.
  int stop_pipe[2];
  ASSERT_EQ(::pipe(stop_pipe), 0);

  // The reader is started before the writers, so its reads can overlap their work from the first
  // board on.
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    work_in(places, 1);
    ::close(stop_pipe[1]);
    std::size_t last = 0;
    int reads = 0;
    for (;;) {
      pollfd p{stop_pipe[0], POLLIN, 0};
      // The signal is looked at before the file is read. The round that sees it therefore reads
      // the list after the last write and checks the finished file too.
      const bool stopping = ::poll(&p, 1, 0) > 0;
      std::size_t records = 0;
      const list_file_bytes f = list_read_file("BOARDS.TXT");
      // Boards are only added, so a count lower than the last one means a reader was shown an
      // older or incomplete list.
      if (f.error != 0 || f.missing || !whole_list(def, f.bytes, records) || records < last) ::_exit(1);
      last = records;
      ++reads;
      // Ten reads or fewer end with code 2, because so few would say little about reading during
      // writes. _exit skips the exit handlers and destructors the child copied from the parent.
      if (stopping) ::_exit(reads > 10 ? 0 : 2);
    }
  }
  ::close(stop_pipe[0]);
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      work_in(places, w);
      for (int i = 0; i < each; ++i) {
        // The lock is taken anew for each board, which lets the two writers take turns instead of
        // one finishing before the other begins.
        list_lock lock;
        if (!list_lock_take(lock, def.data_path, 30'000).ok()) ::_exit(3);
        int error = 0;
        if (add_board_locked(def, stress_record(def, w, i), "Caller " + std::to_string(w), "01-03-27", false,
                             error) != add_outcome::listed)
          ::_exit(4);
      }
      ::_exit(0);
    }
  }
  // Both writers must have ended before the reader is told to stop. Exit code 3 means the lock was
  // not obtained within 30 seconds, 4 that the board was not listed.
  for (pid_t w : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(w, &status, 0), w);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ASSERT_EQ(::write(stop_pipe[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader: " << status;
  ::close(stop_pipe[1]);

  std::size_t records = 0;
  const std::string bytes = test::slurp("BOARDS.TXT");
  ASSERT_TRUE(whole_list(def, bytes, records));
  // 2 x 200 = 400 records. If one writer had replaced the file from a copy read before the other's
  // change, a board would be lost and the count lower.
  EXPECT_EQ(records, 2u * each);
  kept_list list = kept_list_of(def);
  int error = 0;
  ASSERT_TRUE(read_kept_list(list, error));
  EXPECT_EQ(list.owners.size(), 2u * each);
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < each; ++i)
      EXPECT_TRUE(find_record(list.data, def, make_key("w" + std::to_string(w) + "-" + std::to_string(i) + ".example.org", 23)))
          << w << "-" << i;
  EXPECT_EQ(boards_of(list, "caller 1").size(), static_cast<std::size_t>(each));
}

}  // namespace
}  // namespace vorla
