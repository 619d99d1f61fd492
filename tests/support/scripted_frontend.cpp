/*
 * Implements the engine's front-end hooks for the tests by keeping one shared scripted::State.
 * Each hook records what it was asked in that state and answers from its queues, popping one entry
 * per question. An empty queue gives the cancelling or negative result for that hook. Password and
 * replace questions first go through resolve_password and resolve_replace, which call back into
 * ScriptedQuestions only for the questions they actually put. So a queue needs answers only for
 * those questions. reset() drops everything between tests, including the callbacks.
 */
#include "support/scripted_frontend.h"

#include <stdio.h>

#include "platform/runtime.h"
#include "ui/frontend.h"
#include "ui/prompts.h"
#include "ui/after_actions.h"
#include "ui/script_host.h"

namespace scripted {

// The function-local static is built on first use, so every hook and every test shares one State
// without any order of initialization.
State& state() {
  static State s;
  return s;
}

// Assigning a default State empties every queue and capture and also clears on_pump and
// on_end_of_run, so a callback from one test never fires in the next.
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

namespace {

// The asking part of the questions, answered from the queues.
struct ScriptedQuestions {
  // A nullopt at the front is Cancel and is consumed. An empty queue also cancels but has nothing
  // to consume. Otherwise the answer is copied into typed, truncated to size, and popped.
  bool ask_password(const char* name, char* typed, size_t size) {
    State& s = state();
    if (s.password_answers.empty() || !s.password_answers.front()) {
      if (!s.password_answers.empty()) s.password_answers.pop_front();
      return false;
    }
    copy_text_truncated(typed, s.password_answers.front()->c_str(), size);
    s.password_answers.pop_front();
    return true;
  }
  // Each question is recorded before the queue is looked at, so questions answered by the
  // empty-queue replace_cancel still show up in replace_questions.
  int choose_replace(const char* name, uint64_t new_size, uint32_t new_time) {
    State& s = state();
    s.replace_questions.push_back({name, new_size, new_time});
    if (s.replace_choices.empty()) return replace_cancel;
    int choice = s.replace_choices.front();
    s.replace_choices.pop_front();
    return choice;
  }
  // A nullopt answer is consumed and returns false, which the header describes as going back to
  // the replace question. That question then takes the next replace choice.
  bool ask_rename(char* name, size_t size) {
    State& s = state();
    if (s.rename_answers.empty()) return false;
    std::optional<std::string> answer = s.rename_answers.front();
    s.rename_answers.pop_front();
    if (!answer) return false;
    copy_text_truncated(name, answer->c_str(), size);
    return true;
  }
};

}  // namespace

}  // namespace scripted

// Records "kind:name" for every call, even when resolve_password settles it without asking. Only
// the questions that reach ScriptedQuestions::ask_password take a queued answer.
bool ask_password(int kind, const char* name, char* out) {
  scripted::state().password_questions.push_back(std::to_string(kind) + ":" + name);
  scripted::ScriptedQuestions questions;
  return resolve_password(questions, name, out);
}

// Each question is recorded first. Both an empty queue and a nullopt give 0 (Cancel). An empty
// string gives 1 and keeps the name. Any other answer replaces name, truncated to 1024 bytes.
int ask_next_volume(char* name) {
  scripted::State& s = scripted::state();
  s.volume_questions.push_back(name);
  if (s.volume_answers.empty()) return 0;
  std::optional<std::string> answer = s.volume_answers.front();
  s.volume_answers.pop_front();
  if (!answer) return 0;
  if (!answer->empty()) copy_text_truncated(name, answer->c_str(), 1024);
  return 1;
}

// The choice returned by resolve_replace is stored in the single char that answer points to.
void ask_replace(char* answer, char* name, uint64_t new_size, uint32_t new_time) {
  scripted::ScriptedQuestions questions;
  *answer = resolve_replace(questions, name, new_size, new_time);
}

// Error lines also go to standard error, so that death tests can match them.
void log_error_line(const char* text) {
  // The line is captured before the quiet check, so quiet only silences the echo on standard error
  // and never the record that error_lines() reads.
  scripted::state().lines.push_back({true, text});
  if (scripted::state().quiet) return;
  fprintf(stderr, "error: %s\n", text);
  fflush(stderr);
}

// Plain lines are only captured and never echoed.
void log_line(const char* text) { scripted::state().lines.push_back({false, text}); }

bool report_file(const char* name, bool skipped) {
  // Skipped files are recorded with a "skip " prefix, so one list keeps the order of extracted and
  // skipped files. The result is always true.
  scripted::state().reported_files.push_back(std::string(skipped ? "skip " : "") + name);
  return true;
}

// Only the latest total and done values are kept. The last two arguments are ignored.
void report_progress(uint64_t total, uint64_t done, uint64_t, uint64_t) {
  scripted::State& s = scripted::state();
  s.last_progress_total = total;
  s.last_progress_done = done;
  s.progress_calls++;
}

// The call is counted before on_pump runs, so the callback sees its own call in pump_calls.
void pump_one_message() {
  scripted::State& s = scripted::state();
  s.pump_calls++;
  if (s.on_pump) s.on_pump();
}

// Records "caption: text". An empty queue answers false.
bool ask_retry_write(const char* text, const char* caption) {
  scripted::State& s = scripted::state();
  s.retry_texts.push_back(std::string(caption) + ": " + text);
  if (s.retry_answers.empty()) return false;
  bool retry = s.retry_answers.front();
  s.retry_answers.pop_front();
  return retry;
}

// The count and the echo happen before on_end_of_run, because that callback may leave the run and
// never return here.
void EndOfRun() {
  scripted::State& s = scripted::state();
  s.end_of_run_calls++;
  if (!s.quiet) {
    fprintf(stderr, "end of run\n");
    fflush(stderr);
  }
  if (s.on_end_of_run) s.on_end_of_run();
}

void script_set_window_title(void* window, const char* title) { scripted::state().titles.push_back({window, title}); }

void script_set_destination(void* window, const char* folder) { scripted::state().destinations.push_back(folder); }

void script_add_destination_choice(void* window, const char* folder) {
  scripted::state().destination_choices.push_back(folder);
}

// A nullopt stands for a missing registry value: the result is false and out is left untouched.
bool script_program_files_folder(char* out, uint32_t size) {
  const std::optional<std::string>& value = scripted::state().program_files;
  if (!value) return false;
  copy_text_truncated(out, value->c_str(), size);
  return true;
}

// Records "title|question". An empty queue answers No.
bool script_ask_yes_no(void* window, const char* question, const char* title) {
  scripted::State& s = scripted::state();
  s.yes_no_questions.push_back(std::string(title) + "|" + question);
  if (s.yes_no_answers.empty()) return false;
  bool yes = s.yes_no_answers.front();
  s.yes_no_answers.pop_front();
  return yes;
}

void script_end_dialog(void* window, int result) { scripted::state().end_dialog_results.push_back(result); }

void run_program(char* command, bool presetup) { scripted::state().programs.push_back({command, presetup}); }

// Always copies six rows of kScriptLineSize chars, so fields must point at six null-terminated
// rows.
void make_shortcut(char (*fields)[kScriptLineSize]) {
  std::vector<std::string> all;
  for (int i = 0; i < 6; i++) all.push_back(fields[i]);
  scripted::state().shortcuts.push_back(all);
}

// Only when the script asked for it, as the registry lookup does.
void read_saved_path(char* path_in_out) {
  if (!script_settings.save_path) return;
  const auto& saved = scripted::state().saved_paths;
  auto found = saved.find(path_in_out);
  if (found != saved.end()) copy_text_truncated(path_in_out, found->second.c_str(), 1024);
}
