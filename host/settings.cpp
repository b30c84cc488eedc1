// SPDX-License-Identifier: MIT
#include "host/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

namespace vorla {
namespace {

// Keeps named settings in one module-wide map and answers lookups from the environment first, then
// from that map. Parsing sends each accepted line through host_settings_set, which trims and
// lower-cases the name, so file lookups ignore case.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

struct settings_state {
  std::map<std::string, std::string> file;  // lower-case name -> value
};
settings_state settings;

}  // namespace

std::optional<std::string> host_getenv(std::string_view name) {
  // The copy adds the terminating NUL that a string_view need not have.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> host_setting(std::string_view name) {
  std::string env_name = "DUN_";
  for (char c : name) env_name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A variable set to nothing still counts as set and hides the file's value: host_setting returns
  // an empty string, and host_setting_or then gives its fallback.
  if (auto env = host_getenv(env_name)) return std::string(trim(*env));
  const auto it = settings.file.find(lower(name));
  if (it == settings.file.end()) return std::nullopt;
  return it->second;
}

std::string host_setting_or(std::string_view name, std::string_view fallback) {
  auto value = host_setting(name);
  if (!value || value->empty()) return std::string(fallback);
  return *value;
}

void host_settings_parse(std::string_view text) {
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    // The cut comes before the split, so a value cannot contain '#'.
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    // Only the first '=' splits: `a = b=c` gives `a` the value `b=c`.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, eq));
    if (name.empty()) continue;
    host_settings_set(name, trim(line.substr(eq + 1)));
  }
}

void host_settings_set(std::string_view name, std::string_view value) {
  settings.file[lower(trim(name))] = std::string(trim(value));
}

void host_settings_reset() { settings = settings_state{}; }

}  // namespace vorla
