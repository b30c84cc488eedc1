// SPDX-License-Identifier: MIT
#include "door/download.h"

#include <cstdlib>

#include "framework/conversation/more.h"
#include "framework/conversation/line.h"
#include "framework/base/util.h"
#include "host/fs.h"
#include "tests/unit/door/list_fixture.h"

namespace vorla::display_test {
namespace {

// The data file of these tests: introduction, two heading lines, five boards.
constexpr std::string_view board_data =
    "Intro 1\r\nIntro 2\r\nIntro 3\r\n"
    "Name                Phone        City\r\n"
    "===================================\r\n"
    "Analog Archive      555-0101     Leeds\r\n"
    "$RED$Bright Board   555-0102     Tampa\r\n"
    "Cosmic Cave         555-0103     leeds\r\n"
    "Dark Den            555-0104     Reno\r\n"
    "Electric Eye        555-0105     LEEDS UK\r\n";

class Download : public ListTest {
 protected:
  void SetUp() override {
    ListTest::SetUp();
    write("BOARDS.DEF", std::string(sample_definition));
    write("BOARDS.TXT", std::string(board_data));
    write("PROT.DAT", "Z Zmodem_(recommended)\r\nY Ymodem_batch\r\nXX Two_letters\r\n");
    door.list_def_name = "BOARDS.DEF";
    saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::unsetenv("COMSPEC");
  }
  void TearDown() override {
    ::unsetenv("COMSPEC");
    ::setenv("PATH", saved_path.c_str(), 1);
    set_idle_service(nullptr);
    ListTest::TearDown();
  }

  // A transfer script that notes its arguments and directory in RAN.TXT.
  static void write_script(const std::string& name) {
    write(name, "echo \"$0 $#\" > RAN.TXT\npwd >> RAN.TXT\n");
  }

  static search_request request(int field, const std::string& typed) {
    search_request r;
    r.def = read_list_definition("BOARDS.DEF");
    r.field = field;
    r.typed = typed;
    r.search = make_record_search(r.def, field, typed);
    return r;
  }

  std::string saved_path;
};

// The result file's seven header lines, drawn as in the door's logo.
std::vector<std::string> header_lines(const std::string& typed) {
  const std::array<std::string, result_header_lines> h = result_header(typed);
  return {h.begin(), h.end()};
}

TEST_F(Download, HeaderPlacesTheTextsInColumnThirtyEight) {
  const std::vector<std::string> h = header_lines("Leeds uk");
  ASSERT_EQ(h.size(), 7u);
  EXPECT_EQ(h[0], " " + std::string(logo_rows[0]));
  EXPECT_EQ(h[1], " " + std::string(logo_rows[1]));
  EXPECT_EQ(h[2].find("Downloaded BBS Listing"), 37u);
  EXPECT_EQ(h[2].substr(0, 30), " " + std::string(logo_rows[2]));
  EXPECT_EQ(h[2].substr(30, 7), "       ");
  EXPECT_EQ(h[3], " " + std::string(logo_rows[3]));
  EXPECT_EQ(h[4], " " + std::string(logo_rows[4]) + "       Searching For: Leeds uk");
  EXPECT_EQ(h[5], "        \xDB\xDB");
  EXPECT_EQ(h[6], "");
}

TEST_F(Download, ResultFileHoldsHeaderHeadingsAndMatchesUnchanged) {
  result_lock lock;
  ASSERT_TRUE(build_result_file(request(3, "LeEdS"), lock));
  EXPECT_GE(lock.fd, 0);
  std::string want;
  for (const std::string& l : header_lines("LeEdS")) want += l + "\r\n";
  want +=
      "Name                Phone        City\r\n"
      "===================================\r\n"
      "Analog Archive      555-0101     Leeds\r\n"
      "Cosmic Cave         555-0103     leeds\r\n"
      "Electric Eye        555-0105     LEEDS UK\r\n";
  EXPECT_EQ(slurp("VORLA.DWN"), want);
  EXPECT_EQ(count("Working, Please Wait..."), 1);

  // Colour codes are copied, not expanded; no match leaves the header and the headings.
  lock.release();
  ASSERT_TRUE(build_result_file(request(0, "$red$"), lock));
  EXPECT_NE(slurp("VORLA.DWN").find("\r\n$RED$Bright Board   555-0102     Tampa\r\n"), std::string::npos);
  lock.release();
  ASSERT_TRUE(build_result_file(request(1, "nowhere"), lock));
  std::string headings_only;
  for (const std::string& l : header_lines("nowhere")) headings_only += l + "\r\n";
  headings_only += "Name                Phone        City\r\n===================================\r\n";
  EXPECT_EQ(slurp("VORLA.DWN"), headings_only);
}

// The other node: a second descriptor of VORLA.DWN holding its lock, given back by the idle
// service after `release_after` slices. While it holds the lock the file must keep its bytes.
struct other_node {
  int fd = -1;
  int slices = 0;
  int release_after = 0;
  bool file_kept = true;
};
other_node other;

void other_node_slice() {
  if (other.fd < 0) return;
  other.file_kept = other.file_kept && slurp("VORLA.DWN") == "the other node's results\r\n";
  if (++other.slices >= other.release_after) {
    (void)host_file_close(other.fd);
    other.fd = -1;
  }
}

TEST_F(Download, AnotherNodesResultFileIsNotReplacedWhileItsTransferRuns) {
  write("VORLA.DWN", "the other node's results\r\n");
  const host_fs_result fd = host_file_open("VORLA.DWN", 2);
  ASSERT_TRUE(fd.ok());
  ASSERT_TRUE(host_file_lock(static_cast<int>(fd.value), 0).ok());
  other = other_node{static_cast<int>(fd.value), 0, 40, true};
  set_idle_service(other_node_slice);

  result_lock lock;
  ASSERT_TRUE(build_result_file(request(3, "leeds"), lock));
  EXPECT_GE(other.slices, 40);
  EXPECT_TRUE(other.file_kept);
  EXPECT_EQ(count("Working, Please Wait..."), 1);  // shown once the wait began, not again
  EXPECT_NE(slurp("VORLA.DWN").find("Searching For: leeds"), std::string::npos);

  // While this node holds it, a third cannot take it.
  const host_fs_result third = host_file_open("VORLA.DWN", 2);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(host_file_lock(static_cast<int>(third.value), 0).error, 5);
  lock.release();
  EXPECT_TRUE(host_file_lock(static_cast<int>(third.value), 0).ok());
  (void)host_file_close(static_cast<int>(third.value));
}

// Another node's dialing directory is kept while its lock on VORLA.DWN is held, as its result
// file is: both are rewritten only once this node holds the lock.
bool dial_kept = true;
void other_node_dial_slice() {
  dial_kept = dial_kept && slurp("VORLADIR.LST") == "[The other node's board]\r\n";
  other_node_slice();
}

TEST_F(Download, AnotherNodesDialingDirectoryWaitsForItsLock) {
  write("DIAL.DEF", "BOARDS.TXT\r\n1 4\r\n4 5\r\nBBS_Name 1 19 C NAME\r\nPhone 21 32 C ADDRESS\r\n");
  write("VORLA.DWN", "the other node's results\r\n");
  write("VORLADIR.LST", "[The other node's board]\r\n");
  const host_fs_result fd = host_file_open("VORLA.DWN", 2);
  ASSERT_TRUE(fd.ok());
  ASSERT_TRUE(host_file_lock(static_cast<int>(fd.value), 0).ok());
  other = other_node{static_cast<int>(fd.value), 0, 40, true};
  dial_kept = true;
  set_idle_service(other_node_dial_slice);
  search_request r;
  r.def = read_list_definition("DIAL.DEF");
  r.typed = "leeds";
  r.search = make_record_search(r.def, 0, r.typed);
  result_lock lock;
  ASSERT_TRUE(build_result_file(r, lock));
  EXPECT_GE(other.slices, 40);
  EXPECT_TRUE(other.file_kept);
  EXPECT_TRUE(dial_kept);
  EXPECT_EQ(slurp("VORLADIR.LST"),
            "[Analog Archive]\r\n\tConnectionType=Telnet\r\n\tAddress=555-0101\r\n\tPort=23\r\n\r\n"
            "[Cosmic Cave]\r\n\tConnectionType=Telnet\r\n\tAddress=555-0103\r\n\tPort=23\r\n\r\n"
            "[Electric Eye]\r\n\tConnectionType=Telnet\r\n\tAddress=555-0105\r\n\tPort=23\r\n\r\n");
}

// The heading lines' colours are for the screen: the file gets their text alone, while the
// records stay as they stand.
TEST_F(Download, HeadingsAreWrittenWithTheirMacrosTakenOut) {
  write("BOARDS.TXT", "Intro 1\r\nIntro 2\r\nIntro 3\r\n"
                      "$YELLOW$Name @X0E@FIRST@ Phone$NONSTOP$ @MORE@City$IFMEMBER-0$\r\n"
                      "$BLUE$====\r\n"
                      "$RED$Bright Board   555-0102     Tampa\r\n");
  door_info.values.user_first = "ANN";
  result_lock lock;
  ASSERT_TRUE(build_result_file(request(0, "bright"), lock));
  const std::string file = slurp("VORLA.DWN");
  EXPECT_NE(file.find("\r\nName  Phone City\r\n====\r\n$RED$Bright Board   555-0102     Tampa\r\n"),
            std::string::npos) << file;
  EXPECT_EQ(count("Press (Enter)"), 0);  // @MORE@ did not act
}

// A caller waiting for another node's lock gives up with Ctrl-K, N, Q or Ctrl-X: "Download
// cancelled.", nothing written, the other node's file kept.
TEST_F(Download, TheCallerWaitingForTheLockCanGiveUp) {
  struct give_up_case {
    const char* name;
    std::int16_t line_count;
    const char* ahead;
  };
  const give_up_case cases[] = {
      {"Ctrl-K", line_flush_pending, ""},
      {"N", line_page_start, "xN"},
      {"q", line_page_start, "q"},
      {"Ctrl-X", line_page_start, "\x18"},
  };
  write("VORLA.DWN", "kept\r\n");
  const host_fs_result fd = host_file_open("VORLA.DWN", 2);
  ASSERT_TRUE(fd.ok());
  ASSERT_TRUE(host_file_lock(static_cast<int>(fd.value), 0).ok());
  for (const give_up_case& c : cases) {
    rec.shown.clear();
    output.line_count = c.line_count;
    output.type_ahead = c.ahead;
    result_lock lock;
    EXPECT_FALSE(build_result_file(request(3, "leeds"), lock)) << c.name;
    EXPECT_TRUE(lock.cancelled) << c.name;
    EXPECT_TRUE(shown("Download cancelled.")) << c.name;
    EXPECT_EQ(slurp("VORLA.DWN"), "kept\r\n") << c.name;
  }
  (void)host_file_close(static_cast<int>(fd.value));
}

// The protocol question holds the lock, so it waits two minutes at most, whatever the keyboard
// time-out; then no transfer runs and the lock is given back.
TEST_F(Download, TheProtocolQuestionWaitsTwoMinutesAtMost) {
  pcbdat.key_timeout = 10;
  write_script("ZSEND.BAT");
  ::setenv("COMSPEC", "/bin/sh", 1);
  console_feed_keys("3\rleeds\r");  // nothing at the question
  const std::int32_t start = seconds_of_day();
  search_download();
  EXPECT_TRUE(shown("No protocol chosen."));
  EXPECT_FALSE(std::filesystem::exists("RAN.TXT"));
  EXPECT_FALSE(shown("Prepare to download"));
  EXPECT_EQ(keys.answer_limit_seconds, 0);
  EXPECT_GE(seconds_of_day() - start, protocol_answer_seconds);
  // The lock went with the question: another node takes it at once.
  const host_fs_result fd = host_file_open("VORLA.DWN", 2);
  ASSERT_TRUE(fd.ok());
  EXPECT_TRUE(host_file_lock(static_cast<int>(fd.value), 0).ok());
  (void)host_file_close(static_cast<int>(fd.value));
}

TEST_F(Download, AnEndingSessionStopsWaitingAndWritesNothing) {
  write("VORLA.DWN", "kept\r\n");
  const host_fs_result fd = host_file_open("VORLA.DWN", 2);
  ASSERT_TRUE(fd.ok());
  ASSERT_TRUE(host_file_lock(static_cast<int>(fd.value), 0).ok());
  result_lock lock;
  session.session_ending = true;
  EXPECT_FALSE(build_result_file(request(3, "leeds"), lock));
  EXPECT_EQ(slurp("VORLA.DWN"), "kept\r\n");
  (void)host_file_close(static_cast<int>(fd.value));
}

TEST_F(Download, BatchFilesAreFoundHereThenAlongThePath) {
  write("zsend.bat", "");
  std::filesystem::create_directories("bin");
  write("bin/YSEND.BAT", "");
  ::setenv("PATH", ("/nonexistent:" + (dir / "bin").string()).c_str(), 1);
  EXPECT_EQ(std::filesystem::path(find_batch_file("ZSEND.BAT")).filename(), "zsend.bat");
  EXPECT_EQ(std::filesystem::path(find_batch_file("ysend.bat")).filename(), "YSEND.BAT");
  EXPECT_EQ(find_batch_file("XSEND.BAT"), "");
  std::filesystem::create_directories("QSEND.BAT");  // a directory is no batch file
  EXPECT_EQ(find_batch_file("QSEND.BAT"), "");

  const std::vector<std::string> found = transfer_command("/bin/sh", "ZSEND.BAT");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], "/bin/sh");
  EXPECT_EQ(std::filesystem::path(found[1]).filename(), "zsend.bat");
  EXPECT_EQ(transfer_command("/bin/sh", "XSEND.BAT"), (std::vector<std::string>{"/bin/sh", "XSEND.BAT"}));
}

TEST_F(Download, ProtocolMenuListsEveryLine) {
  const std::string keys = show_protocols();
  EXPECT_EQ(keys, "ZY");  // a key of two letters is shown but cannot be chosen
  EXPECT_EQ(lines(), (std::vector<std::string>{"(Z)  Zmodem (recommended)", "(Y)  Ymodem batch",
                                               "(XX)  Two letters", ""}));
  // Keys that would make a macro of the colour names around them are shown as they stand.
  write("PROT.DAT", "C Xmodem_CRC\r\nB B\r\nN N\r\nR R\r\n");
  rec.shown.clear();
  EXPECT_EQ(show_protocols(), "CBNR");
  EXPECT_EQ(lines(), (std::vector<std::string>{"(C)  Xmodem CRC", "(B)  B", "(N)  N", "(R)  R", ""}));
  write("PROT.DAT", "");
  rec.shown.clear();
  EXPECT_EQ(show_protocols(), "");
  EXPECT_EQ(lines(), (std::vector<std::string>{"()  ", ""}));
}

TEST_F(Download, TheChosenProtocolsBatchFileRunsInTheDoorsDirectory) {
  write_script("ZSEND.BAT");
  ::setenv("COMSPEC", "/bin/sh", 1);
  console_feed_keys("3\rleeds\r \rz\r\r");  // a blank asks again; z as typed in lower case
  search_download();
  EXPECT_EQ(count("Which protocol do you wish to download with (\x1b[1C)\x1b[2D"), 2);
  EXPECT_TRUE(shown("Prepare to download using (Z). Press Ctrl-X several times to abort."));
  const std::string ran = slurp("RAN.TXT");
  EXPECT_NE(ran.find("ZSEND.BAT 0\n"), std::string::npos) << ran;  // no arguments
  EXPECT_NE(ran.find(std::filesystem::current_path().string() + "\n"), std::string::npos) << ran;
  // A list that names no address field brings no dialing directory and no question about one.
  EXPECT_FALSE(std::filesystem::exists(std::string(dial_file_name)));
  EXPECT_FALSE(shown("dialing directory"));
  EXPECT_EQ(count("Press (Enter) to continue:"), 1);
  EXPECT_EQ(commands.cmdline, "");
  // The lock is given back once the transfer has ended.
  const host_fs_result fd = host_file_open("VORLA.DWN", 2);
  ASSERT_TRUE(fd.ok());
  EXPECT_TRUE(host_file_lock(static_cast<int>(fd.value), 0).ok());
  (void)host_file_close(static_cast<int>(fd.value));
}

// A list whose definition names its name, address and port fields: D writes the matching boards
// also as a dialing directory, asks whether to send it, and hands the batch file both names.
TEST_F(Download, ADialableListAlsoGivesADialingDirectory) {
  write("DIAL.DEF",
        "DIAL.TXT\r\n1 1\r\n1 1\r\n"
        "BBS_Name 1 15 C NAME\r\nAddress 17 36 C address\r\nPort 38 42 N Port\r\n");
  write("DIAL.TXT",
        "Name            Address              Port\r\n"
        "Analog [Leeds]  analog.example.org   2323\r\n"
        "Leeds Local     leeds.example.net\r\n"
        "Leeds Local     leeds2.example.net   x\r\n"
        "Leeds No Addr\r\n"
        "Tampa Tower     tampa.example.com    23\r\n");
  write("ZSEND.BAT", "echo \"$#:$*\" > RAN.TXT\n");
  ::setenv("COMSPEC", "/bin/sh", 1);
  door.list_def_name = "DIAL.DEF";
  console_feed_keys("e\rleeds\r\rz\r\r");
  search_download();
  EXPECT_EQ(count(std::string(dial_question_text).substr(7)), 1);
  EXPECT_EQ(slurp("RAN.TXT"), "2:VORLA.DWN VORLADIR.LST\n");
  EXPECT_EQ(slurp(std::string(dial_file_name)),
            "[Analog [Leeds)]\r\n\tConnectionType=Telnet\r\n\tAddress=analog.example.org\r\n\tPort=2323\r\n\r\n"
            "[Leeds Local]\r\n\tConnectionType=Telnet\r\n\tAddress=leeds.example.net\r\n\tPort=23\r\n\r\n"
            "[Leeds Local (2)]\r\n\tConnectionType=Telnet\r\n\tAddress=leeds2.example.net\r\n\tPort=23\r\n\r\n");
  // The text result is as for any list.
  EXPECT_NE(slurp("VORLA.DWN").find("Leeds No Addr\r\n"), std::string::npos);

  // No: the batch file gets no arguments, as for any other list.
  rec.shown.clear();
  console_feed_keys("e\rleeds\rn\rz\r\r");
  search_download();
  EXPECT_EQ(slurp("RAN.TXT"), "0:\n");
}

TEST_F(Download, NoTransferRuns) {
  struct no_run_case {
    const char* name;
    std::string keys;
    bool comspec;
    bool prepare;  // the confirmation is shown
  };
  const no_run_case cases[] = {
      {"Enter at the question", "3\rleeds\r\r\r", true, false},
      {"a key PROT.DAT does not list", "3\rleeds\rq\r\r", true, false},
      {"the first letter of a two-letter key", "3\rleeds\rx\r\r", true, false},
      {"COMSPEC unset", "3\rleeds\rz\r\r", false, true},
  };
  write_script("ZSEND.BAT");
  for (const no_run_case& c : cases) {
    std::filesystem::remove("RAN.TXT");
    rec.shown.clear();
    if (c.comspec) ::setenv("COMSPEC", "/bin/sh", 1);
    else ::unsetenv("COMSPEC");
    console_feed_keys(c.keys);
    search_download();
    EXPECT_FALSE(std::filesystem::exists("RAN.TXT")) << c.name;
    EXPECT_EQ(shown("Prepare to download using"), c.prepare) << c.name;
    EXPECT_EQ(count("Press (Enter) to continue:"), 1) << c.name;
    EXPECT_TRUE(std::filesystem::exists("VORLA.DWN")) << c.name;
  }
  // An interpreter that is no program runs nothing and says nothing.
  ::setenv("COMSPEC", "/nonexistent/shell", 1);
  rec.shown.clear();
  console_feed_keys("3\rleeds\rz\r\r");
  search_download();
  EXPECT_FALSE(std::filesystem::exists("RAN.TXT"));
  EXPECT_EQ(count("Press (Enter) to continue:"), 1);
}

TEST_F(Download, EarlyReturnsOfTheDialogueWriteNoFile) {
  console_feed_keys("\r");
  search_download();
  console_feed_keys("9\r\r");
  search_download();
  console_feed_keys("1\r\r");
  search_download();
  EXPECT_FALSE(std::filesystem::exists("VORLA.DWN"));
  EXPECT_EQ(count("Sorry, that is an invalid search field."), 1);
  EXPECT_EQ(count("Press (Enter) to continue:"), 1);
}

}  // namespace
}  // namespace vorla::display_test
