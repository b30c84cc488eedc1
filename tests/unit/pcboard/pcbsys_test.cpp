// SPDX-License-Identifier: MIT
#include "framework/base/pcbsys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorla {
namespace {

using namespace std::string_literals;
namespace f = pcbsys_field;

// Runs door information records through the codec in memory: bytes become a record, fields are
// read or set, and the record is turned back into bytes for comparison with an expected image. The
// golden record is the shared input; tests that need other bytes change a copy, so they do not
// depend on each other's order. Expected images are built from the input bytes and patched at
// fixed offsets, so a stray change elsewhere shows up as well. The last test also changes the
// global door state and resets it before checking it.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A door information record written field by field, the way PCBoard lays it out.
const std::string golden =
    "-1"s " 0"s "-1"s " 0"s                 // display, printer, page_bell, alarm
    " "s                                    // sysop_flag
    "-1"s                                   // error_corrected
    "Y"s                                    // graphics_mode
    "\x7f"s                                 // not interpreted
    "38400"s "14400"s                       // port_speed, connect_speed
    "\x02\x00"s                             // user_number 2
    "JOHN           "s                      // first_name
    "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"s  // not interpreted
    "\x4d\x03"s                             // login_minute 845 (14:05)
    "\xfb\xff"s                             // time_offset -5
    "14:05"s                                // login_time
    "\x3c\x00"s                             // time_allowed 60
    "\xff\x7f"s                             // kbytes_allowed 32767
    "\x03"s                                 // conference 3
    "\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9"s  // not interpreted
    "\x00\x00"s                             // conf_minutes 0
    "\x0a\x00"s                             // credit_minutes 10
    ".SP "s                                 // language
    "JOHN MILLER              "s            // full_name
    "\x37\x00"s                             // minutes_left 55
    "0123456789ABCDEFGHIJKLMNOPQRST"s       // not interpreted
    "\x07\x00"s;                            // current_conference 7

TEST(Pcbsys, GoldenRecordReadsFieldByField) {
  // A miscounted literal in the golden text would shift each field after it, so the test stops
  // here rather than report misleading values below.
  ASSERT_EQ(golden.size(), pcbsys_size);
  const pcbsys_record rec = pcbsys_from_file(bytes_of(golden));
  EXPECT_EQ(rec.pcbsys_len, 143u);
  EXPECT_EQ(rec.pcbsys_extra_len, 0u);
  EXPECT_TRUE(rec.get(f::display));
  EXPECT_FALSE(rec.get(f::printer));
  EXPECT_TRUE(rec.get(f::page_bell));
  EXPECT_FALSE(rec.get(f::alarm));
  EXPECT_EQ(rec.get(f::sysop_flag), ' ');
  EXPECT_TRUE(rec.get(f::error_corrected));
  EXPECT_EQ(rec.get(f::graphics_mode), 'Y');
  EXPECT_EQ(rec.get(f::port_speed), "38400");
  EXPECT_EQ(rec.get(f::connect_speed), "14400");
  EXPECT_EQ(rec.get(f::user_number), 2);
  // Text fields come back at full width, padding included; trimming is left to the derived values
  // further down.
  EXPECT_EQ(rec.get(f::first_name), "JOHN           ");
  // Words are stored low byte first: 4D 03 is 0x034D = 845, which is 14 * 60 + 5.
  EXPECT_EQ(rec.get(f::login_minute), 845);
  // This word is signed: FB FF is 0xFFFB, read as -5 and not 65,531.
  EXPECT_EQ(rec.get(f::time_offset), -5);
  EXPECT_EQ(rec.get(f::login_time), "14:05");
  EXPECT_EQ(rec.get(f::time_allowed), 60);
  EXPECT_EQ(rec.get(f::kbytes_allowed), 32767);
  EXPECT_EQ(rec.get(f::conference), 3);
  EXPECT_EQ(rec.get(f::conf_minutes), 0);
  EXPECT_EQ(rec.get(f::credit_minutes), 10);
  EXPECT_EQ(rec.get(f::language), ".SP ");
  EXPECT_EQ(rec.get(f::minutes_left), 55);
  EXPECT_EQ(rec.get(f::current_conference), 7);
  EXPECT_FALSE(pcbsys_not_logged_in(rec));

  pcbsys_state state;
  state.pcbsys = rec;
  pcbsys_derive_session(state);
  EXPECT_FALSE(state.values.local_session);
  EXPECT_EQ(state.values.speed_text, "14400");
  EXPECT_TRUE(state.values.graphics);
  EXPECT_EQ(state.values.user_first, "JOHN");
  EXPECT_EQ(state.values.user_language, ".SP");
  EXPECT_EQ(pcbsys_user_name(rec), "JOHN MILLER");
}

TEST(Pcbsys, ChangedFieldsAreTheOnlyBytesThatChange) {
  pcbsys_record rec = pcbsys_from_file(bytes_of(golden));
  // With no field set, the image must equal the input, including the bytes the codec does not
  // interpret.
  EXPECT_EQ(pcbsys_file_image(rec), bytes_of(golden));

  rec.set(f::minutes_left, -3);
  rec.set(f::conf_minutes, 300);
  rec.set(f::sysop_flag, 'X');
  rec.set(f::printer, true);
  // Text shorter than its field is padded with blanks, so the last two characters of the old
  // "14:05" do not survive behind "9:5".
  rec.set(f::login_time, "9:5");
  pcbsys_store_conference(rec, 200);

  std::string expected = golden;
  // -3 is 0xFFFD, low byte first; in the same way 300 is 0x012C and becomes 2C 01.
  expected.replace(109, 2, "\xfd\xff"s);
  expected.replace(76, 2, "\x2c\x01"s);
  expected[8] = 'X';
  expected.replace(2, 2, "-1");
  expected.replace(56, 5, "9:5  ");
  // 200 is C8 and has its top bit set: sign extension would put FF in the high byte instead of 00.
  expected.replace(141, 2, "\xc8\x00"s);  // zero-extended byte
  EXPECT_EQ(pcbsys_file_image(rec), bytes_of(expected));
}

// A file image of n bytes whose every byte differs from its neighbours, with a caller in it.
std::vector<std::uint8_t> patterned_file(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // The cast wraps at 256, and because 7 is odd a value comes back only after 256 bytes, so data
  // moved by a smaller distance cannot match by chance.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

TEST(Pcbsys, FilesOfEveryLengthKeepWhatTheDoorDidNotChange) {
  struct length_case {
    std::size_t file_size, written_size;
    bool conference_written;
  };
  constexpr length_case cases[] = {
      {128, 128, false},   // short form: written back as 128 bytes
      {143, 143, true},    // the record exactly
      {144, 144, false},   // later versions: byte 141 is a flag, 142 on the conference word
      {146, 146, false},
      {1200, 1143, false}, // beyond 1000 extra bytes nothing is kept
  };
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.file_size);
    const std::vector<std::uint8_t> file = patterned_file(c.file_size);
    pcbsys_record rec = pcbsys_from_file(file);
    EXPECT_EQ(rec.pcbsys_len, std::min<std::size_t>(c.file_size, 143));
    // Bytes past the record are counted apart from it and capped: 146 gives 3, and 1200 gives 1000
    // of the 1057 that follow.
    EXPECT_EQ(rec.pcbsys_extra_len, c.file_size > 143 ? std::min<std::size_t>(c.file_size - 143, 1000) : 0);
    if (c.file_size < 143) {
      // The part a short file does not supply reads as zero, so later fields have a defined value.
      for (std::size_t i = c.file_size; i < 143; ++i) EXPECT_EQ(rec.bytes[i], 0) << i;
    }

    rec.set(f::minutes_left, 0x1234);
    rec.set(f::sysop_flag, 'X');
    // The call is made for each length, but only a file of exactly 143 bytes takes the value: 128
    // bytes end before offset 141, and longer files keep what they had there.
    pcbsys_store_conference(rec, 0xEE);

    std::vector<std::uint8_t> expected(file.begin(), file.begin() + c.written_size);
    expected[109] = 0x34;
    expected[110] = 0x12;
    expected[8] = 'X';
    if (c.conference_written) {
      expected[141] = 0xEE;
      expected[142] = 0x00;
    }
    EXPECT_EQ(pcbsys_file_image(rec), expected);
  }
}

TEST(Pcbsys, OfflineFormBlanksOnlyTheCallersBytes) {
  for (std::size_t size : {std::size_t{128}, std::size_t{143}, std::size_t{146}}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> file = patterned_file(size);
    pcbsys_record rec = pcbsys_from_file(file);
    pcbsys_make_offline(rec);
    std::vector<std::uint8_t> expected = file;
    // The end is exclusive: offsets 9 to 127 are blanked, while the four switches and the sysop
    // flag in 0 to 8 stay. In the 128-byte form this reaches exactly the end of the file.
    std::fill(expected.begin() + 9, expected.begin() + 128, ' ');
    EXPECT_EQ(pcbsys_file_image(rec), expected);
  }
}

TEST(Pcbsys, NotLoggedInChecks) {
  struct login_case {
    const char* what;
    // Kept as raw bytes because the refused numbers are really text: "-1" is 2D 31, low byte first
    // 0x312D = 12589. The s suffix on the literals keeps a zero byte that would otherwise end the
    // string.
    std::string user_number;  // the two bytes at offset 23
    char name_start;
    bool not_logged_in;
  };
  const login_case cases[] = {
      {"valid caller", "\x02\x00"s, 'J', false},
      {"two spaces (8224)", "  ", 'J', true},
      {"minus one (12589)", "-1", 'J', true},
      {"one minus (11569) is a number", "1-", 'J', false},
      {"name begins with a blank", "\x02\x00"s, ' ', true},
      {"name begins with a control byte", "\x02\x00"s, '\x1f', true},
      {"name begins with a zero byte", "\x02\x00"s, '\0', true},
      {"name begins with '!'", "\x02\x00"s, '!', false},
      {"name begins with a CP437 letter", "\x02\x00"s, '\x8e', false},
  };
  for (const login_case& c : cases) {
    std::string image = golden;
    image.replace(23, 2, c.user_number);
    // Offset 84 is the first byte of the full name. A blank (0x20) or anything below it means no
    // caller, and '!' (0x21) is the first value accepted. The comparison has to be unsigned, or
    // 0x8E would count as negative and be refused.
    image[84] = c.name_start;
    EXPECT_EQ(pcbsys_not_logged_in(pcbsys_from_file(bytes_of(image))), c.not_logged_in) << c.what;
  }
  // A file too short to hold a name is all zero bytes there.
  EXPECT_TRUE(pcbsys_not_logged_in(pcbsys_from_file(bytes_of(golden.substr(0, 60)))));
  // An empty file gives an all-zero record, which must count as nobody logged in.
  EXPECT_TRUE(pcbsys_not_logged_in(pcbsys_from_file({})));
}

TEST(Pcbsys, DerivedSessionValues) {
  struct mode_case {
    char graphics_mode;
    bool graphics, seven_bit;
  };
  // The letter is matched exactly, so 'y' does not turn graphics on; graphics and seven-bit cannot
  // both hold, since one byte decides both.
  constexpr mode_case modes[] = {{'Y', true, false}, {'y', false, false}, {'7', false, true},
                                 {'N', false, false}, {' ', false, false}};
  pcbsys_record rec = pcbsys_from_file(bytes_of(golden));
  for (const mode_case& m : modes) {
    rec.set(f::graphics_mode, m.graphics_mode);
    EXPECT_EQ(pcbsys_graphics(rec), m.graphics) << m.graphics_mode;
    EXPECT_EQ(pcbsys_seven_bit(rec), m.seven_bit) << m.graphics_mode;
  }

  rec.set(f::connect_speed, "Local");
  EXPECT_TRUE(pcbsys_local_session(rec));
  EXPECT_EQ(pcbsys_speed_text(rec), "Local");
  rec.set(f::connect_speed, "local");
  EXPECT_FALSE(pcbsys_local_session(rec));
  rec.set(f::connect_speed, "2400\r"s);
  EXPECT_EQ(pcbsys_speed_text(rec), "2400");  // trailing control characters go too
  rec.set(f::connect_speed, " 300\xe1"s);
  EXPECT_EQ(pcbsys_speed_text(rec), " 300\xe1"s);  // leading blanks and high bytes stay
  // Zero bytes followed by the blanks of the padding: trimming must remove the mixture, not just
  // one kind.
  rec.set(f::first_name, "ANNE-MARIE\0\0"s);
  EXPECT_EQ(pcbsys_user_first(rec), "ANNE-MARIE");
  rec.set(f::full_name, "");
  EXPECT_EQ(pcbsys_user_name(rec), "");
}

TEST(Pcbsys, StartValues) {
  // 2 + 11 + 5 + 5 + 120 = 143: display on, then the two speed fields at offsets 13 and 18, and
  // blanks everywhere else.
  const std::string expected = "-1" + std::string(11, ' ') + "19200" + "Local" + std::string(120, ' ');
  ASSERT_EQ(expected.size(), 143u);
  const pcbsys_record rec = pcbsys_initial();
  EXPECT_EQ(pcbsys_file_image(rec), bytes_of(expected));

  // Both values are first moved away from their start state; otherwise a reset that did nothing
  // could pass.
  door_info.pcbsys.set(f::display, false);
  door_info.values.local_session = false;
  pcbsys_reset();
  EXPECT_EQ(door_info.pcbsys, rec);
  EXPECT_TRUE(door_info.values.local_session);
  // The speed text stays empty although the record says "Local": a reset does not fill it from the
  // record.
  EXPECT_EQ(door_info.values.speed_text, "");
  EXPECT_TRUE(pcbsys_local_session(door_info.pcbsys));
}

}  // namespace
}  // namespace vorla
