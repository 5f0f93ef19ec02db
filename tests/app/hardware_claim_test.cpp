#include "app/hardware_claim.hpp"

#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "support/process.hpp"
#include "testing/environment.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;

// Answers from a script, then reports that the script ran out.
class ScriptedProbe {
 public:
  explicit ScriptedProbe(std::deque<bool> answers) : answers_(std::move(answers)) {}
  bool operator()() {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) {
      if (!done_set_) done_.set_value();
      done_set_ = true;
      return last_;
    }
    last_ = answers_.front();
    answers_.pop_front();
    return last_;
  }
  std::future<void> done() { return done_.get_future(); }

 private:
  std::mutex mutex_;
  std::deque<bool> answers_;
  bool last_ = false;
  std::promise<void> done_;
  bool done_set_ = false;
};

TEST(HardwareClaimTest, WatcherLogsEachChangeOnceAndHandsBackWhenFree) {
  testing::LogCapture log;
  auto script = std::make_shared<ScriptedProbe>(std::deque<bool>{true, true, false, true, false, false});
  auto done = script->done();
  std::atomic<int> freed{0};
  {
    std::atomic<bool> flag{false};
    HardwareClaim claim(flag, [script] { return (*script)(); });
    claim.probe_at_startup();  // first answer: held
    EXPECT_TRUE(claim.held_elsewhere());
    ASSERT_TRUE(claim.start_watcher([&] { ++freed; }, 1ms).ok());
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(claim.held_elsewhere());
  }
  EXPECT_EQ(freed.load(), 2);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[ambrelle_lib::claim][INFO] another instance holds the screen; leaving it alone",
                             "[ambrelle_lib::claim][INFO] the screen is ours again",
                             "[ambrelle_lib::claim][INFO] another instance took the screen; leaving it alone",
                             "[ambrelle_lib::claim][INFO] the screen is ours again",
                         }));
}

TEST(HardwareClaimTest, UnopenableLockFileCountsAsHeld) {
  testing::TempDir dir;
  testing::LogCapture log;
  auto missing_folder = dir / "no-such-folder" / kClaimLockName;
  EXPECT_TRUE(probe_claim(missing_folder));
  EXPECT_EQ(log.matching("[ambrelle_lib::claim][WARN] could not open ").size(), 1u);

  std::atomic<bool> flag{false};
  HardwareClaim unresolved(flag, Result<std::filesystem::path>(fail("no temporary folder")));
  unresolved.probe_at_startup();
  EXPECT_TRUE(unresolved.held_elsewhere());
}

TEST(HardwareClaimTest, FreeLockFileIsCreatedAgainSilently) {
  testing::TempDir dir;
  testing::LogCapture log;
  auto lock = dir / kClaimLockName;
  EXPECT_FALSE(probe_claim(lock));
  std::filesystem::remove(lock);
  EXPECT_FALSE(probe_claim(lock));
  EXPECT_TRUE(std::filesystem::exists(lock));
  EXPECT_TRUE(log.lines().empty());
}

// The watcher on a real lock file, with its real period: each change of hands
// is noticed within about a second however the holder takes and gives up the
// lock, also after the file was deleted and made anew by the next claimer.
TEST(HardwareClaimTest, WatcherNoticesEveryWayOfTakingAndGivingUpTheLockFile) {
  testing::TempDir dir;
  const auto lock = dir / kClaimLockName;
  std::atomic<bool> flag{false};
  std::atomic<int> freed{0};
  HardwareClaim claim(flag, Result<std::filesystem::path>(lock));
  claim.probe_at_startup();
  ASSERT_FALSE(claim.held_elsewhere());
  ASSERT_TRUE(claim.start_watcher([&] { ++freed; }).ok());

  // Generous for a loaded machine; the watcher itself answers within a period.
  const auto noticed = [&](bool held) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (claim.held_elsewhere() != held && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return claim.held_elsewhere() == held;
  };
  // The flag turns before the callback runs, so the count is awaited too.
  const auto freed_times = [&](int expected) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (freed.load() < expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return freed.load();
  };

  std::this_thread::sleep_for(300ms);  // the watcher is waiting by now
  {
    auto held = ClaimLock::acquire(lock);
    ASSERT_TRUE(held.ok()) << held.error();
    EXPECT_TRUE(noticed(true)) << "taken";
  }
  EXPECT_TRUE(noticed(false)) << "given up by closing";
  EXPECT_EQ(freed_times(1), 1);
  int frees = 1;

#ifndef _WIN32
  // Unlocked but kept open: nothing on the file says so.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &range), 0);
  EXPECT_TRUE(noticed(true)) << "taken on a descriptor kept open";
  range.l_type = F_UNLCK;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &range), 0);
  EXPECT_TRUE(noticed(false)) << "unlocked without closing";
  ++frees;
  ::close(fd);
#endif

  std::this_thread::sleep_for(1500ms);  // back to sleeping on the file
  std::filesystem::remove(lock);
  std::this_thread::sleep_for(200ms);
  {
    auto held = ClaimLock::acquire(lock);  // makes the file anew
    ASSERT_TRUE(held.ok()) << held.error();
    EXPECT_TRUE(noticed(true)) << "taken on a new file";
  }
  EXPECT_TRUE(noticed(false)) << "given up on the new file";
  EXPECT_EQ(freed_times(frees + 1), frees + 1);
}

// A real second process holds the claim through `ambrelle claim -- ...`.
TEST(HardwareClaimTest, AnotherProcessHoldsTheClaimUntilItsCommandEnds) {
  testing::TempDir dir;
#ifdef _WIN32
  testing::ScopedEnv temp("TMP", dir.path().string());
#else
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
#endif
  auto lock = claim_lock_path();
  ASSERT_TRUE(lock.ok()) << lock.error();
  ASSERT_EQ(lock->parent_path(), dir.path());
  EXPECT_FALSE(probe_claim(*lock));

  auto release = dir / "release";
  auto holder = ChildProcess::start({AMBRELLE_EXE, "claim", "--", CLAIM_SLEEPER, release.string()});
  ASSERT_TRUE(holder.ok()) << holder.error();

  // The command runs only once the claim is taken. (A probe alone could
  // catch the claim command's own probe, which holds the lock for a moment.)
  auto started = release;
  started += ".started";
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(probe_claim(*lock));

  std::ofstream(release).put('x');
  auto status = holder->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 7);  // the command's own exit status
  EXPECT_FALSE(probe_claim(*lock));
}

TEST(ClaimCommandTest, WithoutACommandItExplainsItself) {
  auto child = ChildProcess::start({AMBRELLE_EXE, "claim"});
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(*child->wait(), 2);
  child = ChildProcess::start({AMBRELLE_EXE, "claim", "--", "no-such-program-anywhere"});
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(*child->wait(), 127);
}

}  // namespace
}  // namespace ambrelle
