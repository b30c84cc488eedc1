// SPDX-License-Identifier: MIT
#include "door/lists/probe.h"

#include <gtest/gtest.h>

namespace vorla {
namespace {

// Each row hands a banner and the board's own name to banner_software and compares the software
// name that comes back. An empty result means no software was recognised, so it is a normal answer
// and not a failure.
TEST(ProbeBanner, SoftwareIsNamedFromWhatTheBoardSends) {
  struct banner_case {
    const char* name;
    std::string banner;
    const char* board;
    const char* want;
  };
  // What follows a name decides whether it counts: the digit in wwiv5.7 ends the name, the letters
  // in "mystical" do not. The board's name is set aside without regard to case, so "the mystic
  // tavern" hides the Mystic in its own title and Renegade is found. From an SSH line the software
  // is the text after the second dash up to a blank, and it is used only when no BBS name matches.
  const banner_case cases[] = {
      {"plain, any case", "Welcome!\r\nSYNCHRONET BBS for Linux v3.19\r\n", "Alpha", "Synchronet"},
      {"each letter coloured apart", "\x1B[1;33mM\x1B[0;36my\x1B[35mstic\x1B[0m BBS v1.12", "Alpha", "Mystic"},
      {"a version right after the name", "wwiv5.7 telnet node 3", "Alpha", "WWIV"},
      {"a name inside the board's name is no name of the board", "Synchronet BBS", "Sync", "Synchronet"},
      {"the board's own name set aside", "The Mystic Tavern\r\nPowered by Renegade", "the mystic tavern", "Renegade"},
      {"blanks, dashes or nothing inside a name", "MajorBBS 6.25 / Ami-Express / remote access", "A", "Major BBS"},
      {"the shown form of a name", "amiexpress 5.6", "A", "AmiExpress"},
      {"a slash name", "OBLIVION/2 XRM", "A", "Oblivion/2"},
      {"CP437 after the name", "ENiGMA\xAB BBS", "A", "ENiGMA"},
      {"inside a longer word: none", "envying the mystical telegardens", "A", ""},
      {"an SSH banner names its software", "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n", "A", "OpenSSH_9.2p1"},
      {"a BBS name beats the SSH software", "SSH-2.0-Synchronet\r\n", "A", "Synchronet"},
      {"an SSH line after others", "hello\r\nSSH-1.99-cryptlib\r\n", "A", "cryptlib"},
      {"nothing known", "Login: ", "A", ""},
      {"nothing at all", "", "A", ""},
  };
  for (const banner_case& c : cases) EXPECT_EQ(banner_software(c.banner, c.board), c.want) << c.name;
}

TEST(ProbeDates, DaysAndShortDates) {
  EXPECT_EQ(day_number("1970-01-01"), 0);
  // 28 February to 29 February to 1 March makes 2. The stars read the optional results directly,
  // which is allowed only because these dates are valid.
  EXPECT_EQ(*day_number("2024-03-01") - *day_number("2024-02-28"), 2);  // a leap year
  EXPECT_EQ(*day_number("2027-01-03") - *day_number("2026-12-31"), 3);
  // The form is strict: four, two and two digits with dashes, a real month and nothing after the
  // day. Anything else gives an empty optional, not a guessed day.
  for (const char* bad : {"", "2027-1-3", "2027-13-01", "2027-01-3x", "27-01-03", "2027/01/03"})
    EXPECT_FALSE(day_number(bad)) << bad;
  // The short form is month, day, two-digit year. Its eight characters exactly fill a field such
  // as columns 43-50 below.
  EXPECT_EQ(short_date("2027-01-03"), "01-03-27");
  EXPECT_EQ(short_date(""), "");
}

TEST(ProbeSeen, TheSeenFileReadsBackWhatWasWrittenAndSkipsWhatItCannotRead) {
  // The values of an entry stand in the order last seen up, down since, software, and an empty
  // date means there is none.
  const std::map<std::string, seen_entry> seen = {
      {"a.example.org:23", {"2027-01-03", "", "Mystic"}},
      {"b.example.org:2323", {"", "2026-12-01", ""}},
  };
  // The address list decides which lines are written and in what order. So b comes before a
  // although the map sorts them the other way, and gone:23, which has no entry, gets no line.
  const std::string bytes = seen_bytes({"b.example.org:2323", "a.example.org:23", "gone:23"}, seen);
  // Empty values still get their tabs, so the later values on a line keep their places.
  EXPECT_EQ(bytes,
            "# address:port\tlast seen up\tdown since\tsoftware\n"
            "b.example.org:2323\t\t2026-12-01\t\n"
            "a.example.org:23\t2027-01-03\t\tMystic\n");
  EXPECT_EQ(read_seen(bytes), seen);
  // The first line is dropped for having too few values and the second for its empty key. In the
  // third only the unreadable date is emptied; the rest is kept, and the CR does not become part
  // of WWIV.
  EXPECT_EQ(read_seen("x:23\t2027-01-03\n\tempty-key\t\t\nc:23\tnot a date\t2026-01-02\tWWIV\r\n"),
            (std::map<std::string, seen_entry>{{"c:23", {"", "2026-01-02", "WWIV"}}}));
}

// A list with every probe field: name 1-10, address 12-24, port 26-30, software 32-41,
// seen 43-50.
list_definition probe_definition() {
  list_definition def;
  def.data_path = "P.TXT";
  def.header_first = 2;
  def.header_last = 3;
  def.fields = {{"Name", 1, 10, 'C'}, {"Address", 12, 24, 'C'}, {"Port", 26, 30, 'N'},
                {"Software", 32, 41, 'C'}, {"Seen", 43, 50, 'C'}};
  // Field numbers count from 1, so 1 is def.fields[0]. Inserting a field above means renumbering
  // these.
  def.name_field = 1;
  def.address_field = 2;
  def.port_field = 3;
  def.software_field = 4;
  def.seen_field = 5;
  return def;
}

constexpr std::string_view top = "Intro\r\nName\r\n----\r\n";

TEST(ProbeUpdate, UpBoardsGetTheirDateAndSoftwareAndEveryOtherByteStays) {
  // The last literal is split after \x1A because the "a" of "after" is a hex digit and would
  // otherwise be read as part of the escape.
  const std::string data = std::string(top) +
                           "Alpha      a.example.org 23\r\n"                        // up, software found
                           "Beta       b.example.org 23    Wildcat\r\n"             // up, software kept
                           "Gamma      g.example.org 23\n"                          // down, never seen
                           "           no port here\r\n"                            // no address field
                           "Delta      d.example.org 23\r\n"                        // not probed
                           "\x1A" "after the end";
  // Findings are keyed by address and port, as the seen entries are. Delta has no key here, which
  // is what makes it a board that was not probed.
  const std::map<std::string, probe_finding> findings = {
      {"a.example.org:23", {true, "Mystic"}},
      {"b.example.org:23", {true, "Synchronet"}},
      {"g.example.org:23", {false, ""}},
  };
  // The last argument is the number of days a board may be down. With -1 none is moved out, so
  // Gamma stays although it is down.
  const list_update u = update_list(data, probe_definition(), findings, {}, "2027-01-03", -1);
  // Alpha's short record is padded with blanks so that Mystic starts in column 32 and the date in
  // 43. Gamma gets no padding and keeps its bare LF.
  EXPECT_EQ(u.data, std::string(top) +
                        "Alpha      a.example.org 23    Mystic     01-03-27\r\n"
                        "Beta       b.example.org 23    Wildcat    01-03-27\r\n"
                        "Gamma      g.example.org 23\n"
                        "           no port here\r\n"
                        "Delta      d.example.org 23\r\n"
                        "\x1A" "after the end");
  EXPECT_TRUE(u.data_changed);
  EXPECT_EQ(u.moved, 0);
  EXPECT_EQ(u.retired, "");
  // The seen data takes the software the probe found, so Beta has Synchronet here while the list
  // keeps Wildcat. Gamma's down streak starts on the day of the run, and Delta gets no entry.
  EXPECT_EQ(read_seen(u.seen), (std::map<std::string, seen_entry>{
                                   {"a.example.org:23", {"2027-01-03", "", "Mystic"}},
                                   {"b.example.org:23", {"2027-01-03", "", "Synchronet"}},
                                   {"g.example.org:23", {"", "2027-01-03", ""}},
                               }));
  // Run again the same day: nothing changes any more.
  const list_update again = update_list(u.data, probe_definition(), findings, read_seen(u.seen), "2027-01-03", -1);
  EXPECT_EQ(again.data, u.data);
  // The flag tells whether bytes differ, not whether boards were up: Alpha and Beta are up again,
  // but their fields already hold these values.
  EXPECT_FALSE(again.data_changed);
}

TEST(ProbeUpdate, BoardsDownLongerThanTheDaysMoveOutAndAnUpBoardEndsItsStreak) {
  const std::string data = std::string(top) +
                           "Alpha      a.example.org 23               01-01-27\r\n"
                           "Beta       b.example.org 23\r\n"
                           "Gamma      g.example.org 23";  // the last line has no line end
  const std::map<std::string, seen_entry> seen = {
      {"a.example.org:23", {"2027-01-01", "2027-01-02", ""}},  // down for 3 days: stays at 3
      {"b.example.org:23", {"", "2026-12-30", ""}},            // down for 4 days: moves
      {"g.example.org:23", {"2026-11-01", "2026-12-01", "WWIV"}},
  };
  const std::map<std::string, probe_finding> findings = {
      {"a.example.org:23", {false, ""}}, {"b.example.org:23", {false, ""}}, {"g.example.org:23", {true, ""}}};
  // Days run from the down since date to the date given, and a board moves only when they exceed
  // the limit of 3. For Alpha, 2027-01-02 to 2027-01-05 is 3, so it stays; for Beta, 2026-12-30 to
  // 2027-01-05 is 6, so it moves.
  const list_update u = update_list(data, probe_definition(), findings, seen, "2027-01-05", 3);
  // Gamma's probe named no software, so its blank field is filled with WWIV from the seen entry.
  // Alpha is down and keeps its old date.
  EXPECT_EQ(u.data, std::string(top) +
                        "Alpha      a.example.org 23               01-01-27\r\n"
                        "Gamma      g.example.org 23    WWIV       01-05-27");
  EXPECT_EQ(u.moved, 1);
  // A moved record is kept byte for byte under a line telling when and why it left. The word
  // "never" stands for an empty last seen up date.
  EXPECT_EQ(u.retired,
            "; retired 2027-01-05, down since 2026-12-30, last seen up never\r\n"
            "Beta       b.example.org 23\r\n");
  // Beta's entry leaves together with its record. Alpha keeps the first day of its streak, since
  // restarting it at each run would mean the limit is never reached.
  EXPECT_EQ(read_seen(u.seen), (std::map<std::string, seen_entry>{
                                   {"a.example.org:23", {"2027-01-01", "2027-01-02", ""}},
                                   {"g.example.org:23", {"2027-01-05", "", "WWIV"}},
                               }));
}

}  // namespace
}  // namespace vorla
