// Placeholder for the open-files table of the file object, which arrives with DiskFile:
// until then no file is ever registered, so there is nothing to close on the fatal exit.
bool close_all_files() { return true; }
