#include "archive/volume.h"

#include "app/errors.h"
#include "resources/message_ids.h"
#include "ui/texts.h"

// Multi-volume archives are not read yet: the next volume is treated as unavailable, as
// when the user cancels the next-volume question, so a split file fails its check and
// the archive ends there.
bool switch_volume(Archive* archive, UnpackIO* io, char command) {
  ReportMessage(load_text(kMsgVolumeAbsent));
  return false;
}
