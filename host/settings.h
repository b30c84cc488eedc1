// SPDX-License-Identifier: MIT
// Host settings: `name = value` lines of the framework configuration file (after its first line)
// and the environment. DUN_<NAME> in the environment wins over the file. Names are matched
// without regard to case; values keep their case, with surrounding blanks removed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorla {

// The value of a setting, from DUN_<NAME> in the environment first, then from the file.
std::optional<std::string> host_setting(std::string_view name);

// The value of a setting, or `fallback` when it is not set (or set to an empty value).
std::string host_setting_or(std::string_view name, std::string_view fallback);

// Takes `name = value` lines; blank lines and text from '#' on are ignored. A line without '='
// is ignored too. Later lines win.
void host_settings_parse(std::string_view text);

// Sets one file-level setting (tests, and the configuration reader).
void host_settings_set(std::string_view name, std::string_view value);

// Forgets every file-level setting.
void host_settings_reset();

// An environment variable, or nothing when it is unset.
std::optional<std::string> host_getenv(std::string_view name);

}  // namespace vorla
