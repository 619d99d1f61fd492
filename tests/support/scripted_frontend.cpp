#include "support/scripted_frontend.h"

#include <stdio.h>

#include "ui/frontend.h"

namespace scripted {

State& state() {
  static State s;
  return s;
}

void reset() { state() = State(); }

std::vector<std::string> error_lines() {
  std::vector<std::string> out;
  for (const Line& line : state().lines)
    if (line.error) out.push_back(line.text);
  return out;
}

std::vector<std::string> plain_lines() {
  std::vector<std::string> out;
  for (const Line& line : state().lines)
    if (!line.error) out.push_back(line.text);
  return out;
}

}  // namespace scripted

// Error lines also go to standard error, so that death tests can match them.
void log_error_line(const char* text) {
  scripted::state().lines.push_back({true, text});
  fprintf(stderr, "error: %s\n", text);
  fflush(stderr);
}

void log_line(const char* text) { scripted::state().lines.push_back({false, text}); }

bool report_file(const char* name, bool skipped) {
  scripted::state().reported_files.push_back(std::string(skipped ? "skip " : "") + name);
  return true;
}

void report_progress(uint64_t total, uint64_t done, uint64_t, uint64_t) {
  scripted::State& s = scripted::state();
  s.last_progress_total = total;
  s.last_progress_done = done;
  s.progress_calls++;
}

void pump_one_message() {
  scripted::State& s = scripted::state();
  s.pump_calls++;
  if (s.on_pump) s.on_pump();
}

bool ask_retry_write(const char* text, const char* caption) {
  scripted::State& s = scripted::state();
  s.retry_texts.push_back(std::string(caption) + ": " + text);
  if (s.retry_answers.empty()) return false;
  bool retry = s.retry_answers.front();
  s.retry_answers.pop_front();
  return retry;
}

void EndOfRun() {
  scripted::state().end_of_run_calls++;
  fprintf(stderr, "end of run\n");
  fflush(stderr);
}
