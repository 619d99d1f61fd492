/* The demo installer's Setup program: started by the installer once the files are in
 * place, in the destination folder, with the installer's own path in "sfxname". It says
 * that the installation has finished, on the terminal where there is one, and in the file
 * finished.txt beside the installed files. Built for Linux and for Windows (as a GUI
 * program, so that no console window comes up) by scripts/demo.sh. */
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

static int finished(void) {
  char folder[4096] = "";
#ifdef _WIN32
  GetCurrentDirectoryA(sizeof folder, folder);
#else
  if (!getcwd(folder, sizeof folder)) folder[0] = 0;
#endif
  const char* installer = getenv("sfxname");
  char text[8192];
  snprintf(text, sizeof text, "The Qel demo is installed in %s\n(installer: %s)\n", folder,
           installer ? installer : "unknown");
  fputs(text, stdout);
  FILE* note = fopen("finished.txt", "w");
  if (!note) return 1;
  fputs(text, note);
  fclose(note);
  return 0;
}

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show) { return finished(); }
#else
int main(void) { return finished(); }
#endif
