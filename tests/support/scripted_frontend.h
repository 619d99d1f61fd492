// The scripted front end of the unit tests: captures every line the engine writes and
// answers its questions from queues that a test fills beforehand.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace scripted {

struct Line {
  bool error;
  std::string text;
};

struct State {
  std::vector<Line> lines;
  std::deque<bool> retry_answers;    // ask_retry_write; empty answers Cancel
  std::vector<std::string> retry_texts;
  std::vector<std::string> reported_files;
  int end_of_run_calls = 0;
  int pump_calls = 0;
  std::function<void()> on_pump;     // runs inside pump_one_message
  uint64_t last_progress_total = 0, last_progress_done = 0;
  int progress_calls = 0;
};

State& state();
// Back to an empty script; called before every test by the test main.
void reset();
// The captured lines of one kind, in order.
std::vector<std::string> error_lines();
std::vector<std::string> plain_lines();

}  // namespace scripted
