// SPDX-License-Identifier: MIT
#include <cerrno>
#include <string>

#include "framework/base/util.h"
#include "host/clock.h"
#include "host/fs.h"
#include "tests/unit/console/console_fixture.h"

namespace vorla::test {
namespace {

// One 53-byte record: the first two bytes, the label, caller and city padded with blanks.
std::string node_rec(std::string first_two, std::string label, std::string caller,
                     std::string city) {
  // resize cuts as well as pads, so each field keeps its width and the record stays 2 + 2 + 25 +
  // 24 = 53 bytes whatever text a test passes. A record of another length would shift the ones
  // after it.
  first_two.resize(2, ' ');
  label.resize(2, ' ');
  caller.resize(25, ' ');
  city.resize(24, ' ');
  return first_two + label + caller + city;
}

// A door on node 3 of a network that looks for chat requests every 10 seconds. The test clock
// stands at 10:00, which is 36000 seconds into the day, so the first look in a test is already due
// unless the test moves the clock or the interval.
class NodeStatus : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    door_info.values.graphics = true;
    savestr(pcbdat.node_status_file, "USERNET.DAT");  // in the current directory: DOS names are short
    savestr(pcbdat.node_number, "3");
    pcbdat.network = true;
    pcbdat.chat_poll_seconds = 10;
  }
};

// Each record covers one rule of the table. A blank label drops the row even with a caller in it,
// a city that begins with a blank is left out together with its " - ", and a slot with a label but
// no caller is still listed.
TEST_F(NodeStatus, TableRowsByteForByte) {
  write_file("USERNET.DAT",
             node_rec("A ", "1 ", "MARY JOHNSON", "SPRINGFIELD, IL") +
                 node_rec("  ", "  ", "GHOST IN AN EMPTY SLOT", "NOWHERE") +
                 node_rec("T ", "3 ", "PETE WALKER", " LEADING BLANK") +
                 node_rec("7 ", "4 ", "LINDA CHEN", "") + node_rec("  ", "5 ", "", "") +
                 node_rec("Q ", "12", "SAM", "AUSTIN, TX"));
  node_status();
  const std::string eol = "\x1b[K\r\n";
  // The status starts in column 8 under its heading: one blank, a label of two characters and four
  // blanks come first. It is padded to the 21 characters of the ruler, while the caller and city
  // run on unpadded and the rest of the line is erased.
  auto row = [&](std::string label, std::string status, std::string caller, std::string city) {
    return std::string(ansi_red) + " " + label + "    " + std::string(ansi_green) +
           pad_to(status, 21) + "   " + std::string(ansi_cyan) + caller + city + eol;
  };
  const std::string expected =
      "\r\nNode          Status                     Caller\r\n"
      "----   ---------------------   -------------------------\r\n" +
      row("1 ", "Available for Chat", "MARY JOHNSON", " - SPRINGFIELD, IL") +
      row("3 ", "Transferring a File", "PETE WALKER", "") +
      row("4 ", "Chatting with Node ", "LINDA CHEN", "") +
      row("5 ", "No Caller this Node", "", "") +
      row("12", "Chatting with Node ", "SAM", " - AUSTIN, TX");
  EXPECT_EQ(sent(), expected);
}

// A blank means an empty node. The last two cases fall through to the chat text: a digit, and a
// lower-case 'a', which shows that the codes are compared with their case.
TEST_F(NodeStatus, StatusTexts) {
  const std::pair<char, std::string_view> cases[] = {
      {' ', "No Caller this Node"}, {'A', "Available for Chat"},  {'D', "Out of Code in Door"},
      {'L', "Auto Logoff Pending"}, {'R', "Chat Request Sent"},   {'U', "Unavailable for Chat"},
      {'T', "Transferring a File"}, {'E', "Entering a Message"},  {'G', "Chatting with Group"},
      {'X', "Drop to DOS Pending"}, {'3', "Chatting with Node "}, {'a', "Chatting with Node "}};
  for (const auto& [code, text] : cases) EXPECT_EQ(node_status_text(code), text) << code;
}

// SetUp names the status file but nothing creates it. Both the table, with its heading, and the
// request check have to stay silent then.
TEST_F(NodeStatus, MissingFileShowsNothing) {
  node_status();
  check_chat_request();
  EXPECT_EQ(sent(), "");
}

// With a page of 6 lines the heading and the first three callers come out before the More prompt.
// The N must end the whole table, not just the page, hence the look for caller 12 as well as
// caller 4.
TEST_F(NodeStatus, NoAtTheMorePromptSkipsTheRestOfTheTable) {
  open_line();
  user.user_rec.set(user_field::page_length, 6);
  std::string file;
  for (int n = 1; n <= 12; ++n)
    file += node_rec("A ", std::to_string(n) + (n < 10 ? " " : ""), "CALLER " + std::to_string(n), "");
  write_file("USERNET.DAT", file);
  caller_types_slowly("N\r");
  output.line_count = 1;
  node_status();
  EXPECT_NE(sent().find("CALLER 3"), std::string::npos);
  EXPECT_NE(sent().find("More:"), std::string::npos);
  EXPECT_EQ(sent().find("CALLER 4"), std::string::npos);
  EXPECT_EQ(sent().find("CALLER 12"), std::string::npos);
}

// Two of the five records ask for node 3: "R3" and "3 ". "12" is another node's number, and "03"
// has the right digits but sits in a slot with a blank label, which is passed over.
TEST_F(NodeStatus, ARequestForThisNodeIsShownOnce) {
  write_file("DUNREQ", "Press Alt-C to answer.\r\n");
  write_file("USERNET.DAT", node_rec("A ", "1 ", "MARY JOHNSON", "") +
                                node_rec("R3", "2 ", "PETE WALKER", "") +
                                node_rec("12", "4 ", "SAM", "") +
                                node_rec("03", "  ", "EMPTY SLOT", "") +
                                node_rec("3 ", "6 ", "LINDA CHEN", ""));
  check_chat_request();
  const std::string all = sent();
  EXPECT_NE(all.find(std::string(ansi_red) + "(PETE WALKER) on node (2) wants to CHAT with you!\a\r\n"),
            std::string::npos)
      << all;
  // The node in the message is the record's place in the file, not its label: this is the fifth
  // record, though its label says 6.
  EXPECT_NE(all.find(std::string(ansi_red) + "(LINDA CHEN) on node (5) wants to CHAT with you!\a\r\n"),
            std::string::npos);
  EXPECT_EQ(count_sent("wants to CHAT"), 2);
  // The first request aborts output, so the help file is not shown a second time.
  EXPECT_EQ(count_sent("Press Alt-C to answer."), 1);
  EXPECT_EQ(output.line_count, line_aborted);  // the prompt is shown again
  // A minute is well past the 10-second interval, so it is the request already shown, not the
  // timer, that keeps the message from coming again.
  host_clock_advance_ms(60'000);
  check_chat_request();
  EXPECT_EQ(count_sent("wants to CHAT"), 2);
}

// The request check has to read the file without asking for write access first. The 100 injected
// refusals would outlast a series of retries, and the count of zero proves that no such open was
// attempted.
TEST_F(NodeStatus, AFileThatRefusesWritingIsReadAtOnce) {
  // Another node's user (or the host) owns the status file and lets this door only read it.
  write_file("USERNET.DAT", node_rec("3 ", "1 ", "MARY JOHNSON", ""));
  host_fs_reset();
  host_fs_inject(host_fs_call::open_for_writing, EACCES, 100);
  const std::int64_t before = host_monotonic_ms();
  check_chat_request();
  EXPECT_LT(host_monotonic_ms() - before, 1000);  // no retries of a refused open
  EXPECT_EQ(count_sent("wants to CHAT"), 1);
  EXPECT_EQ(host_fs_calls(host_fs_call::open_for_writing), 0);
  // Drops the refusals still pending and the call counts, so that they can't reach a later test.
  host_fs_reset();
}

// The digits are gathered from both bytes and compared as a whole number, so "12" is for node 12
// and not for node 1. When neither the bytes nor the node's own number has a digit, the two count
// as equal and the request is shown.
TEST_F(NodeStatus, RequestNumbersComeFromTheDigitsOfTheFirstTwoBytes) {
  struct request_case {
    const char* name;
    const char* node_number;
    const char* first_two;
    bool shown;
  };
  const request_case cases[] = {
      {"R and 3", "3", "R3", true},       {"twelve", "12", "12", true},
      {"twelve is not one", "1", "12", false}, {"no digits", "3", "A ", false},
      {"no digits on a node without digits", "X", "A ", true},
  };
  for (const request_case& c : cases) {
    // A request once shown silences later checks, so without this reset the cases after the first
    // match would find nothing.
    node_status_reset();
    // count_sent looks through everything recorded so far, so each case starts with an empty
    // record.
    sent_pieces.clear();
    savestr(pcbdat.node_number, c.node_number);
    write_file("USERNET.DAT", node_rec(c.first_two, "1 ", "MARY JOHNSON", ""));
    check_chat_request();
    EXPECT_EQ(count_sent("wants to CHAT"), c.shown ? 1 : 0) << c.name;
  }
}

// The same waiting request is kept back first by the network switch and then by the timer, and
// appears once both allow it.
TEST_F(NodeStatus, RequestsAreLookedForOnlyOnANetworkAndAtTheInterval) {
  write_file("USERNET.DAT", node_rec("R3", "1 ", "MARY JOHNSON", ""));
  pcbdat.network = false;
  check_chat_request();
  EXPECT_EQ(count_sent("wants to CHAT"), 0);
  pcbdat.network = true;
  host_clock_use_test(host_time{2024, 3, 5, 0, 0, 5, 0});  // 5 seconds into the day
  check_chat_request();  // 5 is less than 0 + 10
  EXPECT_EQ(count_sent("wants to CHAT"), 0);
  // Now it is 10 seconds into the day, and 10 is not less than 0 + 10: the look is due at the
  // exact end of the interval.
  host_clock_advance_ms(5'000);
  check_chat_request();
  EXPECT_EQ(count_sent("wants to CHAT"), 1);
}

// The checks follow each other without the clock being moved, so an interval of 0 must not wait
// for the next second. The third check finds the same record and stays silent, because a request
// has been shown.
TEST_F(NodeStatus, IntervalZeroLooksEveryTimeUntilTheFirstRequest) {
  pcbdat.chat_poll_seconds = 0;
  write_file("USERNET.DAT", node_rec("A ", "1 ", "MARY JOHNSON", ""));
  check_chat_request();
  EXPECT_EQ(count_sent("wants to CHAT"), 0);
  write_file("USERNET.DAT", node_rec("R3", "1 ", "MARY JOHNSON", ""));
  check_chat_request();
  EXPECT_EQ(count_sent("wants to CHAT"), 1);
  check_chat_request();
  EXPECT_EQ(count_sent("wants to CHAT"), 1);
}

}  // namespace
}  // namespace vorla::test
