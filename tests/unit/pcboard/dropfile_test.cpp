// SPDX-License-Identifier: MIT
#include "framework/base/dropfile.h"

#include "framework/base/util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vorla {
namespace {

namespace f = pcbsys_field;

// Turns drop files of several hosts' formats into drop_info and checks each field or the error
// text. The text comes either from line lists joined here, with the chosen line end after every
// line including the last, or from fixture files read byte for byte. Good files go through
// parse_ok, while tests that expect errors call parse_drop_file themselves. Later tests carry the
// result on into a door information record, recognise formats by file name and write changed
// values back to DOOR.SYS. Line n of a format is at index n - 1, which is how tests alter single
// lines.
std::string join(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const std::string& l : lines) out += l + end;
  return out;
}

// Laid out as the published examples of each format show them.
const std::vector<std::string> door32_lines = {
    "2", "5", "38400", "Mystic BBS v1.12", "27", "Mary Johnson", "Maryj", "20", "45", "1", "3"};

// Returns a new list on each call, so a test can change or shorten it freely. The time left stands
// there twice and has to agree: 7560 seconds and 126 minutes.
std::vector<std::string> door_sys_lines() {
  std::vector<std::string> l = {
      "COM1:", "2400", "8", "2", "19200", "Y", "Y", "Y", "Y", "Rick Greer", "Lewisville, Tx.",
      "214 221-7814", "214 221-7815", "PASSWORD", "110", "1456", "03/14/88", "7560", "126",
      "GR", "23", "Y", "1,2,3,4,5,6,7", "7", "01/01/99", "1", "Y", "0", "0", "0", "999999",
      "10/22/88", "G:\\GAP\\MAIN", "G:\\GAP\\GEN", "Michael", "Stud", "00:05", "Y", "N", "Y",
      "14", "0", "02/14/88", "00:00", "00:00", "9999", "0", "0", "0", "None", "0", "0"};
  return l;
}

// The sysop's and the caller's names each take two lines, first name and last name, which the
// parser joins with a blank.
const std::vector<std::string> dorinfo_lines = {
    "Dix Bates Gates BBS", "Dick", "Dennison", "COM1", "2400 BAUD,N,8,1", " 0", "Jose",
    "Canseco", "Middletown NY", "1", "10", "60", "-1"};

// As WWIV's and Synchronet's writers lay it out: line 19 the log file, 20 the speed, 21 the com
// port, 22 the board, 23 the sysop.
const std::vector<std::string> chain_lines = {
    "27", "EDITOR", "Bob Marx", "", "25", "M", "100", "10/14/91", "80", "25", "255", "0", "0",
    "1", "1", "3600", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "911022.LOG", "2400",
    "1", "B.U.G. Bytes BBS", "Pat Marr", "64000", "0", "1079", "19", "2", "2", "8N1", "38400"};

// A drop file one real host wrote for one call, byte for byte (tests/fixtures/hosts).
std::string host_file(const std::string& name) {
  // Binary mode keeps the line ends and stray CRs exactly as the host wrote them.
  std::ifstream in(std::string(VORLA_SOURCE_DIR) + "/tests/fixtures/hosts/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reports a failed parse with its error and hands back an empty drop_info, so the caller can go on
// without touching an optional that holds nothing.
drop_info parse_ok(drop_format format, const std::string& text) {
  const drop_parse p = parse_drop_file(format, text, "TEST");
  EXPECT_TRUE(p.info.has_value()) << p.error;
  return p.info.value_or(drop_info{});
}

TEST(DropFile, EachFormatAsTheReferencesLayItOutWithEitherLineEnd) {
  // Both line ends must give the same fields, since hosts on DOS and on Unix write the same
  // formats.
  for (const std::string end : {"\r\n", "\n"}) {
    SCOPED_TRACE(end == "\n" ? "LF" : "CR LF");
    const drop_info d32 = parse_ok(drop_format::door32_sys, join(door32_lines, end));
    EXPECT_EQ(d32.comm_type, 2);
    EXPECT_EQ(d32.comm_handle, 5);
    EXPECT_EQ(d32.speed, "38400");
    EXPECT_EQ(d32.full_name, "Mary Johnson");
    EXPECT_EQ(d32.alias, "Maryj");
    EXPECT_EQ(d32.security, 20);
    EXPECT_EQ(d32.minutes_left, 45);
    EXPECT_TRUE(d32.ansi);
    EXPECT_EQ(d32.node, 3);
    EXPECT_FALSE(d32.local);

    const drop_info ds = parse_ok(drop_format::door_sys, join(door_sys_lines(), end));
    EXPECT_FALSE(ds.local);
    EXPECT_EQ(ds.speed, "2400");
    EXPECT_EQ(ds.node, 2);
    EXPECT_EQ(ds.full_name, "Rick Greer");
    EXPECT_EQ(ds.city, "Lewisville, Tx.");
    EXPECT_EQ(ds.data_phone, "214 221-7815");
    EXPECT_EQ(ds.security, 110);
    EXPECT_EQ(ds.minutes_left, 126);
    EXPECT_TRUE(ds.ansi);
    EXPECT_EQ(ds.page_length, 23);
    EXPECT_EQ(ds.expert, true);
    EXPECT_EQ(ds.sysop_name, "Michael");
    EXPECT_TRUE(ds.error_corrected);

    const drop_info di = parse_ok(drop_format::dorinfo_def, join(dorinfo_lines, end));
    EXPECT_EQ(di.bbs_name, "Dix Bates Gates BBS");
    EXPECT_EQ(di.sysop_name, "Dick Dennison");
    // Only the number in front of " BAUD,N,8,1" is kept.
    EXPECT_EQ(di.speed, "2400");
    EXPECT_EQ(di.full_name, "Jose Canseco");
    EXPECT_EQ(di.city, "Middletown NY");
    EXPECT_TRUE(di.ansi);
    EXPECT_EQ(di.security, 10);
    EXPECT_EQ(di.minutes_left, 60);

    const drop_info ch = parse_ok(drop_format::chain_txt, join(chain_lines, end));
    EXPECT_EQ(ch.user_number, 27);
    EXPECT_EQ(ch.full_name, "Bob Marx");
    EXPECT_EQ(ch.alias, "EDITOR");
    // The 25 rows of CHAIN.TXT lose one, whereas the 23 of DOOR.SYS above were taken unchanged.
    EXPECT_EQ(ch.page_length, 24);
    EXPECT_EQ(ch.security, 255);
    EXPECT_TRUE(ch.ansi);
    EXPECT_EQ(ch.minutes_left, 60);  // 3600 seconds
    EXPECT_EQ(ch.speed, "2400");
    EXPECT_EQ(ch.bbs_name, "B.U.G. Bytes BBS");
    EXPECT_EQ(ch.sysop_name, "Pat Marr");
  }
}

TEST(DropFile, LocalCallersAndGraphics) {
  std::vector<std::string> d32 = door32_lines;
  // Comm type 0 makes the caller local in DOOR32.SYS.
  d32[0] = "0";
  d32[9] = "0";
  const drop_info local32 = parse_ok(drop_format::door32_sys, join(d32, "\r\n"));
  EXPECT_TRUE(local32.local);
  EXPECT_FALSE(local32.ansi);
  std::vector<std::string> ds = door_sys_lines();
  // Port 0 is how DOOR.SYS says local, and 7E on the graphics line means seven bits without ANSI.
  ds[0] = "COM0:";
  ds[19] = "7E";
  const drop_info local_ds = parse_ok(drop_format::door_sys, join(ds, "\r\n"));
  EXPECT_TRUE(local_ds.local);
  EXPECT_TRUE(local_ds.seven_bit);
  EXPECT_FALSE(local_ds.ansi);
  std::vector<std::string> ch = chain_lines;
  // CHAIN.TXT has no comm type here; "KB" in place of the speed marks a local caller.
  ch[19] = "KB";
  ch[2] = "";  // no real name: the handle stands in
  const drop_info local_ch = parse_ok(drop_format::chain_txt, join(ch, "\n"));
  EXPECT_TRUE(local_ch.local);
  EXPECT_EQ(local_ch.full_name, "EDITOR");
}

TEST(DropFile, MissingTrailingLinesTakeDefaults) {
  // The 31-line short form of DOOR.SYS, DOOR32.SYS cut after the name, DORINFO without its
  // last name and the lines after it.
  std::vector<std::string> ds = door_sys_lines();
  ds.resize(31);
  const drop_info short_ds = parse_ok(drop_format::door_sys, join(ds, "\r\n"));
  EXPECT_EQ(short_ds.minutes_left, 126);
  EXPECT_EQ(short_ds.sysop_name, "");
  std::vector<std::string> d32 = door32_lines;
  d32.resize(6);
  // A closing Ctrl-Z, the DOS end mark, must not upset the parse.
  const drop_info short32 = parse_ok(drop_format::door32_sys, join(d32, "\r\n") + "\x1a");
  EXPECT_EQ(short32.full_name, "Mary Johnson");
  EXPECT_EQ(short32.minutes_left, drop_default_minutes);
  // minutes_given tells the default apart from a value that the file held, and security stays
  // without a value instead of becoming 0.
  EXPECT_FALSE(short32.minutes_given);
  EXPECT_FALSE(short32.security.has_value());
  EXPECT_EQ(short32.node, 0);
  std::vector<std::string> di = dorinfo_lines;
  di.resize(7);
  // With the last name missing, the first name stands alone, with no blank behind it.
  EXPECT_EQ(parse_ok(drop_format::dorinfo_def, join(di, "\n")).full_name, "Jose");
  // The last line without its line end counts.
  EXPECT_EQ(parse_ok(drop_format::door32_sys, "2\r\n5\r\n0\r\nX\r\n1\r\nAnn Lee").full_name, "Ann Lee");
}

TEST(DropFile, BadFilesAreErrorsNamingTheLine) {
  struct bad_case {
    const char* name;
    drop_format format;
    std::string text;
    std::string error;
  };
  std::vector<std::string> long_name = door_sys_lines();
  long_name[9] = std::string(300, 'A');
  std::vector<std::string> bad_security = door32_lines;
  bad_security[7] = "twenty";
  const bad_case cases[] = {
      {"empty", drop_format::door32_sys, "", "TEST line 1: missing (comm type)"},
      {"ends before the name", drop_format::door_sys, "COM1:\r\n2400\r\n8\r\n",
       "TEST line 10: missing (the caller's name)"},
      {"over-long name", drop_format::door_sys, join(long_name, "\r\n"),
       "TEST line 10: longer than 255 characters"},
      {"a word for a number", drop_format::door32_sys, join(bad_security, "\r\n"),
       "TEST line 8: \"twenty\" is not a number"},
      {"blank name", drop_format::dorinfo_def, "B\nS\nS\nCOM1\n2400\n0\n   \n", "TEST: no caller's name"},
      {"binary bytes", drop_format::chain_txt, std::string("\x01\x00\xff", 3), "TEST line 1: \""},
  };
  for (const bad_case& c : cases) {
    const drop_parse p = parse_drop_file(c.format, c.text, "TEST");
    EXPECT_FALSE(p.info.has_value()) << c.name;
    EXPECT_EQ(p.error.substr(0, c.error.size()), c.error) << c.name << ": " << p.error;
  }
}

TEST(DropFile, HostTextIsCleanedForRecords) {
  // The length is given so that the zero bytes are part of the text; the name must stop at the
  // first of them.
  EXPECT_EQ(drop_record_text(std::string("MARY JOHNSON\0\0\0\0garbage", 24)), "MARY JOHNSON");
  const std::string sub(1, control_substitute);
  // Escape and DEL are each replaced by one character, and the trailing blank is dropped.
  EXPECT_EQ(drop_record_text("A\x1b[2JB\x7f "), "A" + sub + "[2JB" + sub);
  EXPECT_EQ(parse_ok(drop_format::door32_sys, "2\n5\n0\nX\n1\nAnn\x07 Lee\n").full_name,
            "Ann" + sub + " Lee");
}

TEST(DropFile, TheDoorInformationRecordMadeFromADropFile) {
  drop_info d = parse_ok(drop_format::door32_sys, join(door32_lines, "\r\n"));
  d.full_name = "Bartholomew Featherstonehaugh-Smythe";
  // The logon is passed twice and must agree: 845 minutes after midnight is 14:05.
  const pcbsys_record rec = drop_to_pcbsys(d, 845, "14:05");
  EXPECT_EQ(rec.get(f::full_name), "Bartholomew Featherstoneh");  // 25 characters
  // The field is 15 wide, so the 11 letters are followed by four blanks.
  EXPECT_EQ(rec.get(f::first_name), "Bartholomew    ");
  EXPECT_EQ(rec.get(f::connect_speed), "38400");
  EXPECT_EQ(rec.get(f::login_minute), 845);
  EXPECT_EQ(rec.get(f::login_time), "14:05");
  EXPECT_EQ(rec.get(f::time_allowed), 45);
  EXPECT_EQ(rec.get(f::graphics_mode), 'Y');
  EXPECT_EQ(rec.pcbsys_len, pcbsys_size);
  EXPECT_FALSE(pcbsys_local_session(rec));
  EXPECT_FALSE(pcbsys_not_logged_in(rec));
  for (const auto text : {f::first_name, f::full_name, f::login_time, f::language})
    EXPECT_EQ(rec.get(text).find('\0'), std::string::npos) << "blank padding, not NULs";
  // The same caller, now local and without ANSI, must flip both the session test and the graphics
  // letter.
  d.local = true;
  d.ansi = false;
  const pcbsys_record local = drop_to_pcbsys(d, 0, "00:00");
  EXPECT_TRUE(pcbsys_local_session(local));
  EXPECT_EQ(local.get(f::graphics_mode), 'N');
}

TEST(DropFile, FormatsByName) {
  // Case does not matter, either kind of slash may come before the name, and the digit in DORINFO
  // may be any node's.
  EXPECT_EQ(drop_format_of("/bbs/node1/door32.sys"), drop_format::door32_sys);
  EXPECT_EQ(drop_format_of("C:\\NODE2\\Door.Sys"), drop_format::door_sys);
  EXPECT_EQ(drop_format_of("dorinfo4.def"), drop_format::dorinfo_def);
  EXPECT_EQ(drop_format_of("chain.txt"), drop_format::chain_txt);
  EXPECT_EQ(drop_format_of("PCBOARD.SYS"), drop_format::pcboard_sys);
  EXPECT_FALSE(drop_format_of("users.dat").has_value());
  EXPECT_EQ(drop_file_name(drop_format::dorinfo_def, 3), "DORINFO3.DEF");
}

TEST(DropFile, DoorSysGetsBackOnlyWhatItsHostsRead) {
  const std::string before = join(door_sys_lines(), "\r\n");
  const std::string after = door_sys_write_back(before, 0, 17);
  std::vector<std::string> expected = door_sys_lines();
  expected[14] = "0";
  expected[17] = "1020";
  expected[18] = "17";
  EXPECT_EQ(after, join(expected, "\r\n"));
  EXPECT_EQ(door_sys_write_back("COM1:\n2400\n", 20, 5), "COM1:\n2400\n");  // too short
  // A negative time is written as 0 in both places. Finding the two at the same offset shows that
  // nothing ahead of them changed length, and the search itself shows that LF line ends are kept.
  EXPECT_EQ(door_sys_write_back(join(door_sys_lines(), "\n"), 110, -3).find("\n0\n0\nGR"),
            join(door_sys_lines(), "\n").find("\n7560\n126\nGR"));
}


// What WWIV 5.9 and ENiGMA 0.5 really wrote, line by line as their writers put it there.
TEST(DropFile, EveryFormatAsRealHostsWroteIt) {
  struct want {
    const char* file;
    drop_format format;
    std::string name, alias, city;
    int security, minutes, node, page_length, user_number;
    bool ansi, local;
    std::string speed, bbs, sysop;
  };
  const want cases[] = {
      // CHAIN.TXT: 16 seconds as a decimal with blanks; 20 the speed (with a CR of its own), 21
      // the com port, 22 the board, 23 the sysop.
      {"wwiv-5.9/CHAIN.TXT", drop_format::chain_txt, "Nell Tester", "NELL TESTER", "", 255, 255,
       0, 24, 1, false, false, "38400", "Host Test BBS", "SYSOP"},
      // DOOR32.SYS: line 4 is WWIV's version, no board; line 9 holds seconds (clamped later).
      {"wwiv-5.9/DOOR32.SYS", drop_format::door32_sys, "Nell Tester", "NELL TESTER", "", 255,
       15240, 1, 0, 1, false, true, "38400", "", ""},
      // DOOR.SYS: city ", " (city and state both empty), the name on the data phone's line.
      {"wwiv-5.9/DOOR.SYS", drop_format::door_sys, "Nell Tester", "NELL TESTER", "", 255, 254, 1,
       25, 1, false, false, "38400", "", "SYSOP"},
      {"wwiv-5.9/DORINFO1.DEF", drop_format::dorinfo_def, "NELL TESTER", "", "", 255, 254, 0, 0,
       0, false, false, "38400", "Host Test BBS", "SYSOP"},
      {"enigma-0.5/door32.sys", drop_format::door32_sys, "Nell Tester", "Nell Tester", "", 30,
       546, 1, 0, 2, true, false, "115200", "", ""},
      {"enigma-0.5/DOOR.SYS", drop_format::door_sys, "Nell Tester", "Nell Tester", "Leeds", 30,
       256, 1, 25, 2, true, false, "57600", "", "N/A"},
      // DORINFO: one name written as first and last ("Nell" twice), so is the sysop's.
      {"enigma-0.5/DORINFO1.DEF", drop_format::dorinfo_def, "Nell", "", "Leeds", 30, 546, 0, 0, 0,
       true, false, "57600", "Vorla Test BBS", "N/A"},
      {"enigma-0.5/DORINFO2.DEF", drop_format::dorinfo_def, "Sam", "", "Leeds", 100, 546, 0, 0, 0,
       true, false, "57600", "Vorla Test BBS", "N/A"},
  };
  for (const want& w : cases) {
    SCOPED_TRACE(w.file);
    const drop_info d = parse_ok(w.format, host_file(w.file));
    EXPECT_EQ(d.full_name, w.name);
    EXPECT_EQ(d.alias, w.alias);
    EXPECT_EQ(d.city, w.city);
    // security is an optional, and one without a value never equals a number, so this also proves
    // that it was given.
    EXPECT_EQ(d.security, w.security);
    // The 15240 of WWIV's DOOR32.SYS is 254 * 60, the same time that its DOOR.SYS gives as 254
    // minutes.
    EXPECT_EQ(d.minutes_left, w.minutes);
    EXPECT_TRUE(d.minutes_given);
    EXPECT_EQ(d.node, w.node);
    EXPECT_EQ(d.page_length, w.page_length);
    EXPECT_EQ(d.user_number, w.user_number);
    EXPECT_EQ(d.ansi, w.ansi);
    // The comm type decides this, not the speed: WWIV's DOOR32.SYS names 38400 and is still local.
    EXPECT_EQ(d.local, w.local);
    EXPECT_EQ(d.speed, w.speed);
    EXPECT_EQ(d.bbs_name, w.bbs);
    EXPECT_EQ(d.sysop_name, w.sysop);
    // A name found on the phone line must have been dropped; an empty phone passes as well.
    EXPECT_EQ(d.data_phone.find_first_not_of("0123456789- "), std::string::npos) << d.data_phone;
  }
  const drop_info wwiv32 = parse_ok(drop_format::door32_sys, host_file("wwiv-5.9/DOOR32.SYS"));
  EXPECT_EQ(wwiv32.comm_type, 0);
  EXPECT_EQ(wwiv32.comm_handle, 4);
  EXPECT_EQ(wwiv32.host_id, "WWIV 5.9.0");
  const drop_info enigma32 = parse_ok(drop_format::door32_sys, host_file("enigma-0.5/door32.sys"));
  EXPECT_EQ(enigma32.comm_type, 2);
  // A handle of -1 is passed on as it stands and is no reason to refuse the file.
  EXPECT_EQ(enigma32.comm_handle, -1);
  const drop_info enigma_ds = parse_ok(drop_format::door_sys, host_file("enigma-0.5/DOOR.SYS"));
  EXPECT_EQ(enigma_ds.home_phone, "123-456-7890");
  // value_or(true) makes a missing expert line fail here, so the file must really have said no.
  EXPECT_FALSE(enigma_ds.expert.value_or(true));
}

TEST(DropFile, NumbersInTheFormsWritersUseAndGarbageRefused) {
  struct number_case {
    const char* line;
    std::optional<int> minutes;  // nullopt: an error naming line 9
  };
  // Blanks on either side, one sign, a zero fraction and a stray CR are accepted. A point needs
  // digits on both sides, and a number too large for an int is refused instead of wrapping round.
  const number_case cases[] = {
      {"45", 45},        {"   45", 45},     {"45   ", 45},  {"45.00", 45},  {"   15300.00", 15300},
      {"45\r", 45},      {"+45", 45},       {"-5", -5},     {"45.", std::nullopt},
      {"4 5", std::nullopt}, {"45x", std::nullopt}, {"x45", std::nullopt}, {"4.5.6", std::nullopt},
      {"+-5", std::nullopt}, {".5", std::nullopt},  {"1e3", std::nullopt}, {"--5", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const number_case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> lines = door32_lines;
    lines[8] = c.line;
    const drop_parse p = parse_drop_file(drop_format::door32_sys, join(lines, "\n"), "TEST");
    if (c.minutes) {
      // An assertion, because the next line reads through the optional and must not run when it is
      // empty.
      ASSERT_TRUE(p.info.has_value()) << p.error;
      EXPECT_EQ(p.info->minutes_left, *c.minutes);
    } else {
      EXPECT_FALSE(p.info.has_value());
      // The prefix is 13 characters long; the wording behind it is left open.
      EXPECT_EQ(p.error.substr(0, 13), "TEST line 9: ") << p.error;
    }
  }
}

TEST(DropFile, CitiesPhonesAndNamesAsWritersLeaveThem) {
  std::vector<std::string> ds = door_sys_lines();
  // With the state left empty, the comma and blank behind the city go.
  ds[10] = "Leeds, ";
  // Text without a phone number in it gives an empty phone, whether it is a word or the caller's
  // name.
  ds[11] = "NOPE";
  ds[12] = "Rick Greer";
  const drop_info d = parse_ok(drop_format::door_sys, join(ds, "\r\n"));
  EXPECT_EQ(d.city, "Leeds");
  EXPECT_EQ(d.home_phone, "");
  EXPECT_EQ(d.data_phone, "");
  std::vector<std::string> di = dorinfo_lines;
  di[6] = "JOSE";
  di[7] = "jose";  // one name on both lines
  EXPECT_EQ(parse_ok(drop_format::dorinfo_def, join(di, "\n")).full_name, "JOSE");
  // Only a whole match, whatever its case, counts as the same name; one that merely begins with
  // "JOSE" is kept.
  di[7] = "Josephs";
  EXPECT_EQ(parse_ok(drop_format::dorinfo_def, join(di, "\n")).full_name, "JOSE Josephs");
}

}  // namespace
}  // namespace vorla
