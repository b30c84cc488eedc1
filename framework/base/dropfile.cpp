// SPDX-License-Identifier: MIT
#include "framework/base/dropfile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "framework/base/util.h"

namespace vorla {
namespace {

constexpr int security_max = 255;  // a user record's security is one byte

std::string upper(std::string_view text) {
  std::string out(text);
  // The cast keeps bytes above 127 non-negative, as std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Strips control bytes as well as blanks, since all of them compare <= ' '. Without the unsigned
// cast, bytes above 127 would be negative where char is signed and would be cut off too.
std::string_view trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// The lines of a drop file (LF or CR LF; the text ends at a DOS ^Z), read by number from 1.
class drop_lines {
 public:
  // Stores views into `text` and `label`, not copies, so both must outlive this object. A final
  // line end adds no empty line: "A\nB\n" gives two lines, while "A\n\nB" gives three with the
  // second empty, which keeps the later line numbers in step.
  drop_lines(std::string_view text, std::string_view label) : label_(label) {
    text = text.substr(0, text.find('\x1a'));
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }

  bool has(int n) const { return n >= 1 && static_cast<std::size_t>(n) <= lines_.size(); }

  // Line n trimmed, or nullopt past the end; an over-long line is an error.
  std::optional<std::string_view> text(int n) {
    if (!has(n)) return std::nullopt;
    const std::string_view line = lines_[static_cast<std::size_t>(n - 1)];
    // Measured before trimming, so padding blanks count towards the limit.
    if (line.size() > drop_line_max) {
      fail(n, "longer than " + std::to_string(drop_line_max) + " characters");
      return std::nullopt;
    }
    return trim(line);
  }

  // Line n, which the file must have (the caller's name and what comes before it).
  std::string_view required(int n, std::string_view what) {
    const auto t = text(n);
    // text() also gives nullopt for an over-long line, but has then recorded an error already. A
    // line that is present but empty passes here and comes back as "".
    if (!t && error.empty()) fail(n, "missing (" + std::string(what) + ")");
    return t.value_or("");
  }

  // A missing line reads as "", but an over-long one still records an error and so fails the whole
  // parse.
  std::string_view optional_text(int n) { return text(n).value_or(""); }

  // Line n as a whole number, in the forms real writers use: blanks around it (taken off
  // with the line), a sign, and a decimal part that is dropped ("   15300.00" is 15300). With
  // `prefix`, the leading number of a longer text counts ("2400 BAUD,N,8,1"). nullopt when the
  // line is missing or empty; anything else is an error naming the line.
  std::optional<long> number(int n, bool prefix = false) {
    const auto t = text(n);
    if (!t || t->empty()) return std::nullopt;
    const char* first = t->data();
    const char* last = t->data() + t->size();
    const bool plus = *first == '+';  // from_chars takes only '-'
    if (plus) ++first;
    long value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && ptr != last && *ptr == '.') {
      const char* end = ptr + 1;
      while (end != last && *end >= '0' && *end <= '9') ++end;
      if (end != ptr + 1) ptr = end;
    }
    const bool signed_twice = plus && first != last && *first == '-';
    if (ec != std::errc() || signed_twice || (!prefix && ptr != last)) {
      fail(n, "\"" + std::string(t->substr(0, 40)) + "\" is not a number");
      return std::nullopt;
    }
    return value;
  }

  void fail(int n, const std::string& why) {
    // Only the first failure is kept, so the parsers can carry on with default values and the
    // report still names the earliest problem they met.
    if (error.empty()) error = std::string(label_) + " line " + std::to_string(n) + ": " + why;
  }

  std::string error;

 private:
  std::string_view label_;
  std::vector<std::string_view> lines_;
};

int clamp_int(long v, int lo, int hi) {
  return static_cast<int>(std::clamp<long>(v, lo, hi));
}

// The minutes left a file gives, kept within a 16-bit field (clamping to a day comes later,
// with a log entry).
void take_minutes(drop_info& d, std::optional<long> minutes) {
  // Without a value the default minutes stay and `minutes_given` stays false, so a file that gives
  // none can be told from one that gives the same number.
  if (!minutes) return;
  d.minutes_left = clamp_int(*minutes, -32768, 32767);
  d.minutes_given = true;
}

// "COM0", "COM0:" or "0": the caller is at the host's console.
bool names_com0(std::string_view port) {
  const std::string u = upper(port);
  return u == "COM0" || u == "COM0:" || u == "0";
}

// A city as DOOR.SYS and DORINFO writers leave it: "City, State" with either part empty
// gives ", " or "Leeds, ", whose commas are no part of a city.
std::string city_text(std::string_view text) {
  std::string_view t = text;
  const auto edge = [](char c) { return c == ',' || static_cast<unsigned char>(c) <= ' '; };
  while (!t.empty() && edge(t.front())) t.remove_prefix(1);
  while (!t.empty() && edge(t.back())) t.remove_suffix(1);
  return drop_record_text(t);
}

// A phone number holds digits; a writer that puts the caller's name on a phone line (WWIV's
// DOOR.SYS line 13) gives no number.
std::string phone_text(std::string_view text) {
  const bool digits = std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? drop_record_text(text) : std::string();
}

// First and last name from DORINFO's two lines. A writer that has one name for a caller
// puts its first word on both lines ("Nell" and "Nell"): that is one name, not two.
std::string two_names(std::string_view first, std::string_view last) {
  const std::string a = upper(trim(first));
  const std::string b = upper(trim(last));
  if (b.empty() || a == b) return std::string(trim(first));
  if (a.empty()) return std::string(trim(last));
  return std::string(trim(first)) + " " + std::string(trim(last));
}

void parse_door32(drop_lines& l, drop_info& d) {
  d.comm_type = clamp_int(l.number(1).value_or(-1), -1, 9);
  if (!l.has(1)) l.required(1, "comm type");
  d.comm_handle = clamp_int(l.number(2).value_or(-1), -1, 1 << 20);
  if (!l.has(2)) l.required(2, "comm handle");
  if (const auto baud = l.number(3)) d.speed = std::to_string(*baud);
  // Line 4 names the host's software ("WWIV 5.9.0", "Synchronet BBS for Linux ..."), which
  // is no board's name; one host puts its board's name there, another its version.
  d.host_id = drop_record_text(l.optional_text(4));
  d.user_number = clamp_int(l.number(5).value_or(0), 0, 65535);
  d.full_name = drop_record_text(l.required(6, "the caller's real name"));
  d.alias = drop_record_text(l.optional_text(7));
  if (const auto s = l.number(8)) d.security = clamp_int(*s, 0, security_max);
  take_minutes(d, l.number(9));
  d.ansi = l.number(10).value_or(1) >= 1;  // 0 plain text; ANSI, Avatar, RIP and above speak ANSI
  d.node = clamp_int(l.number(11).value_or(0), 0, 65535);
  d.local = d.comm_type == 0;
}

void parse_door_sys(drop_lines& l, drop_info& d) {
  d.local = names_com0(l.required(1, "comm port"));
  if (const auto baud = l.number(2)) d.speed = std::to_string(*baud);
  d.node = clamp_int(l.number(4).value_or(0), 0, 65535);
  d.full_name = drop_record_text(l.required(10, "the caller's name"));
  d.city = city_text(l.optional_text(11));
  d.home_phone = phone_text(l.optional_text(12));
  d.data_phone = phone_text(l.optional_text(13));
  if (const auto s = l.number(15)) d.security = clamp_int(*s, 0, security_max);
  const auto seconds = l.number(18);
  const auto minutes = l.number(19);
  take_minutes(d, minutes ? minutes : seconds ? std::optional<long>(*seconds / 60) : std::nullopt);
  const std::string graphics = upper(l.optional_text(20));
  d.ansi = graphics == "GR" || graphics == "RIP";
  d.seven_bit = graphics == "7E";
  d.page_length = clamp_int(l.number(21).value_or(0), 0, 255);
  const std::string mode = upper(l.optional_text(22));
  if (!mode.empty()) d.expert = mode[0] == 'Y';
  d.user_number = clamp_int(l.number(26).value_or(0), 0, 65535);
  d.sysop_name = drop_record_text(l.optional_text(35));
  d.alias = drop_record_text(l.optional_text(36));
  d.error_corrected = upper(l.optional_text(38)).starts_with("Y");
}

void parse_dorinfo(drop_lines& l, drop_info& d) {
  d.bbs_name = drop_record_text(l.optional_text(1));
  d.sysop_name = drop_record_text(two_names(l.optional_text(2), l.optional_text(3)));
  d.local = names_com0(l.required(4, "comm port"));
  if (const auto baud = l.number(5, true)) d.speed = std::to_string(*baud);
  const std::string_view first = l.required(7, "the caller's first name");
  d.full_name = drop_record_text(two_names(first, l.optional_text(8)));
  d.city = city_text(l.optional_text(9));
  d.ansi = l.number(10).value_or(0) >= 1;  // 1 in most hosts, 2 in some, 0 plain text
  if (const auto s = l.number(11)) d.security = clamp_int(*s, 0, security_max);
  take_minutes(d, l.number(12));
}

void parse_chain(drop_lines& l, drop_info& d) {
  d.user_number = clamp_int(l.number(1).value_or(0), 0, 65535);
  if (!l.has(1)) l.required(1, "user number");
  d.alias = drop_record_text(l.required(2, "the caller's handle"));
  const std::string real = drop_record_text(l.required(3, "the caller's real name"));
  d.full_name = real.empty() ? d.alias : real;
  const long rows = l.number(10).value_or(0);
  if (rows > 1) d.page_length = clamp_int(rows - 1, 0, 255);
  if (const auto s = l.number(11)) d.security = clamp_int(*s, 0, security_max);
  d.ansi = l.number(14).value_or(0) == 1;
  if (const auto seconds = l.number(16)) take_minutes(d, *seconds / 60);
  // Line 20 is the connect speed, "KB" for a caller at the host's keyboard; 21 the com port.
  const std::string speed = upper(l.optional_text(20));
  d.local = speed == "KB";
  if (!d.local && !speed.empty()) {
    if (const auto baud = l.number(20, true)) d.speed = std::to_string(*baud);
  }
  d.bbs_name = drop_record_text(l.optional_text(22));
  d.sysop_name = drop_record_text(l.optional_text(23));
}

std::string first_word(std::string_view name) {
  const std::size_t end = name.find(' ');
  return std::string(name.substr(0, end));
}

}  // namespace

std::optional<drop_format> drop_format_of(std::string_view name) {
  // The colon is a separator too, so a drive-relative name such as "C:DOOR.SYS" is recognised.
  const std::size_t cut = name.find_last_of("\\/:");
  const std::string base = upper(cut == std::string_view::npos ? name : name.substr(cut + 1));
  if (base == "PCBOARD.SYS") return drop_format::pcboard_sys;
  if (base == "DOOR32.SYS") return drop_format::door32_sys;
  if (base == "DOOR.SYS") return drop_format::door_sys;
  if (base == "CHAIN.TXT") return drop_format::chain_txt;
  if (base.starts_with("DORINFO") && base.ends_with(".DEF")) return drop_format::dorinfo_def;
  return std::nullopt;
}

std::string drop_file_name(drop_format format, int node) {
  switch (format) {
    case drop_format::pcboard_sys: return "PCBOARD.SYS";
    case drop_format::door32_sys: return "DOOR32.SYS";
    case drop_format::door_sys: return "DOOR.SYS";
    case drop_format::dorinfo_def: return "DORINFO" + std::to_string(node) + ".DEF";
    case drop_format::chain_txt: return "CHAIN.TXT";
  }
  return {};
}

drop_parse parse_drop_file(drop_format format, std::string_view text, std::string_view label) {
  drop_lines lines(text, label);
  drop_info info;
  info.format = format;
  switch (format) {
    case drop_format::door32_sys: parse_door32(lines, info); break;
    case drop_format::door_sys: parse_door_sys(lines, info); break;
    case drop_format::dorinfo_def: parse_dorinfo(lines, info); break;
    case drop_format::chain_txt: parse_chain(lines, info); break;
    case drop_format::pcboard_sys: lines.fail(1, "a binary record, not a text drop file"); break;
  }
  // Catches a name line that is present but blank, which required() lets through. An earlier line
  // error is kept, as it says more.
  if (lines.error.empty() && info.full_name.empty()) lines.error = std::string(label) + ": no caller's name";
  if (!lines.error.empty()) return drop_parse{std::nullopt, lines.error};
  return drop_parse{info, {}};
}

std::string drop_record_text(std::string_view text) {
  // The one place host text enters a record: control bytes never reach a file or a screen.
  text = text.substr(0, text.find('\0'));
  // The NUL cut comes before the trim, so blanks that stood in front of the NUL are removed as
  // well.
  return visible_text(trim(text));
}

pcbsys_record drop_to_pcbsys(const drop_info& info, int now_minute, std::string_view now_hhmm) {
  namespace f = pcbsys_field;
  pcbsys_record rec = pcbsys_initial();
  rec.set(f::display, true);
  rec.set(f::printer, false);
  rec.set(f::page_bell, true);
  rec.set(f::alarm, true);
  rec.set(f::sysop_flag, ' ');
  rec.set(f::error_corrected, info.error_corrected);
  // Seven-bit takes precedence over ANSI when both are set.
  rec.set(f::graphics_mode, info.seven_bit ? '7' : info.ansi ? 'Y' : 'N');
  // A local caller, or one with no known speed, keeps the port speed that pcbsys_initial put
  // there.
  if (!info.local && !info.speed.empty()) rec.set(f::port_speed, info.speed.substr(0, 5));
  rec.set(f::connect_speed, info.local ? std::string("Local") : info.speed.substr(0, 5));
  rec.set(f::user_number, 0);
  // The text is cut to the field's width before it is stored, here and for the full name below.
  rec.set(f::first_name, first_word(info.full_name).substr(0, f::first_name.len));
  rec.set(f::login_minute, now_minute);
  rec.set(f::time_offset, 0);
  rec.set(f::login_time, now_hhmm.substr(0, 5));
  rec.set(f::time_allowed, info.minutes_left);
  rec.set(f::kbytes_allowed, 32767);
  rec.set(f::conference, 0);
  rec.set(f::conf_minutes, 0);
  rec.set(f::credit_minutes, 0);
  rec.set(f::language, "");
  rec.set(f::full_name, info.full_name.substr(0, f::full_name.len));
  rec.set(f::minutes_left, info.minutes_left);
  rec.set(f::current_conference, 0);
  rec.pcbsys_len = pcbsys_size;
  rec.pcbsys_extra_len = 0;
  return rec;
}

std::string door_sys_write_back(std::string_view text, int security, int minutes_left) {
  const int minutes = std::max(minutes_left, 0);
  std::string out;
  out.reserve(text.size() + 16);
  int n = 1;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    std::string_view ending = end == std::string_view::npos ? "" : "\n";
    // The CR is moved from the line into `ending`, so a replaced line keeps its own line end, even
    // a lone CR at the very end of the text.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      ending = end == std::string_view::npos ? "\r" : "\r\n";
    }
    if (n == 15) out += std::to_string(std::clamp(security, 0, security_max));
    else if (n == 18) out += std::to_string(minutes * 60);
    else if (n == 19) out += std::to_string(minutes);
    else out += line;
    out += ending;
    // The last line had no LF, so nothing follows it. When the text does end in LF, the loop stops
    // on the empty remainder and adds no line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    ++n;
  }
  return out;
}

}  // namespace vorla
