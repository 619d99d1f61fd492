// The process entry of the Windows installer stub. The program has no language runtime
// start-up: the linker makes this function the image's entry point, it calls the start-up
// routine and nothing else, and no static constructor exists to be run.
#include "app/program_start.h"
#include "platform/os/os.h"

// The system may enter with a stack aligned to 4 bytes only (32-bit); realign it for the
// code below, which assumes the compiler's usual alignment.
extern "C" __attribute__((force_align_arg_pointer, used)) void stub_entry() {
  os::exit_process(static_cast<uint32_t>(program_start()));
}
