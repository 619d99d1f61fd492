// String-table texts.
#pragma once

// The string-table text with that id (at most 255 characters); empty when the table has
// no such id. The result lives in one of eight rotating buffers and stays valid until
// eight further calls.
const char* load_text(int id);

// Loads the translated texts stored in the module file before the archive, once, before
// the first dialog. A name without a folder part is looked up in the program's own folder.
void load_messages(const char* module_file_name);
