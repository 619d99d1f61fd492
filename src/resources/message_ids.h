// Names for the string-table ids of messages.def.
#pragma once

enum MessageId {
  kMsgSelectDestination = 100,
  kMsgExtracting = 101,
  kMsgSkipping = 102,
  kMsgUnexpectedEnd = 103,
  kMsgFileHeaderCorrupt = 104,
  kMsgNotEnoughMemory = 107,
  kMsgUnknownMethod = 108,
  kMsgCannotOpen = 109,
  kMsgCannotCreate = 110,
  kMsgCannotCreateFolder = 111,
  kMsgEncryptedCrcFailed = 112,
  kMsgCrcFailed = 113,
  kMsgPackedCrcFailed = 114,
  kMsgWrongPassword = 115,
  kMsgWriteError = 116,
  kMsgReadError = 117,
  kMsgCloseError = 118,
  kMsgVolumeAbsent = 119,
  kMsgUnknownFormat = 120,
  kMsgExtractingFrom = 121,
  kMsgNextVolume = 123,
  kMsgArchiveHeaderCorrupt = 124,
  kMsgClose = 125,
  kMsgError = 126,
  kMsgErrorsEncountered = 127,
  kMsgBytes = 128,
  kMsgModifiedOn = 129,
  kMsgFolderNotAccessible = 130,
  kMsgFilesNotCreated = 131,
  kMsgFilesCorrupt = 132,
  kMsgAllFiles = 133,
  kMsgHelpFirst = 150,
  kMsgHelpLast = 155,
};

// Sub-block reports: the English string table has no text under these ids, so the
// message output writes nothing for them (only the exit code is kept).
enum SubBlockMessageId {
  kMsgSecurityNotSet = 996,  // no English text: reports nothing unless translated
  kMsgSubBlockHeaderCorrupt = 1135,
  kMsgSubBlockUnknownMethod = 1136,
  kMsgSubBlockCrcFailed = 1137,
};
