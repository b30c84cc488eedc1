// SPDX-License-Identifier: MIT
// The check of a door's lists: the catalogue VORLA.LST, every definition file it names and every
// data file they name, read as the door reads them (a line ends at LF, a CR before the LF is part
// of the line end, ^Z ends the file, 255 characters are kept; words and numbers as the door
// splits them), and every place where the door would show or search something other than what
// the sysop meant reported as FILE:LINE: problem.
//
// State: none; the files come through a loader, so the check runs on any files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla {

inline constexpr int check_reports_per_kind = 10;  // lines reported of one problem in one file

// One problem found: the file as the catalogue or definition names it, the line (0 for the
// whole file) and what is wrong.
struct check_problem {
  std::string file;
  int line = 0;
  std::string text;
  bool operator==(const check_problem&) const = default;
};

// A file's bytes by the name a door file gives it; none when it is missing or unreadable.
using file_loader = std::function<std::optional<std::string>(std::string_view name)>;

// True for a name the catalogue or a definition may give a list's file by: one inside the door's
// directory (not empty, no leading "/" or "\", no drive letter, no ".." component). Files are
// looked for only there, so a list's files never lead the tool to another one.
bool name_inside_door(std::string_view name);

// Checks the catalogue and every list it names; a file named outside the door's directory is
// reported and not read.
std::vector<check_problem> check_lists(const file_loader& load);

// The problem as one line: "FILE:LINE: text" (or "FILE: text" for the whole file).
std::string problem_line(const check_problem& p);

}  // namespace vorla
