// The settings file survives a process killed at any moment of a save.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "config/settings_json.hpp"
#include "config/settings_store.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

// Starts the saver on `file`, times a few of its saves, then kills it with
// SIGKILL at a point of a later one: `at` is where, from 0 (its start) to 1
// (its end). False when it did not save or ended by itself.
bool kill_while_saving(const std::filesystem::path& file, double at) {
  int out[2];
  if (::pipe(out) != 0) return false;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(SETTINGS_SAVER, SETTINGS_SAVER, file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // One line per save; a slow reader may get several at once.
  int saves = 0;
  auto wait_for_saves = [&](int count) {
    char chunk[64];
    while (saves < count) {
      ssize_t n = ::read(out[0], chunk, sizeof chunk);
      if (n <= 0) return false;
      saves += static_cast<int>(std::count(chunk, chunk + n, '\n'));
    }
    return true;
  };
  constexpr int kTimed = 2;
  bool timed = wait_for_saves(1);
  auto begun = std::chrono::steady_clock::now();
  timed = timed && wait_for_saves(1 + kTimed);
  if (timed) std::this_thread::sleep_for((std::chrono::steady_clock::now() - begun) * (at / kTimed));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  return timed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(SettingsCrashTest, FileReadsBackWholeAfterAKillAtAnyMoment) {
  testing::TempDir dir;
  const auto file = dir / "settings.json";
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> moment(0.0, 1.0);
  SCOPED_TRACE("seed " + std::to_string(seed));
  testing::write_text(file, settings_to_text(Settings{}));

  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(kill_while_saving(file, moment(random))) << "round " << round;
    auto text = testing::read_text(file);
    ASSERT_TRUE(settings_from_text(text).ok()) << "round " << round << ": " << text.size() << " bytes";
  }
  // Nothing was ever taken for unreadable.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".corrupt"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace ambrelle
