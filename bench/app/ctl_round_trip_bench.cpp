// `ambrelle ctl get_state` against a running instance on the simulated
// displays: the whole process (start, connect, command, snapshot, answer,
// exit) and the channel's round trip alone from a connected client.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/instance_channel.hpp"

// Times a client asking a running program for its state, once with a new process per request and
// once from this process. Both benchmarks share one background instance, started on first use and
// stopped when the benchmark program exits. Its constructor points the environment at a temporary
// home before spawning, so the instance and the later client processes inherit the same folders.
// Each benchmark first asks for an answer outside its timed loop, so start-up is not counted.
extern char** environ;

namespace ambrelle {
namespace {

namespace fs = std::filesystem;

// Starts `argv` with standard output (and error) on /dev/null.
pid_t spawn_quiet(const std::vector<std::string>& argv) {
  // The pointers borrow the strings of argv, which must outlive the spawn call, and the array has
  // to end with a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child ended by a signal has no exit code, so 128 marks it as failed for callers that test
  // for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The program in a home of its own, for the whole benchmark run.
class RunningInstance {
 public:
  RunningInstance() {
    char pattern[] = "/tmp/ambrelle-bench-XXXXXX";
    home_ = mkdtemp(pattern);
    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
    setenv("LUMO_FAKE_DISPLAYS", "1", 1);
    setenv("LUMO_LOG", "error", 1);
    pid_ = spawn_quiet({AMBRELLE_EXE, "--autostart"});
    // Polls up to 200 times with 50 ms pauses, about 10 s plus the requests themselves, and stops
    // early on an answer; a timeout is left for the benchmarks to notice.
    for (int i = 0; i < 200 && !answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~RunningInstance() {
    // Waiting after the signal means the process is gone before its home is deleted.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_for(pid_);
    }
    fs::remove_all(home_);
  }
  bool answers() const {
    std::string answer;
    auto folder = instance_folder();
    return folder &&
           instance_request(*folder, R"({"kind":"invoke","command":"get_state","args":{}})",
                            [&](std::string_view line) {
                              answer = line;
                              return false;
                            }) &&
           answer.rfind(R"({"ok":true)", 0) == 0;
  }

 private:
  fs::path home_;
  pid_t pid_ = -1;
};

RunningInstance& instance() {
  static RunningInstance running;
  return running;
}

void BM_CtlGetStateProcess(benchmark::State& state) {
  if (!instance().answers()) return state.SkipWithError("the program did not start");
  for (auto _ : state) {
    if (wait_for(spawn_quiet({AMBRELLE_EXE, "ctl", "get_state"})) != 0) {
      return state.SkipWithError("ctl failed");
    }
  }
}
// The work happens in child processes, so this process's own CPU time would miss it; wall time
// counts.
BENCHMARK(BM_CtlGetStateProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetStateOverTheChannel(benchmark::State& state) {
  if (!instance().answers()) return state.SkipWithError("the program did not start");
  auto folder = instance_folder();
  for (auto _ : state) {
    std::size_t bytes = 0;
    (void)instance_request(*folder, R"({"kind":"invoke","command":"get_state","args":{}})",
                           [&](std::string_view line) {
                             bytes = line.size();
                             return false;
                           });
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_GetStateOverTheChannel)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace ambrelle
