/*
 * Starts child programs, waits for them, names threads and finds the running executable. A
 * ChildProcess keeps the pid in handle_, where -1 means there is nothing to wait for, as after a
 * move or a successful wait().
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <pthread.h>

#include "support/linux/spawn_attributes.hpp"
#include "support/process.hpp"
#include "support/thread_name.hpp"

extern char** environ;

namespace ambrelle {

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program to start");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The pointers borrow the strings in argv, which outlive the call; the null pointer ends the
  // list.
  args.push_back(nullptr);
  const SpawnAttributes attributes;
  pid_t pid = 0;
  // The error comes back as the result, not in errno. A name without a slash is looked up in PATH.
  int error = posix_spawnp(&pid, args[0], nullptr, attributes.get(), args.data(), environ);
  if (error != 0) return fail("cannot start " + argv[0] + ": " + std::strerror(error));
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  handle_ = std::exchange(other.handle_, -1);
  return *this;
}

ChildProcess::~ChildProcess() = default;

Result<int> ChildProcess::wait() {
  if (handle_ < 0) return fail("no program to wait for");
  int status = 0;
  for (;;) {
    if (::waitpid(static_cast<pid_t>(handle_), &status, 0) >= 0) break;
    if (errno != EINTR) return fail(std::string("cannot wait: ") + std::strerror(errno));
  }
  // The child is reaped and its pid may be reused, so a second wait() must not use it.
  handle_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // This follows the shell's convention: a child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

void set_current_thread_name(std::string_view name) {
  char buffer[16] = {};  // the kernel keeps 15 characters
  // At most 15 characters are copied, and the zeroed buffer supplies the terminator that copy()
  // does not write.
  name.copy(buffer, sizeof buffer - 1);
  pthread_setname_np(pthread_self(), buffer);
}

Result<std::filesystem::path> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return path;
}

}  // namespace ambrelle
