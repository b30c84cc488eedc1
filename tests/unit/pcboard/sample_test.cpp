// SPDX-License-Identifier: MIT
// The sample system's PCBoard files, read through the record codecs: what the generator script
// writes must be what the door understands.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/base/config.h"
#include "framework/base/pcbsys.h"
#include "framework/base/user.h"

namespace vorla {
namespace {

// Loads the sample files whole and in binary mode, so CR, LF and zero bytes arrive unchanged, then
// checks them with the door's own parsing functions. The settings file is split into lines and the
// users file into fixed-size records. The second test ties the files together: the user number in
// the door information record selects a user record, and the names in both must agree.
std::vector<std::uint8_t> sample_file(const std::string& name) {
  std::ifstream in(std::string(VORLA_SOURCE_DIR) + "/sample/pcb/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Empty lines are kept as empty entries, because a setting is found by its line number. CR is
// dropped wherever it stands, so a line ending in LF alone is accepted too.
std::vector<std::string> dat_lines() {
  const std::vector<std::uint8_t> data = sample_file("PCBOARD.DAT");
  std::vector<std::string> lines;
  std::string line;
  for (std::uint8_t b : data) {
    if (b == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (b != '\r') {
      line += static_cast<char>(b);
    }
  }
  EXPECT_TRUE(line.empty()) << "last line without CR LF";
  return lines;
}

std::vector<user_record> users() {
  const std::vector<std::uint8_t> data = sample_file("USERS");
  // A failure here does not stop the helper: the division below ignores a partial last record, so
  // the copy stays inside the data.
  EXPECT_EQ(data.size() % user_rec_size, 0u);
  std::vector<user_record> out(data.size() / user_rec_size);
  for (std::size_t i = 0; i < out.size(); ++i)
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i * user_rec_size), user_rec_size,
                out[i].bytes.begin());
  return out;
}

std::string name_of(const user_record& rec) {
  return trimmed_text(std::string(rec.bytes.begin(), rec.bytes.begin() + 25), 25);
}

TEST(SamplePcb, PcboardDatHasEveryLineTheDoorReads) {
  const std::vector<std::string> lines = dat_lines();
  ASSERT_EQ(lines.size(), 150u);
  // Line numbers count from 1 and the index is not checked; the size test above is what makes 1 to
  // 150 valid.
  const auto at = [&](int n) { return lines[static_cast<std::size_t>(n - 1)]; };
  EXPECT_TRUE(pcbdat_version_ok(at(1)));
  EXPECT_FALSE(pcbdat_is_145(at(1)));
  EXPECT_EQ(at(29), "C:\\PCB\\USERS");
  EXPECT_EQ(at(30), "C:\\PCB\\CALLER");
  EXPECT_EQ(at(33), "C:\\PCB\\FSEC");
  EXPECT_EQ(com_port_of(at(52)), 1);
  EXPECT_EQ(default_colour_of(at(110), at(111)), "0;37;40");
  for (const pcbdat_line& row : pcbdat_lines) {
    if (row.item == pcbdat_item::fkey_macro) continue;  // a sysop may leave a key empty
    EXPECT_FALSE(at(row.line).empty()) << "line " << row.line;
  }
}

TEST(SamplePcb, UsersAndTheCallerOnline) {
  const std::vector<user_record> recs = users();
  ASSERT_GE(recs.size(), 4u);
  EXPECT_EQ(name_of(recs[0]), "SYSOP");
  EXPECT_EQ(recs[0].get(user_field::security), 110);

  const std::vector<std::uint8_t> sys = sample_file("PCBOARD.SYS");
  ASSERT_EQ(sys.size(), pcbsys_size);
  const pcbsys_record rec = pcbsys_from_file(sys);
  EXPECT_FALSE(pcbsys_not_logged_in(rec));
  EXPECT_EQ(pcbsys_file_image(rec), sys);
  const int number = rec.get(pcbsys_field::user_number);
  // User numbers also count from 1. Without this check, 0 would become a huge index when 1 is
  // subtracted and converted to an unsigned type.
  ASSERT_GE(number, 1);
  ASSERT_LE(static_cast<std::size_t>(number), recs.size());
  const user_record& caller = recs[static_cast<std::size_t>(number - 1)];
  EXPECT_EQ(name_of(caller), pcbsys_user_name(rec));
  EXPECT_EQ(format_kbytes(caller.get(user_field::day_bytes)), "100k");
  EXPECT_EQ(format_kbytes(caller.get(user_field::dl_bytes)), "1500k");
  // Only the hour is compared: a login minute of 845 gives 14, which fits "14:05" but also
  // "14:59".
  EXPECT_EQ(rec.get(pcbsys_field::login_minute) / 60,
            std::stoi(rec.get(pcbsys_field::login_time).substr(0, 2)));

  // One caller's subscription has run out: the expired level applies.
  int expired = 0;
  // Counts users whose effective level on that day differs from the stored one; an expired user
  // with two equal levels would not be counted.
  for (const user_record& u : recs)
    if (user_security_of(u, true, "240305") != u.get(user_field::security)) ++expired;
  EXPECT_EQ(expired, 1);
}

}  // namespace
}  // namespace vorla
