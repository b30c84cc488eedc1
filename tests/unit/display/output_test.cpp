// SPDX-License-Identifier: MIT
#include "framework/conversation/output.h"

#include "tests/unit/display/display_fixture.h"

namespace vorla::display_test {
namespace {

using Output = DisplayTest;

TEST_F(Output, TextGoesToPortConsoleAndCurrentLine) {
  remote_caller(false);
  put_text("Hello");
  put_text(", world");
  EXPECT_EQ(rec.sent, "Hello, world");
  EXPECT_EQ(rec.shown, "Hello, world");
  EXPECT_EQ(output.current_line, "Hello, world");
  EXPECT_EQ(output.line_count, 0);  // put_text counts nothing by itself
}

// There is no remote_caller here, so the port stays empty and no backlog hold happens, while the
// console, the capture file and the line count work as usual.
TEST_F(Output, LocalSessionSendsNothingToThePortButBehavesOtherwise) {
  set_door_names();
  open_capture();
  ASSERT_TRUE(capture_open());
  displn("abc");
  // The capture is closed before its file is read back, so that all of its text is on disk.
  close_capture();
  EXPECT_EQ(rec.sent, "");
  EXPECT_EQ(rec.holds, 0);
  EXPECT_EQ(rec.shown, "abc\r\n");
  EXPECT_EQ(output.line_count, 1);
  // The "\r" piece of the line end empties the current line and the "\n" piece is then added to
  // it, so a lone line feed remains.
  EXPECT_EQ(output.current_line, "\n");
  EXPECT_EQ(slurp(dir / "DEBUG.OUT"), "abc\r\n");
}

// The switch darkens the console only; the caller still gets the text and the current line still
// follows it.
TEST_F(Output, DisplaySwitchOffKeepsTheConsoleDark) {
  remote_caller(false);
  door_info.pcbsys.set(pcbsys_field::display, false);
  put_text("quiet");
  EXPECT_EQ(rec.sent, "quiet");
  EXPECT_EQ(rec.shown, "");
  EXPECT_EQ(output.current_line, "quiet");
}

TEST_F(Output, CarriageReturnEmptiesCurrentLineAndKeepsNoneOfThePiece) {
  put_text("Name? ");
  put_text("Bob");
  ASSERT_EQ(output.current_line, "Name? Bob");
  // The whole piece reaches the console, but for the current line the carriage return discards
  // both "Name? Bob" and the "xyz" that comes with it.
  put_text("\rxyz");
  EXPECT_EQ(output.current_line, "");
  put_text("next");
  EXPECT_EQ(output.current_line, "next");
  EXPECT_EQ(rec.shown, "Name? Bob\rxyznext");
}

TEST_F(Output, CurrentLineIsCutAt255) {
  for (int i = 0; i < 3; ++i) put_text(std::string(100, 'a' + i));
  EXPECT_EQ(output.current_line.size(), 255u);
  // 100 a's and 100 b's fit whole, which leaves room for 55 of the 100 c's: the start is kept and
  // the excess dropped.
  EXPECT_EQ(output.current_line.substr(200), std::string(55, 'c'));
}

TEST_F(Output, ThreeHundredCharactersThroughDisplnArriveAs240AndOneLineEnd) {
  remote_caller(false);
  const std::string text(300, 'x');
  displn(text);
  // The cut applies to the text alone; the line end goes out as pieces of its own and so survives
  // it.
  EXPECT_EQ(rec.sent, std::string(240, 'x') + "\r\n");
  EXPECT_EQ(rec.shown, std::string(240, 'x') + "\r\n");
  EXPECT_EQ(output.line_count, 1);
  EXPECT_EQ(rec.holds, 1);  // new_line held for the backlog once
}

TEST_F(Output, PdispExpandsAndCutsTheResultAt240) {
  remote_caller(true);
  pdisp(std::string(235, '.') + "$RED$tail");
  // The cut comes after the macro is expanded: 235 dots leave room for five characters, so the
  // colour sequence is broken off after "\x1b[0;1" and "tail" is lost.
  EXPECT_EQ(rec.sent, std::string(235, '.') + "\x1b[0;1");
}

TEST_F(Output, BellWithAlarmOffRingsOnlyForTheCaller) {
  remote_caller(false);
  // The test rests on the alarm starting out off, which the record stores as a blank; if the
  // fixture changed that, the test stops here.
  ASSERT_EQ(door_info.pcbsys.bytes[pcbsys_field::alarm.off], ' ');
  put_text("\aDing");
  EXPECT_EQ(rec.sent, "\aDing");
  EXPECT_EQ(rec.shown, "Ding");
  EXPECT_EQ(output.current_line, "Ding");
  // A fresh recording drops what the first half sent and showed, so bell is judged on its own.
  rec = recorded{};
  bell();
  EXPECT_EQ(rec.sent, "\a");
  EXPECT_EQ(rec.shown, "");
}

TEST_F(Output, BellWithAlarmOnReachesTheConsoleAndTheLine) {
  door_info.pcbsys.set(pcbsys_field::alarm, true);
  bell();
  EXPECT_EQ(rec.shown, "\a");
  EXPECT_EQ(output.current_line, "\a");
}

TEST_F(Output, PutSpacesAndClearEol) {
  remote_caller(false);
  put_spaces(0);
  EXPECT_EQ(rec.sent, "");
  put_spaces(3);
  put_space();
  EXPECT_EQ(rec.sent, "    ");
  // Wrapped round as an eight-bit number, 300 would give 44 blanks; the 240 expected here is the
  // limit of a piece.
  put_spaces(300);  // a count is 0..255, and a piece at most 240
  EXPECT_EQ(rec.sent.size(), 4u + 240u);
  rec.sent.clear();
  clear_eol();
  EXPECT_EQ(rec.sent, "\x1b[K");
}

TEST_F(Output, ClearLineWithoutGraphicsBlanksLineAndExtra) {
  remote_caller(false);
  put_text("Name? Bob");
  rec.sent.clear();
  clear_line(3);
  // "Name? Bob" is 9 characters and the extra is 3, hence 12 blanks between the two carriage
  // returns. The last return also leaves the current line empty.
  EXPECT_EQ(rec.sent, "\r" + std::string(12, ' ') + "\r");
  EXPECT_EQ(output.current_line, "");
}

TEST_F(Output, ClearLineWithGraphicsErasesAndSendsTheDefaultColour) {
  remote_caller(true);
  macros.default_entry = "0;1;37;40";
  put_text("Name? Bob");
  rec.sent.clear();
  clear_line(3);
  // With graphics the erase sequence takes the place of the blanks, so the extra 3 has no effect,
  // and the default entry follows wrapped as a colour sequence.
  EXPECT_EQ(rec.sent, "\r\x1b[K\x1b[0;1;37;40m");
}

TEST_F(Output, PendingFlushShowsExactlyOneAbortMarkHoweverManyPiecesFollow) {
  remote_caller(false);
  output.line_count = line_flush_pending;
  for (int i = 0; i < 5; ++i) put_text("x");
  EXPECT_EQ(rec.sent, "^K\r\nxxxxx");
  // The first piece turns the pending state into the aborted one, and the mark's own line end adds
  // one to the count. The later pieces no longer find a flush pending, so they add no second mark.
  EXPECT_EQ(output.line_count, line_aborted + 1);
}

TEST_F(Output, EmptyTextStillTurnsAPendingFlushIntoTheMark) {
  output.line_count = line_flush_pending;
  put_text("");
  EXPECT_EQ(rec.shown, "^K\r\n");
  EXPECT_EQ(output.line_count, 2001);
  put_text("");
  EXPECT_EQ(rec.shown, "^K\r\n");
}

// An empty piece still polls the keyboard, and each call takes one key, so the second key waits
// for the second call.
TEST_F(Output, EmptyTextStillTakesAWaitingKey) {
  rec.keys = {'a', 'b'};
  put_text("");
  EXPECT_EQ(output.type_ahead, "a");
  EXPECT_EQ(rec.shown, "");
  put_text("");
  EXPECT_EQ(output.type_ahead, "ab");
}

TEST_F(Output, LocalCtrlKFlushesAndTheNextPieceShowsTheMark) {
  remote_caller(false);
  output.type_ahead = "xyz";
  commands.cmdline = "S;D";
  // 11 is the code of Ctrl-K. Taking it empties both the type-ahead and the stacked commands, but
  // the mark waits for the next piece, so "one" goes out ahead of it.
  rec.keys = {11};
  put_text("one");  // the key is taken before this piece goes out
  EXPECT_EQ(output.line_count, line_flush_pending);
  EXPECT_EQ(output.type_ahead, "");
  EXPECT_EQ(commands.cmdline, "");
  put_text("two");
  put_text("three");
  EXPECT_EQ(rec.sent, "one^K\r\ntwothree");
}

TEST_F(Output, SessionEndingCodeIsIgnoredAndTypeAheadKeepsItsOldestKeys) {
  rec.keys = {227};
  put_text("a");
  EXPECT_EQ(output.type_ahead, "");
  // The buffer is filled to its limit, so the new key is the one dropped. The key is handled
  // before its piece goes out, which puts the bell between "a" and "b".
  output.type_ahead = std::string(type_ahead_limit, 'k');
  rec.keys = {'z'};
  put_text("b");
  EXPECT_EQ(output.type_ahead, std::string(type_ahead_limit, 'k'));
  EXPECT_EQ(rec.shown, "a\ab");  // the sysop hears the dropped key
}

TEST_F(Output, FunctionKeyDuringOutputIsHandledAtOnce) {
  // A function key arrives as a zero and then its scan code, and one piece takes both. The display
  // is off before "first" is written, so the console never shows it.
  rec.keys = {0, scan::f9};  // F9: local display off
  put_text("first");
  EXPECT_FALSE(door_info.pcbsys.get(pcbsys_field::display));
  EXPECT_EQ(rec.shown, "");
  EXPECT_EQ(output.type_ahead, "");
}

TEST_F(Output, OneKeyboardPollPerPieceAndOneKeyAtMost) {
  rec.keys = {'1', '2', '3'};
  for (int i = 0; i < 10; ++i) put_text("piece");
  // Polling goes on after the three keys are gone: ten pieces make ten polls, and the first three
  // bring one key each.
  EXPECT_EQ(rec.polls, 10);
  EXPECT_EQ(output.type_ahead, "123");
  rec.polls = 0;
  displn("line");  // three pieces: the text, "\r" and "\n"
  EXPECT_EQ(rec.polls, 3);
}

// The first new_line has no caller to hold for but is still counted, which is why the count ends
// at 2 with a single hold.
TEST_F(Output, NewLineHoldsForTheBacklogOnlyWithACaller) {
  new_line();
  EXPECT_EQ(rec.holds, 0);
  remote_caller(false);
  new_line();
  EXPECT_EQ(rec.holds, 1);
  EXPECT_EQ(output.line_count, 2);
}

TEST_F(Output, MakeLogEntryShowsInWhiteAndLogsBehindSixBlanks) {
  remote_caller(true);
  savestr(pcbdat.caller_log, "CALLER");
  make_log_entry("Opened list 3", true);
  EXPECT_EQ(rec.sent, "\x1b[0;1;37mOpened list 3\r\n");
  std::string entry = "      Opened list 3";
  // An entry is padded with blanks to a fixed width, so each record takes log_entry_width plus 2
  // bytes for its line end.
  entry.resize(log_entry_width, ' ');
  EXPECT_EQ(slurp(dir / "CALLER"), entry + "\r\n");
  rec.sent.clear();
  make_log_entry("Quiet", false);
  EXPECT_EQ(rec.sent, "");
  // Two records' worth of bytes: the second entry was logged although nothing of it was sent.
  EXPECT_EQ(slurp(dir / "CALLER").size(), 2 * (log_entry_width + 2));
}

TEST_F(Output, PrinterEchoPrintsEveryPiece) {
  // The printer is pointed at an ordinary file, so that the test can read back what was printed.
  host_settings_set("printer", (dir / "lpt").string());
  pcbdat.printer_port = 1;
  output.printer_echo = true;
  put_text(std::string(200, 'p'));
  clear_line(0);
  // With no extra, clear_line blanks exactly the 200 characters of the current line. The printer
  // gets "\n\r" before the blanks, where the port gets a bare "\r" in the test of clear_line
  // without graphics, so the blanks fall on a new line of paper.
  EXPECT_EQ(slurp(dir / "lpt"), std::string(200, 'p') + "\n\r" + std::string(200, ' ') + "\r");
}

}  // namespace
}  // namespace vorla::display_test
