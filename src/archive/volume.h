// Switching to the next volume of a multi-volume archive.
#pragma once

class Archive;
class UnpackIO;

// Closes the current volume and continues in the next one; `io` (or null) is the data path
// that needs the continuation. False when the next volume could not be obtained.
bool switch_volume(Archive* archive, UnpackIO* io, char command);
