// SPDX-License-Identifier: MIT
#include "framework/conversation/more.h"

#include <string>

#include "framework/conversation/xlat.h"
#include "framework/conversation/dispfile.h"
#include "framework/conversation/macros.h"
#include "framework/conversation/output.h"
#include "framework/conversation/errors.h"
#include "framework/conversation/line.h"
#include "framework/conversation/timelimit.h"
#include "framework/base/user.h"
#include "framework/base/session.h"

namespace vorla {

namespace {

constexpr int answer_margin = 12;  // columns erased beyond prompt and hint

int page_length() { return user.user_rec.get(user_field::page_length); }

// What one answer at the More prompt decides.
enum class more_answer : std::uint8_t { go_on, stop, ask_again };

// The first word of the answer decides; `saved_cmdline` takes the words after a No.
more_answer judge_answer(std::string& saved_cmdline) {
  get_command();
  std::string word = commands.cmd_word;
  if (word.empty() || word.front() == 'Y') return more_answer::go_on;
  if (word.front() != 'N' && word.front() != 'F' && word.front() != '?') {
    unget_command();  // the whole answer becomes the next command line
    // Any other word is turned into a No; its second letter O keeps it out of the NS branch below.
    word = "NO";
  }
  // While the session is ending, ? and F stop here too, so `check_more` does not prompt again.
  if (word.front() == 'N' || session.session_ending) {
    if (word.size() > 1 && word[1] == 'S') {
      output.line_count = line_non_stop;
      return more_answer::go_on;
    }
    output.line_count = line_stopped;
    // A plain No keeps the commands that were stacked before the prompt.
    if (!commands.cmdline.empty()) saved_cmdline = commands.cmdline;
    return more_answer::stop;
  }
  if (word == "?") show_help(more_help_file);
  if (word.front() == 'F') commands.cmdline.clear();
  return more_answer::ask_again;
}

}  // namespace

void ask_and_translate(std::string_view prompt, std::string_view hint) {
  prompt = prompt.substr(0, prompt_limit);
  hint = hint.substr(0, prompt_limit);
  show_prompt(prompt, hint);
  // The erase width is taken from the clipped texts, as shown; the More prompt, if not clipped,
  // gives 5 + 38 + 12 = 55 columns.
  get_prompted_input(static_cast<int>(prompt.size() + hint.size()) + answer_margin);
  xlat(more_translation_file);
  output.line_count = line_page_start;
}

void press_enter() {
  new_line();
  commands.cmd_word.clear();
  commands.cmdline.clear();
  ask_and_translate(press_enter_text, "");
}

void pause_if_paged() {
  // Both special counts fall outside this range: non-stop is negative, and stopped equals the
  // excluded upper bound.
  if (!is_expert() && !session.no_paging && output.line_count >= 2 &&
      output.line_count < line_stopped)
    press_enter();
}

// With a page length of 23, a count of 23 still returns false and 24 brings the prompt. Once a No
// has set the stopped count, later calls return true without asking.
bool check_more() {
  check_time_exceeded();
  if (session.session_ending || output.line_count >= line_stopped) return true;
  // A signed comparison: the non-stop count never reaches the page length.
  if (session.no_paging || page_length() < min_page_length || output.line_count <= page_length())
    return false;

  // The prompt overwrites the shared command state, so it is kept here; `judge_answer` may replace
  // the saved line with the words after a No.
  std::string saved_cmdline = commands.cmdline;
  const std::string saved_word = commands.cmd_word;
  const std::string saved_color = macros.current_color;
  count_input_error(0);
  more_answer answer = more_answer::ask_again;
  while (answer == more_answer::ask_again) {
    count_input_error(more_prompt_limit);
    if (session.mode_letter != 'K') show_time_left(false);
    ask_and_translate(more_text, more_hint_text);
    output.line_count = line_page_start;
    answer = judge_answer(saved_cmdline);
  }
  commands.cmdline = saved_cmdline;
  commands.cmd_word = saved_word;
  // Setting the record alone would not change the screen, so the sequence is sent again and output
  // goes on in its former colour.
  macros.current_color = saved_color;
  put_text(saved_color);
  return answer == more_answer::stop;
}

}  // namespace vorla
