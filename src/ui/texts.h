// String-table texts.
#pragma once

// The string-table text with that id (at most 255 characters); empty when the table has
// no such id. The result lives in one of eight rotating buffers and stays valid until
// eight further calls.
const char* load_text(int id);
