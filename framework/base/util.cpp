// SPDX-License-Identifier: MIT
#include "framework/base/util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "host/clock.h"
#include "host/fs.h"
#include "host/settings.h"
#include "host/wait.h"

namespace vorla {
namespace {

// Supplies the clock readings, waits, number conversions and text and path helpers that the rest
// of the program builds on. The waits pass through give_up_slice, which also runs the registered
// idle service, the only state kept here; delay_while repeats such slices until the clock has
// passed its end. Numbers move between text, integers, doubles and the MBF byte layouts, where the
// last byte is the exponent and the sign sits in the top bit of the byte before it. Text and path
// results are mostly cut to the fixed limits below, while paths the host calls native keep their
// length.
constexpr std::size_t text_max = 255;     // the longest text a string holds
constexpr std::size_t digits_scan = 128;  // characters digits_value looks at
constexpr std::size_t commas_max = 128;   // insert_commas' text
constexpr std::size_t path_max = 50;      // every path result
constexpr std::size_t env_max = 20;       // characters of an environment value env_on reads
constexpr int pad_max = 80;               // widest pad_to
constexpr int replace_max = 10;           // replacements of one replace_text
constexpr int real_width_max = 255;
constexpr int real_decimals_max = 20;
constexpr int mbf_bias = 129;             // exponent byte of 1.0
constexpr char blank = ' ';
constexpr std::int64_t ms_per_day = 86'400'000;
constexpr int stuck_pause_ms = 10;        // pause of a delay whose descriptor stays ready

struct util_state {
  void (*idle_service)() = nullptr;  // the serial driver's receive step, when registered
};
util_state util;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The cast keeps characters above 127 from counting as low where char is signed.
bool is_low(char c) { return static_cast<unsigned char>(c) <= 32; }
bool is_separator(char c) { return c == '\\' || c == '/'; }

void cut(std::string& s, std::size_t n) {
  if (s.size() > n) s.resize(n);
}

// One idle slice of at most ms milliseconds; true when a watched descriptor ended it early.
bool give_up_slice(int ms) {
  // The service runs after the wait whether a descriptor or the timeout ended it, so received
  // input is taken in both cases. The result tells what the wait saw before the service ran.
  const bool ready = host_wait(ms);
  if (util.idle_service != nullptr) util.idle_service();
  return ready;
}

// Byte 0 is the lowest: byte_at(0x1234, 1) is 0x12.
std::uint8_t byte_at(std::uint64_t v, int i) { return static_cast<std::uint8_t>(v >> (8 * i)); }

}  // namespace

// ---- time and date ----

std::string two_digits(int n) {
  // Taking the remainder before negating keeps even the smallest int from overflowing. Only the
  // last two digits survive: 124 gives "24" and -7 gives "07".
  const int v = n < 0 ? -(n % 100) : n % 100;
  return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

std::string system_date() {
  const host_time t = host_local_time();
  return two_digits(t.month) + "-" + two_digits(t.day) + "-" + two_digits(t.year - 1900);
}

std::string system_time() {
  const host_time t = host_local_time();
  return two_digits(t.hour) + ":" + two_digits(t.minute);
}

std::string date_day() { return two_digits(host_local_time().day); }
std::string date_month() { return two_digits(host_local_time().month); }
std::string date_year() { return two_digits(host_local_time().year - 1900); }

std::int32_t seconds_of_day() {
  const host_time t = host_local_time();
  return t.hour * 3600 + t.minute * 60 + t.second;
}

std::int32_t msec_of_day() {
  const host_time t = host_local_time();
  // The largest result is 86,399,990, so it fits 32 bits, and it returns to 0 at midnight.
  return t.hour * 3'600'000 + t.minute * 60'000 + t.second * 1000 + t.hundredths * 10;
}

int minutes_of_day() {
  const host_time t = host_local_time();
  return t.hour * 60 + t.minute;
}

int minutes_of_day_coarse() { return host_minute_of_day(); }

bool give_up_for(int ms) { return give_up_slice(std::max(ms, 0)); }

void give_up_time() { give_up_slice(give_up_slice_ms); }

void delay_while(int ms, bool (*still)()) {
  // The sums are 64-bit because a large ms added to the time of day can exceed 32 bits.
  const std::int64_t start = msec_of_day();
  const std::int64_t until = start + std::max(ms, 0);
  std::int64_t now = start;
  bool was_ready = false;
  do {
    // The condition is tested before each slice, so one that is false at the start returns without
    // waiting, and one that turns false during a slice is noticed when that slice ends.
    if (still != nullptr && !still()) return;
    // The clock reads in 10 ms steps, so the delay ends at the first reading above `until`;
    // and it never sleeps past midnight, where the delay ends.
    const std::int64_t left = std::min(until - now + 1, ms_per_day - now);
    // Starting at 1000 with ms 50, `until` is 1050 and the first slice is 51. A reading of 1050
    // goes round once more with a slice of 1, and 1060 ends the delay.
    const int slice = static_cast<int>(std::clamp<std::int64_t>(left, 1, ms_per_day));
    // A descriptor that is ready again at once after the idle service (input nobody takes)
    // would end every wait at once: then the wait pauses briefly before it looks again.
    const bool ready = give_up_slice(slice);
    // One early wake-up is normal, as the service may have taken the input; only a second in a row
    // causes the pause. It is no longer than the slice, so it does not stretch a delay about to
    // end.
    if (ready && was_ready) host_pause_ms(std::min(slice, stuck_pause_ms));
    was_ready = ready;
    now = msec_of_day();
  } while (now <= until && now >= start);  // a reading below the start: midnight passed
}

void delay_ms(int ms) { delay_while(ms, nullptr); }

void set_idle_service(void (*service)()) { util.idle_service = service; }

// This also drops the registered idle service, which must be set again afterwards.
void util_reset() { util = util_state{}; }

// ---- numbers ----

std::int32_t digits_value(std::string_view text) {
  // Unsigned arithmetic makes too many digits wrap around instead of overflowing a signed value,
  // which would be undefined.
  std::uint32_t v = 0;
  for (const char c : text.substr(0, digits_scan)) {
    // Other characters are skipped and do not end the number: "1a2" gives 12, and "-5" gives 5.
    if (is_digit(c)) v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return static_cast<std::int32_t>(v);
}

std::int16_t int_value(std::string_view text) {
  // Only the low 16 bits are kept, read as signed: "40000" gives -25536.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(digits_value(text)));
}

std::uint16_t word_value(std::string_view text) {
  // The value wraps at 65536, so "70000" gives 4464.
  return static_cast<std::uint16_t>(digits_value(text));
}

std::string int_str(std::int16_t n) { return std::to_string(n); }
std::string long_str(std::int32_t n) { return std::to_string(n); }
std::string word_str(std::uint16_t n) { return std::to_string(n); }

std::string insert_commas(std::string_view text) {
  text = text.substr(0, commas_max);
  const bool kilo = !text.empty() && text.back() == 'k';
  if (kilo) text.remove_suffix(1);
  std::string out;
  int run = 0;  // digits passed since the last comma or non-digit, from the right
  // The text is walked from its end, because groups of three count from the last digit; `out` is
  // therefore built backwards and reversed below. "1234567k" becomes "1,234,567k".
  for (std::size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (is_digit(c)) {
      // The comma is written only once a fourth digit turns up, so "123" and "-123" get none.
      if (run == 3) {
        out.push_back(',');
        run = 0;
      }
      ++run;
    } else {
      run = 0;
    }
    out.push_back(c);
  }
  std::reverse(out.begin(), out.end());
  if (kilo) out.push_back('k');
  cut(out, commas_max);
  return out;
}

std::string hex_word(std::uint16_t n) {
  constexpr char hex[] = "0123456789ABCDEF";
  // There are always four digits, leading zeros included: 10 gives "000A".
  return std::string{hex[(n >> 12) & 15], hex[(n >> 8) & 15], hex[(n >> 4) & 15], hex[n & 15]};
}

std::string real_str(double value, int width, int decimals) {
  width = std::clamp(width, 0, real_width_max);
  decimals = std::clamp(decimals, 0, real_decimals_max);
  if (std::isfinite(value)) {
    // printf rounds exact halves to even; the runtime's own conversion rounds them away
    // from zero, so round at the last decimal first.
    const double scale = std::pow(10.0, decimals);
    // With 0 decimals, 2.5 is rounded to 3 here, where printf alone would print 2. From 2^52 on a
    // double has no fraction left, so such values skip the rounding.
    const double scaled = value * scale;
    if (std::fabs(scaled) < 4503599627370496.0) value = std::round(scaled) / scale + 0.0;  // 2^52; + 0.0 turns -0 into 0
  }
  // The largest double has 309 digits before the point; with sign, point and 20 decimals that
  // still fits.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, value);
  return buf;
}

// Only the low eight bits count, so a mask of 0x100 gives false.
bool bit_set(int value, int mask) { return (value & mask & 0xFF) != 0; }

double mbf_single_to_real(std::span<const std::uint8_t, 4> b) {
  // An exponent byte of 0 means zero, whatever the other bytes hold.
  if (b[3] == 0) return 0.0;
  const std::uint32_t m = b[0] | (b[1] << 8) | ((b[2] & 0x7Fu) << 16);
  // The leading 1 of the mantissa is not stored, as the sign occupies its bit, so it is put back
  // here. Bytes 00 00 A0 82 (hex) hold 1.25 times 2^1 with the sign set, which is -2.5.
  const double v = std::ldexp(static_cast<double>(m | 0x800000u), b[3] - mbf_bias - 23);
  return (b[2] & 0x80) ? -v : v;
}

std::int32_t mbf_single_to_long(std::span<const std::uint8_t, 4> b) {
  const double r = mbf_single_to_real(b);
  // A value out of range gives 0 here, whereas mbf_double_to_long returns the nearest limit.
  if (r < -2147483646.0 || r > 2147483647.0) return 0;
  return static_cast<std::int32_t>(std::trunc(r));
}

std::string mbf_single_str(std::span<const std::uint8_t, 4> b) {
  // This rounds to a whole number where mbf_single_to_long cuts the fraction off: 2.5 gives "3"
  // here and 2 there.
  return real_str(mbf_single_to_real(b), 0, 0);
}

double mbf_double_to_real(std::span<const std::uint8_t, 8> b) {
  if (b[7] == 0) return 0.0;
  // Mantissa bytes 2 to 6: 39 fraction bits under the sign; bytes 0 and 1 are dropped.
  const std::uint64_t m = std::uint64_t{b[2]} | (std::uint64_t{b[3]} << 8) |
                          (std::uint64_t{b[4]} << 16) | (std::uint64_t{b[5]} << 24) |
                          (std::uint64_t{b[6] & 0x7Fu} << 32);
  // With the implied 1 the mantissa has 40 bits, which a double holds exactly. An integer needing
  // more loses its lowest bits: 1099511627777 (2^40 + 1) written by long_to_mbf_double is read
  // back as 1099511627776.
  const double v = std::ldexp(static_cast<double>(m | (std::uint64_t{1} << 39)), b[7] - mbf_bias - 39);
  return (b[6] & 0x80) ? -v : v;
}

std::int32_t mbf_double_to_long(std::span<const std::uint8_t, 8> b) {
  const double r = std::trunc(mbf_double_to_real(b));
  // The limits are tested before the cast, since converting a double outside the int32 range is
  // undefined.
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::array<std::uint8_t, 8> real_to_mbf_double(double value) {
  std::array<std::uint8_t, 8> out{};
  if (value == 0.0 || std::isnan(value)) return out;
  const bool negative = std::signbit(value);
  int e = 0;
  // frexp leaves the exponent unspecified for an infinity, so that case bypasses it and e stays 0.
  const double f = std::isinf(value) ? 1.0 : std::frexp(std::fabs(value), &e);  // 0.5 <= f < 1
  // For 1.0, f is 0.5 and e is 1, giving 129, the exponent byte the readers take as 1.0.
  int exponent = e + 128;  // 0.1m times 2^(exponent - 128)
  std::uint64_t m = static_cast<std::uint64_t>(std::ldexp(f, 56));  // 2^55 <= m < 2^56, exact
  // A magnitude too small for the format becomes zero, as `out` is still all zero bytes.
  if (exponent < 1) return out;
  // A magnitude too large becomes the largest the format holds, with its sign kept. Infinity needs
  // its own test because its exponent is only 128 at this point.
  if (exponent > 255 || std::isinf(value)) {
    exponent = 255;
    m = (std::uint64_t{1} << 56) - 1;
  }
  m &= (std::uint64_t{1} << 55) - 1;  // the leading 1 is implied
  if (negative) m |= std::uint64_t{1} << 55;
  for (int i = 0; i < 7; ++i) out[i] = byte_at(m, i);
  out[7] = static_cast<std::uint8_t>(exponent);
  return out;
}

std::array<std::uint8_t, 8> long_to_mbf_double(std::int64_t value) {
  std::array<std::uint8_t, 8> out{};
  if (value == 0) return out;
  const bool negative = value < 0;
  // Negating as unsigned also works for the smallest int64, whose magnitude 2^63 has no signed
  // form.
  std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // The search for the highest set bit ends because zero has already returned.
  int top = 63;
  while (((mag >> top) & 1) == 0) --top;
  // Put the leading 1 at bit 55 (56 mantissa bits); a magnitude of 2^56 or more loses its
  // lowest bits, as the format cannot hold them.
  mag = top <= 55 ? mag << (55 - top) : mag >> (top - 55);
  mag &= (std::uint64_t{1} << 55) - 1;
  if (negative) mag |= std::uint64_t{1} << 55;
  for (int i = 0; i < 7; ++i) out[i] = byte_at(mag, i);
  // `top` is at most 63, so the exponent is at most 192 and needs no range test. For 1000 the
  // highest bit is 9, giving 138.
  out[7] = static_cast<std::uint8_t>(top + 1 + 128);
  return out;
}

std::array<std::uint8_t, 4> real_to_mbf_single(double value) {
  std::array<std::uint8_t, 4> out{};
  if (value == 0.0 || std::isnan(value)) return out;
  const bool negative = std::signbit(value);
  int e = 0;
  const double f = std::isinf(value) ? 1.0 : std::frexp(std::fabs(value), &e);
  double m = std::nearbyint(std::ldexp(f, 24));  // 2^23 <= m <= 2^24, to nearest
  // Rounding can carry into a 25th bit: 16777215.5 becomes 2^24, which is stored as 2^23 with the
  // exponent one higher. This must come before the exponent tests, because the carry can move the
  // exponent into or out of range.
  if (m >= 16777216.0) {
    m = 8388608.0;
    ++e;
  }
  int exponent = e + 128;
  std::uint32_t bits = static_cast<std::uint32_t>(m);
  if (exponent < 1) return out;
  if (exponent > 255 || std::isinf(value)) {
    exponent = 255;
    bits = 0xFFFFFF;
  }
  bits &= 0x7FFFFF;
  if (negative) bits |= 0x800000;
  out[0] = static_cast<std::uint8_t>(bits);
  out[1] = static_cast<std::uint8_t>(bits >> 8);
  out[2] = static_cast<std::uint8_t>(bits >> 16);
  out[3] = static_cast<std::uint8_t>(exponent);
  return out;
}

// ---- texts and paths ----

void upper_case(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void trim_right(std::string& text) {
  // Control characters go as well as blanks, so a trailing CR LF or NUL is removed; trim_blanks
  // takes only blanks and tabs.
  std::size_t n = text.size();
  while (n > 0 && is_low(text[n - 1])) --n;
  text.resize(n);
}

void trim_left(std::string& text) {
  std::size_t n = 0;
  while (n < text.size() && is_low(text[n])) ++n;
  text.erase(0, n);
}

// The result is a view into the caller's characters and is valid only as long as they are.
std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string pad_to(std::string_view text, int width) {
  // A negative width gives an empty text and one above 80 counts as 80; a longer text is cut to
  // the width.
  const std::size_t w = static_cast<std::size_t>(std::clamp(width, 0, pad_max));
  std::string out(text.substr(0, w));
  out.resize(w, blank);
  return out;
}

std::string visible_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Read as unsigned, bytes from 128 up stay as they are.
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = control_substitute;
  }
  return out;
}

int char_pos(char c, std::string_view text) {
  const std::size_t p = text.find(c);
  // Positions count from 1, leaving 0 for "not found": 'C' in "ABC" gives 3.
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

void replace_text(std::string& text, std::string_view old_text, std::string_view new_text) {
  // An empty old_text would match at the start in every round and insert new_text ten times.
  if (old_text.empty()) return;
  for (int i = 0; i < replace_max; ++i) {
    // Each search starts at the beginning again, so a replacement that contains old_text is itself
    // replaced: "a" to "aa" turns "a" into eleven letters, where the limit of ten rounds stops it.
    const std::size_t p = text.find(old_text);
    if (p == std::string::npos) break;
    text.replace(p, old_text.size(), new_text);
    cut(text, text_max);
  }
}

bool env_on(std::string_view name) {
  // An unset variable counts as empty, hence as off.
  std::string value = host_getenv(name).value_or("");
  cut(value, env_max);
  upper_case(value);
  return value == "ON";
}

std::string_view dos_limited(std::string_view name, std::size_t n) {
  return host_path_is_native(name) ? name : name.substr(0, std::min(n, name.size()));
}

std::string path_join(std::string_view directory, std::string_view name) {
  std::string tail(name);
  upper_case(tail);
  if (host_path_is_native(directory)) {  // the host's own directory, in its case, whole
    std::string out(directory);
    if (!is_separator(out.back())) out.push_back('/');
    return out + tail;
  }
  std::string out(directory);
  if (out.empty() || !is_separator(out.back())) out.push_back('\\');
  out.append(tail);
  upper_case(out);
  // The cut takes characters from the end, so with a long directory it is the file name that gets
  // shortened.
  cut(out, path_max);
  return out;
}

std::string path_join3(std::string_view a, std::string_view b, std::string_view c) {
  std::string tail(b);
  tail.append(c);
  upper_case(tail);
  // No separator is added between the parts; `a` must end with one where it is needed.
  if (host_path_is_native(a)) return std::string(a) + tail;
  std::string out(a);
  out.append(tail);
  upper_case(out);
  cut(out, path_max);
  return out;
}

std::string directory_part(std::string_view path) {
  const std::size_t p = path.find_last_of("\\/:");
  if (p == std::string_view::npos) return {};
  std::string out(path.substr(0, p + 1));
  // A separator is dropped but a drive's colon stays: "C:\PCB\X.TXT" gives "C:\PCB", and "C:X.TXT"
  // gives "C:".
  if (is_separator(out.back())) out.pop_back();
  if (!host_path_is_native(path)) cut(out, path_max);
  return out;
}

std::string file_name_part(std::string_view path) {
  const bool host = host_path_is_native(path);
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  // Only a path that starts with a drive or a separator, or is shorter than three characters,
  // loses its directory: "C:\PCB\X.TXT" gives "X.TXT", while "DOCS/A.TXT" comes back as
  // "DOCS\A.TXT".
  const bool rooted = p.size() < 3 || p[1] == ':' || p[0] == '\\';
  if (!p.empty() && rooted && static_cast<unsigned char>(p[0]) > '@') {
    const std::size_t s = p.find_last_of("\\:");
    if (s != std::string::npos) p.erase(0, s + 1);
  }
  if (!host) cut(p, path_max);
  return p;
}

}  // namespace vorla
