#pragma once
// A whole Ambrelle run by a Linux test: user folders of the test's own (the
// settings, the log, the private runtime folder of the channel and the claim
// lock), the program started as at login, quit or killed outright. Header-only
// and POSIX-only, for the tests that start the real program.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testing/environment.hpp"
#include "testing/program_client.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle::testing {

class ProgramProcess {
 public:
  explicit ProgramProcess(std::string exe)
      : exe_(std::move(exe)),
        config_("XDG_CONFIG_HOME", (home_ / "config").string()),
        data_("XDG_DATA_HOME", (home_ / "data").string()),
        runtime_("XDG_RUNTIME_DIR", (home_ / "run").string()) {
    std::filesystem::create_directories(home_ / "run");
    std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
  }
  ~ProgramProcess() {
    if (pid_ > 0) kill_outright();
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // The test's folder, which holds the user folders; free for the test's own files.
  const TempDir& home() const { return home_; }
  pid_t pid() const { return pid_; }

  // Starts the program in the tray and waits until its first scan is done;
  // false when it did not come up in time.
  [[nodiscard]] bool start(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(exe_.c_str(), exe_.c_str(), "--autostart", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid_ > 0 && program_scanned(limit);
  }

  // Ends it with SIGKILL, as a crash or a power cut would; whether that is
  // what ended it.
  bool kill_outright() {
    ::kill(pid_, SIGKILL);
    return reap() == Ending::Signal;
  }

  // Asks it to quit and waits: its exit code, -1 when it did not exit.
  int quit() {
    (void)program_call("quit");
    int code = -1;
    reap(&code);
    return code;
  }

  // Waits for it to end: its exit code, -1 when it did not exit (a signal
  // ended it).
  int wait_for_exit() {
    int code = -1;
    reap(&code);
    return code;
  }

  // Whether the running program has a library whose path holds `name` mapped.
  bool maps(const std::string& name) const {
    return read_text("/proc/" + std::to_string(pid_) + "/maps").find(name) != std::string::npos;
  }

 private:
  enum class Ending { Exit, Signal, Unknown };

  Ending reap(int* code = nullptr) {
    int status = 0;
    const bool reaped = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    if (reaped && WIFEXITED(status)) {
      if (code != nullptr) *code = WEXITSTATUS(status);
      return Ending::Exit;
    }
    return reaped && WIFSIGNALED(status) ? Ending::Signal : Ending::Unknown;
  }

  std::string exe_;
  TempDir home_;
  ScopedEnv config_, data_, runtime_;
  pid_t pid_ = -1;
};

}  // namespace ambrelle::testing
