// Multi-volume archives: the name of the next volume, and switching the open archive over
// to it when the current volume is used up.
#pragma once

class Archive;
class UnpackIO;

// Changes `name` (a buffer of kMaxName bytes) in place into the name of the next volume.
// A missing extension becomes ".qel", and an empty one or "exe"/"sfx" (any letter case) is
// replaced by "qel". The new numbering counts the volume number in the name up in decimal
// (x.part9.qel gives x.part10.qel); the old one counts the last three characters of the
// extension (.qel gives .q00, .q99 gives .r00, .999 gives .A00).
void next_volume_name(char* name, bool old_numbering);

// Closes the current volume and continues in the next one; `io` (or null) is the data path
// that needs the continuation. False when the next volume could not be obtained: the
// previous volume is then open again at its old position. A next volume that is not an
// archive is fatal.
bool switch_volume(Archive* archive, UnpackIO* io, char command);
