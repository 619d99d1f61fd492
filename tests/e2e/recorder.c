/* A stand-in for the programs an installation script starts (Setup, Presetup, a shortcut's
 * target, the program that opens a document): it appends what it was started with to the
 * file named by QEL_RECORD, one record per start:
 *
 *   program=<argv[0]>
 *   arg=<argv[1]>            one line per argument
 *   cwd=<the working folder>
 *   sfxname=<the variable "sfxname", or "(unset)">
 *   probe=<yes|no>           with QEL_RECORD_PROBE: whether that file exists now
 *   commandline=<...>        Windows only: the command line as the system passed it
 *   end
 *
 * With QEL_RECORD_WAIT it then waits (at most 60 s) until that file exists, so that a test
 * can look at the installer while the program runs. Built for Linux and for Windows, where
 * it is a GUI program, so that no console window comes up. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
static int current_folder(char* buffer, size_t size) { return GetCurrentDirectoryA((DWORD)size, buffer) != 0; }
static int exists(const char* name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }
static void sleep_ms(int ms) { Sleep((DWORD)ms); }
#else
#include <time.h>
#include <unistd.h>
static int current_folder(char* buffer, size_t size) { return getcwd(buffer, size) != NULL; }
static int exists(const char* name) { return access(name, F_OK) == 0; }
static void sleep_ms(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}
#endif

static int record(int argc, char** argv) {
  const char* out_name = getenv("QEL_RECORD");
  if (!out_name || !*out_name) return 3;
  static char text[65536];
  size_t used = 0;
#define PUT(...)                                                                                 \
  do {                                                                                           \
    int n = snprintf(text + used, sizeof text - used, __VA_ARGS__);                              \
    if (n > 0) used = used + (size_t)n < sizeof text ? used + (size_t)n : sizeof text - 1;     \
  } while (0)
  PUT("program=%s\n", argc > 0 ? argv[0] : "");
  for (int i = 1; i < argc; i++) PUT("arg=%s\n", argv[i]);
  char cwd[4096];
  PUT("cwd=%s\n", current_folder(cwd, sizeof cwd) ? cwd : "(unknown)");
  const char* sfxname = getenv("sfxname");
  PUT("sfxname=%s\n", sfxname ? sfxname : "(unset)");
  const char* probe = getenv("QEL_RECORD_PROBE");
  if (probe && *probe) PUT("probe=%s\n", exists(probe) ? "yes" : "no");
#ifdef _WIN32
  PUT("commandline=%s\n", GetCommandLineA());
#endif
  PUT("end\n");
  FILE* out = fopen(out_name, "ab");
  if (!out) return 4;
  fwrite(text, 1, used, out);
  fclose(out);

  const char* wait_for = getenv("QEL_RECORD_WAIT");
  if (wait_for && *wait_for) {
    for (int i = 0; i < 60000 / 20 && !exists(wait_for); i++) sleep_ms(20);
  }
  return 0;
}

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show) { return record(__argc, __argv); }
#else
int main(int argc, char** argv) { return record(argc, argv); }
#endif
