// The scripted front end of the unit tests: captures every line the engine writes and
// answers its questions from queues that a test fills beforehand.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scripted {

struct Line {
  bool error;
  std::string text;
};

// One replace question as the engine asked it.
struct ReplaceQuestion {
  std::string name;
  uint64_t new_size;
  uint32_t new_time;
};

// The questions go through the same rules as in the real front ends (ui/prompts.h: password
// cache, "to all" answers, Cancel requests the end of the run); only the asking is
// scripted. An empty queue answers Cancel, like the end of input on a terminal.
struct State {
  std::vector<Line> lines;
  std::deque<bool> retry_answers;    // ask_retry_write; empty answers Cancel
  std::vector<std::string> retry_texts;
  std::vector<std::string> reported_files;
  int end_of_run_calls = 0;
  // Runs inside EndOfRun, before the fatal exit ends the process; a fuzz target leaves the
  // failed run from here (it never returns).
  std::function<void()> on_end_of_run;
  bool quiet = false;                // error lines and the end of the run are not echoed
  int pump_calls = 0;
  std::function<void()> on_pump;     // runs inside pump_one_message
  uint64_t last_progress_total = 0, last_progress_done = 0;
  int progress_calls = 0;

  // ask_password: one answer per question actually asked (nullopt: Cancel).
  std::deque<std::optional<std::string>> password_answers;
  std::vector<std::string> password_questions;  // "<kind>:<name>" per ask_password call
  // ask_replace: a ReplaceChoice per question shown, and a new name per rename question
  // (nullopt: the rename is cancelled, back to the replace question).
  std::deque<int> replace_choices;
  std::deque<std::optional<std::string>> rename_answers;
  std::vector<ReplaceQuestion> replace_questions;  // every question shown
  // ask_next_volume: per question, nullopt for Cancel, else OK with the name replaced by
  // the answer unless it is empty.
  std::deque<std::optional<std::string>> volume_answers;
  std::vector<std::string> volume_questions;

  // The script passes' requests (ui/script_host.h, ui/after_actions.h).
  std::vector<std::pair<void*, std::string>> titles;  // window and title, per request
  std::vector<std::string> destinations;              // the destination field, per request
  std::vector<std::string> destination_choices;       // entries added to its list
  std::optional<std::string> program_files;           // the registry value; nullopt: missing
  std::deque<bool> yes_no_answers;                    // empty answers No
  std::vector<std::string> yes_no_questions;          // "<title>|<question>" per question
  std::vector<int> end_dialog_results;
  std::vector<std::pair<std::string, bool>> programs;  // run_program: command, presetup
  std::vector<std::vector<std::string>> shortcuts;     // make_shortcut: the six fields
  std::map<std::string, std::string> saved_paths;      // read_saved_path: proposed -> saved
};

State& state();
// Back to an empty script; called before every test by the test main.
void reset();
// The captured lines of one kind, in order.
std::vector<std::string> error_lines();
std::vector<std::string> plain_lines();

}  // namespace scripted
