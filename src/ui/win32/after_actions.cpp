#include "ui/win32/front_end.h"

// Nothing sets the script's SavePath or TempMode yet (the script commands are not
// interpreted), so there is no saved destination to write and no temporary folder to
// remove.
void write_saved_path(const char* destination) {}

void remove_temp_folder() {}
