// The POSIX seam, continued: private folders and started programs, for the installer's
// TempMode folder and its Setup, Presetup and Shortcut actions.
#include "platform/os/os.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/os/os_posix_internal.h"

extern char** environ;

namespace os {

using namespace posix;

bool create_private_directory(const char* name) {
  std::string path = native_file_name(name);
  if (path.empty()) return fail_with(kErrorInvalidName);
  // mkdir fails with EEXIST for any entry of that name, links included: it never follows.
  if (mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST) return fail_with(kErrorAlreadyExists);
    if (errno == ENOENT) return fail_with(kErrorPathNotFound);
    return fail_errno();
  }
  return succeed();
}

bool enter_private_directory(const char* name) {
  std::string path = native_file_name(name);
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // O_NOFOLLOW: a link in the folder's place fails with ELOOP; O_DIRECTORY: anything
    // else but a folder with ENOTDIR.
    if (errno == ELOOP || errno == ENOTDIR) return fail_with(kErrorAccessDenied);
    return fail_errno();
  }
  // The descriptor is the folder itself: what is checked is what is entered.
  struct stat st;
  bool ours = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
  bool entered = ours && fchdir(fd) == 0;
  if (entered) forget_kept_folder();
  int error = errno;
  close(fd);
  if (!ours) return fail_with(kErrorAccessDenied);
  if (!entered) return fail_with(error_from_errno(error));
  return succeed();
}

// The walk of delete_tree already removes links as links (lstat only, unlink).
bool delete_private_tree(const char* name) { return delete_tree(name); }

bool start_process(const char* file, const char* const* arguments, Handle* process) {
  std::string path = native_file_name(file);
  std::vector<char*> argv;
  argv.push_back(&path[0]);
  for (const char* const* a = arguments; *a; a++) argv.push_back(const_cast<char*>(*a));
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawn reports a program that cannot be executed (missing, no permission, not a
  // program) as its result, not as an exit code of the child.
  int error = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    errno = error;
    if (error == ENOENT) return fail_with(kErrorFileNotFound);
    return fail_errno();
  }
  *process = static_cast<Handle>(pid);
  return succeed();
}

bool wait_process(Handle process, uint32_t milliseconds) {
  pid_t pid = static_cast<pid_t>(process);
  uint32_t waited = 0;
  for (;;) {
    int status;
    pid_t done = waitpid(pid, &status, WNOHANG);
    // Ended now, or already collected by an earlier wait (no such child any more).
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (done < 0 && errno != EINTR) return true;
    if (waited >= milliseconds) return false;
    uint32_t step = milliseconds - waited < 10 ? milliseconds - waited : 10;
    sleep_ms(step);
    waited += step;
  }
}

void close_process(Handle process) {
  // A child that has ended is collected; one that still runs goes on by itself.
  int status;
  waitpid(static_cast<pid_t>(process), &status, WNOHANG);
}

bool is_executable_file(const char* name) {
  std::string path = native_file_name(name);
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool make_executable(const char* name) {
  std::string path = native_file_name(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fail_errno();
  mode_t mask = umask(0);
  umask(mask);
  // Execute where reading is allowed, as chmod +x does.
  mode_t execute = ((st.st_mode & 0444) >> 2) & ~mask;
  if (chmod(path.c_str(), (st.st_mode & 07777) | execute | S_IXUSR) != 0) return fail_errno();
  return succeed();
}

bool flush_file_buffers(Handle file) {
  if (fsync(static_cast<int>(file)) != 0) return fail_errno();
  return succeed();
}

void sleep_ms(uint32_t milliseconds) {
  struct timespec wait = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace os
