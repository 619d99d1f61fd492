// Preloaded into the installer by the break test: every write of a whole block first
// sleeps for a moment, as on a slow disk, so that the extraction of one file lasts long
// enough for a signal to arrive in the middle of it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

// The stored copy writes blocks of 64 KiB; terminal lines are far shorter.
#define SLOW_WRITE_MIN 65536
#define SLOW_WRITE_PAUSE_NS 2000000

ssize_t write(int fd, const void* buffer, size_t count) {
  static ssize_t (*real_write)(int, const void*, size_t);
  if (!real_write) real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (count >= SLOW_WRITE_MIN) {
    // A signal may cut the pause short; the write goes on either way.
    struct timespec pause = {0, SLOW_WRITE_PAUSE_NS};
    nanosleep(&pause, NULL);
  }
  return real_write(fd, buffer, count);
}
