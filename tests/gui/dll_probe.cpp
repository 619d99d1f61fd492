// Loads one DLL by its bare name, as a system component does on demand, and exits with 0
// when the load succeeded, 1 otherwise:
//   dll_probe restricted NAME   after the installer's start-up restriction of the search
//   dll_probe plain NAME        with the system's standard search
#include "ui/win32/front_end.h"

#include <string.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (strcmp(argv[1], "restricted") == 0) restrict_dll_search();
  return LoadLibraryA(argv[2]) ? 0 : 1;
}
