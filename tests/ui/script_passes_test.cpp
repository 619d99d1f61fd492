// The script passes: which command acts in which pass, and what each does to
// ScriptSettings and to the front end (titles, destination field, questions, programs,
// shortcuts), through the scripted front end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "platform/os/os.h"
#include "platform/types.h"
#include "support/scripted_frontend.h"
#include "ui/script_passes.h"
#include "ui/script_settings.h"

namespace {

// The eight passes a command can run in; tests that loop over this list build one case per pass,
// so such a command must give the same effects in each of them.
const ScriptPass kAllPasses[] = {pass_first,    pass_dialog_texts, pass_license_dialog,    pass_temp_folder,
                                 pass_pre_setup, pass_clean_up,    pass_after_extraction, pass_after_dialog};

// An arbitrary non-null value handed to run_script_pass as the window; nothing in this file
// dereferences it.
void* const kWindow = reinterpret_cast<void*>(0x1234);

// Falls back to "(none)" because building a std::string from a null char pointer is undefined
// behaviour.
std::string text_html() { return script_settings.text_html ? script_settings.text_html : "(none)"; }
std::string license_text() { return script_settings.license_text ? script_settings.license_text : "(none)"; }

// The whole observable effect of a pass, as one text, so that a table can compare it.
std::string effects() {
  const scripted::State& s = scripted::state();
  // The silent mode always comes first, so an untouched run reads "silent=0"; the flags and lists
  // follow in this fixed order, and every expected string must list them in the same order.
  std::string out = "silent=" + std::to_string(script_settings.silent_mode);
  if (script_settings.overwrite_all) out += " overwrite_all";
  if (script_settings.skip_all) out += " skip_all";
  if (script_settings.temp_mode) out += " temp_mode";
  if (script_settings.temp_declined) out += " temp_declined";
  if (script_settings.save_path) out += " save_path";
  // script_path is a character array, so an empty first character means no Path command resolved a
  // folder.
  if (script_settings.script_path[0]) out += std::string(" script_path=") + script_settings.script_path;
  if (script_settings.text_html) out += " text=[" + text_html() + "]";
  if (script_settings.license_text) out += " license=[" + license_text() + "]";
  // Only the second member of each recorded title is printed.
  for (const auto& t : s.titles) out += " title=[" + t.second + "]";
  for (const auto& d : s.destinations) out += " destination=" + d;
  for (const auto& c : s.destination_choices) out += " choice=" + c;
  for (const auto& q : s.yes_no_questions) out += " ask=[" + q + "]";
  for (int r : s.end_dialog_results) out += " end=" + std::to_string(r);
  // A true second member marks a program given through Presetup, printed as "presetup=[...]";
  // otherwise it is "setup=[...]".
  for (const auto& p : s.programs) out += std::string(p.second ? " presetup=[" : " setup=[") + p.first + "]";
  for (const auto& f : s.shortcuts) {
    out += " shortcut=[";
    // Fields are joined with "|", so empty ones show as nothing between bars:
    // "D,prog.exe,,Program,My Program" prints "D|prog.exe||Program|My Program|", six fields with
    // the last one empty.
    for (size_t i = 0; i < f.size(); i++) out += (i ? "|" : "") + f[i];
    out += "]";
  }
  // A run_state other than state_running appears as "cancelled", as after a declined TempMode
  // question.
  if (run_state != state_running) out += " cancelled";
  return out;
}

// One scripted run: name labels a failure, script is the whole script text, pass selects which
// commands act, and expected is the effects() text the run must produce.
struct Case {
  const char* name;
  const char* script;
  ScriptPass pass;
  const char* expected;
  std::function<void()> before;  // extra starting state, may be empty
};

// Each case starts from reset run state, settings and front end, with program_files set to
// "C:\\Program Files" so that a bare Path resolves beneath it unless before changes that.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    reset_run_state_for_tests();
    reset_script_settings_for_tests();
    scripted::reset();
    scripted::state().program_files = "C:\\Program Files";
    // Runs after the resets so that it can override their defaults.
    if (c.before) c.before();
    run_script_pass(kWindow, c.script, c.pass);
    EXPECT_EQ(effects(), c.expected) << c.name << "\nscript: " << c.script;
  }
  // script_settings is global; resetting it here keeps the last case's state out of later tests.
  reset_script_settings_for_tests();
}

// Four commands in each of the eight passes make 32 cases: Silent without a value gives mode 2,
// Overwrite without a value sets overwrite_all, and Overwrite=2 sets skip_all instead.
TEST(ScriptPasses, SilentAndOverwriteActInEveryPass) {
  std::vector<Case> cases;
  for (ScriptPass pass : kAllPasses) {
    cases.push_back({"Silent without value", "Silent", pass, "silent=2", nullptr});
    cases.push_back({"Silent digit", "silent=5", pass, "silent=5", nullptr});
    cases.push_back({"Overwrite without value", "Overwrite", pass, "silent=0 overwrite_all", nullptr});
    cases.push_back({"Overwrite=2", "Overwrite=2", pass, "silent=0 skip_all", nullptr});
  }
  run_cases(cases);
}

TEST(ScriptPasses, SilentRules) {
  // Stands for a silent switch on the command line: the "command-line switch" case shows that
  // script Silent lines then leave the mode at 1.
  auto hidden = [] {
    script_settings.silent_mode = 1;
    script_settings.cmdline_silent = true;
  };
  // A Silent line inside a Text block still acts in pass_first; "Silent =3" does nothing because
  // the space stays part of the keyword; and TempMode raises a silent mode of 0 to 2 when it comes
  // after Silent=0 but not before it.
  run_cases({
      {"not a digit", "Silent=x", pass_first, "silent=2", nullptr},
      {"the last line wins", "Silent=3\r\nSilent=0", pass_first, "silent=0", nullptr},
      {"TempMode then Silent=0", "TempMode\r\nSilent=0", pass_first, "silent=0 temp_mode", nullptr},
      {"Silent=0 before TempMode", "Silent=0\r\nTempMode", pass_first, "silent=2 temp_mode", nullptr},
      {"command-line switch", "Silent=0\r\nSilent=4", pass_dialog_texts, "silent=1", hidden},
      {"inside a Text block", "Text\r\n{\r\nSilent=1\r\n}", pass_first, "silent=1", nullptr},
      {"keyword case", "sIlEnT=7", pass_first, "silent=7", nullptr},
      {"space before =", "Silent =3", pass_first, "silent=0", nullptr},
  });
}

TEST(ScriptPasses, OverwriteRules) {
  // Stands for a yes-to-all chosen earlier; Overwrite=0 clears it, and a character other than 0 or
  // 2 leaves overwrite_all set.
  auto yes_to_all = [] { script_settings.overwrite_all = true; };
  run_cases({
      {"1", "Overwrite=1", pass_clean_up, "silent=0 overwrite_all", nullptr},
      {"0 clears both", "Overwrite=0", pass_clean_up, "silent=0", yes_to_all},
      {"other character", "Overwrite=x", pass_clean_up, "silent=0 overwrite_all", yes_to_all},
      {"2 after 1", "Overwrite=1\nOverwrite=2", pass_clean_up, "silent=0 skip_all", nullptr},
      {"later pass overrides yes to all", "Overwrite=2", pass_after_extraction, "silent=0 skip_all", yes_to_all},
  });
}

TEST(ScriptPasses, TextAndTitle) {
  // Text pieces are joined with "<br>", even when one is empty; block lines keep their CRLF ends.
  // Lines that are no command, including "Path = x" with its spaces, change nothing.
  run_cases({
      {"Text value then block", "Text=first\r\nText\r\n{\r\nline 1\r\nline 2\r\n}", pass_dialog_texts,
       "silent=0 text=[first<br>line 1\r\nline 2\r\n]", nullptr},
      {"empty Text still separates", "Text=\nText=b", pass_dialog_texts, "silent=0 text=[<br>b]", nullptr},
      {"Text only in dialog_texts", "Text=a\nTitle=b", pass_first, "silent=0", nullptr},
      {"Title", "Title=My installer", pass_dialog_texts, "silent=0 title=[My installer]", nullptr},
      {"empty Title", "Title=", pass_dialog_texts, "silent=0 title=[]", nullptr},
      {"Title without =", "Title", pass_dialog_texts, "silent=0 title=[]", nullptr},
      {"remarks only", "; remark\r\n\r\nThis is a remark too\r\nPath = x", pass_dialog_texts, "silent=0", nullptr},
      {"ExtSign", "ExtSign=anything", pass_dialog_texts, "silent=0", nullptr},
  });
}

TEST(ScriptPasses, ExtSignActsInNoPass) {
  // One run_cases call per pass, each ending with its own settings reset.
  for (ScriptPass pass : kAllPasses) run_cases({{"ExtSign", "ExtSign=Silent", pass, "silent=0", nullptr}});
}

TEST(ScriptPasses, Path) {
  // Without a program_files value, a bare Path stays as written.
  auto no_registry = [] { scripted::state().program_files.reset(); };
  // The value already ends in a backslash, and the expected paths show no doubled separator.
  auto registry_with_backslash = [] { scripted::state().program_files = "C:\\PF\\"; };
  // With save_path set, a saved folder is looked up under the resolved path: the expected text
  // shows the destination taken from "D:\\Chosen" and two choices, the resolved path first, then
  // the saved one.
  auto saved = [] {
    script_settings.save_path = true;
    scripted::state().saved_paths["C:\\Program Files\\App"] = "D:\\Chosen";
  };
  // ".\\sub" loses its leading ".\\", rooted and drive paths are kept as they are, bare names are
  // joined to program_files, and quotes are stripped.
  run_cases({
      {"relative", "Path=.\\sub", pass_dialog_texts, "silent=0 script_path=sub destination=sub choice=sub", nullptr},
      {"rooted", "Path=\\dir", pass_dialog_texts, "silent=0 script_path=\\dir destination=\\dir choice=\\dir", nullptr},
      {"drive", "Path=D:\\dir", pass_dialog_texts,
       "silent=0 script_path=D:\\dir destination=D:\\dir choice=D:\\dir", nullptr},
      {"under Program Files", "Path=App", pass_dialog_texts,
       "silent=0 script_path=C:\\Program Files\\App destination=C:\\Program Files\\App choice=C:\\Program Files\\App",
       nullptr},
      {"registry value with a backslash", "Path=App", pass_dialog_texts,
       "silent=0 script_path=C:\\PF\\App destination=C:\\PF\\App choice=C:\\PF\\App", registry_with_backslash},
      {"no registry value", "Path=App", pass_dialog_texts, "silent=0 script_path=App destination=App choice=App",
       no_registry},
      {"quoted", "Path=\"My App\"", pass_dialog_texts,
       "silent=0 script_path=C:\\Program Files\\My App destination=C:\\Program Files\\My App "
       "choice=C:\\Program Files\\My App",
       nullptr},
      {"saved path", "Path=App", pass_dialog_texts,
       "silent=0 save_path script_path=C:\\Program Files\\App destination=D:\\Chosen choice=C:\\Program Files\\App "
       "choice=D:\\Chosen",
       saved},
      {"Path only in dialog_texts", "Path=App", pass_first, "silent=0", nullptr},
      {"SavePath in first", "SavePath\r\nPath=App", pass_first, "silent=0 save_path", nullptr},
  });
}

TEST(ScriptPasses, License) {
  // "License=Terms" also sets a title; a block without an opening brace is still read up to its
  // "}".
  run_cases({
      {"title and block", "License=Terms\r\n{\r\nBe nice.\r\n}", pass_license_dialog,
       "silent=0 license=[Be nice.\r\n] title=[Terms]", nullptr},
      {"no title", "License\r\nBe nice.\r\n}", pass_license_dialog, "silent=0 license=[Be nice.\r\n]", nullptr},
      {"the last licence wins", "License\r\n{\r\nA\r\n}\r\nLicense\r\n{\r\nB\r\n}", pass_license_dialog,
       "silent=0 license=[B\r\n]", nullptr},
      {"License only in license_dialog", "License=T\r\nx", pass_dialog_texts, "silent=0", nullptr},
  });
}

// The temporary folder the TempMode command proposes: QelSFX with the first free number.
std::string temp_folder_name(int n) {
  // For example, a temporary path of "C:\\Temp" and n of 0 give "C:\\Temp\\QelSFX0"; the backslash
  // is added only when the path lacks one.
  char temp[kMaxName];
  os::get_temp_path(sizeof temp, temp);
  std::string name = temp;
  if (name.empty() || name.back() != '\\') name += '\\';
  return name + "QelSFX" + std::to_string(n);
}

TEST(ScriptPasses, TempMode) {
  std::string folder = temp_folder_name(0);
  // Another run's folder takes the first free number.
  if (os::get_file_attributes(folder.c_str()) != os::kInvalidFileAttributes) GTEST_SKIP() << folder << " exists";
  // Answers the one question with yes; with no answer queued, the question counts as declined,
  // which ends with end=1 and a cancelled run.
  auto yes = [] { scripted::state().yes_no_answers = {true}; };
  auto switch_given = [] {
    script_settings.silent_mode = 1;
    script_settings.cmdline_silent = true;
  };
  std::string dest = " destination=" + folder;
  // "question@title" is recorded as ask=[title|question]; a quoted question may use a comma before
  // the title; a trailing "@" stays in the question with an empty title; "\\n" and "\\\\" in the
  // question are unescaped.
  run_cases({
      {"first", "TempMode", pass_first, "silent=2 temp_mode", nullptr},
      {"first keeps a silent mode", "Silent=4\nTempMode", pass_first, "silent=4 temp_mode", nullptr},
      {"no question", "TempMode", pass_temp_folder, ("silent=0" + dest).c_str(), nullptr},
      {"question@title, declined", "TempMode=Install now?@Setup", pass_temp_folder,
       ("silent=0 temp_declined" + dest + " ask=[Setup|Install now?] end=1 cancelled").c_str(), nullptr},
      {"question@title, accepted", "TempMode=Install now?@Setup", pass_temp_folder,
       ("silent=0" + dest + " ask=[Setup|Install now?]").c_str(), yes},
      {"quoted question with a comma", "TempMode=\"Go on, then?\",Title", pass_temp_folder,
       ("silent=0" + dest + " ask=[Title|Go on, then?]").c_str(), yes},
      {"@ at the end", "TempMode=Really?@", pass_temp_folder, ("silent=0" + dest + " ask=[|Really?@]").c_str(), yes},
      {"escapes", "TempMode=Line 1\\nLine 2 in C:\\\\x@T", pass_temp_folder,
       ("silent=0" + dest + " ask=[T|Line 1\nLine 2 in C:\\x]").c_str(), yes},
      {"command-line switch asks nothing", "TempMode=Install now?@Setup", pass_temp_folder,
       ("silent=1" + dest).c_str(), switch_given},
  });
}

TEST(ScriptPasses, ProgramsAndShortcuts) {
  // Each command acts only in its own pass: Setup in pass_after_dialog, Presetup in
  // pass_pre_setup, Shortcut in pass_after_extraction.
  run_cases({
      {"Setup after the dialog", "Setup=setup.exe /silent", pass_after_dialog, "silent=0 setup=[setup.exe /silent]",
       nullptr},
      {"Setup only there", "Setup=setup.exe", pass_after_extraction, "silent=0", nullptr},
      {"Presetup", "Presetup=\"pre install.exe\" -q", pass_pre_setup, "silent=0 presetup=[\"pre install.exe\" -q]",
       nullptr},
      {"Presetup only there", "Presetup=p.exe", pass_clean_up, "silent=0", nullptr},
      {"Shortcut", "Shortcut=D,prog.exe,,Program,My Program", pass_after_extraction,
       "silent=0 shortcut=[D|prog.exe||Program|My Program|]", nullptr},
      {"Shortcut only there", "Shortcut=D,prog.exe", pass_after_dialog, "silent=0", nullptr},
  });
}

TEST(ScriptPasses, NullCommentDoesNothing) {
  // A null script returns without touching settings or the front end.
  run_script_pass(kWindow, nullptr, pass_first);
  EXPECT_EQ(effects(), "silent=0");
}

}  // namespace
