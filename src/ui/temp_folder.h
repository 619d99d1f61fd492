// The folder of a TempMode run: the installation goes into a new folder under the system's
// temporary folder, named "QelSFX" followed by a number, which is removed at the end.
//
// The temporary folder is shared with every other user and program, so a name seen free
// when the start dialog opens may be taken, or planted as a link, by the time Install is
// pressed. The name shown in the dialog is therefore only a proposal: the folder is created
// at Install, exclusively (a name that exists in any form is passed over for the next
// number), for this user alone, and entered without following a link. At the end only the
// folder that this run created is removed, and links inside it are never followed.
#pragma once

// The name the dialog proposes: the temporary folder, "QelSFX" and the smallest number
// under which nothing exists yet. `out` holds kMaxName bytes.
void propose_temp_folder(char* out);

// Creates the run's folder, for this user alone, and makes it the current folder; its
// full path goes to `folder_out` (kMaxName bytes). False when no folder could be created
// and entered (the last name tried is in `folder_out`).
bool enter_temp_folder(char* folder_out);

// The folder enter_temp_folder created, with everything in it, once the run is over:
// nothing when the TempMode question was declined or the run never created its folder,
// and nothing whose name does not start with "QelSFX". The current folder moves to the
// folder's parent. Later calls do nothing.
void remove_temp_folder();

// The full path of the folder this run created and has not removed yet; empty when none.
const char* created_temp_folder();

// Tests: back to the state at load.
void reset_temp_folder_for_tests();
