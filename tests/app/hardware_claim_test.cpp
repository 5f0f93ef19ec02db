#include "app/hardware_claim.hpp"

#include <deque>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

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

  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!probe_claim(*lock) && std::chrono::steady_clock::now() < deadline) {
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
