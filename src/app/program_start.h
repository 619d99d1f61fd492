// The installer's start-up and run lifecycle.
#pragma once

// Reads the command line, publishes the module path as "sfxname", loads the pictures, the
// user-interface libraries and the translated texts, runs the start dialog (where all the
// archive work happens), runs the after-dialog script pass, cleans up and ends the process
// with the exit code. Never returns; should it return, the caller ends the process with
// its value.
int program_start();
