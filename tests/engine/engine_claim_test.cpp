// A real second process takes the screens with `ambrelle claim -- COMMAND`
// while the engine glides on its own thread, with the claim watcher probing
// the lock file at its real one-second period: the writes stop within about
// a second and come back once the lock is released.

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/hardware_claim.hpp"
#include "engine_rig.hpp"
#include "support/process.hpp"
#include "testing/environment.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Rig;
using testing::steady_settings;

template <typename Done>
std::optional<Clock::time_point> when(Done done, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return Clock::now();
}

TEST(EngineClaimTest, AnotherProcessTakesTheScreensAndGivesThemBack) {
  testing::LogCapture log(log::Level::Info);
  testing::TempDir dir;
#ifdef _WIN32
  testing::ScopedEnv temp("TMP", dir.path().string());
#else
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
#endif
  auto lock = claim_lock_path();
  ASSERT_TRUE(lock.ok()) << lock.error();

  // A slow glide from 0 to 80: a write every 300 ms for the whole test.
  Settings settings = steady_settings();
  settings.configuration.warmth = {6500, 6500, {}};
  Rig rig(settings, {}, system_engine_clock());
  rig.desk->set("a", Metric::Brightness, 0);
  rig.desk->set("b", Metric::Brightness, 0);

  HardwareClaim claim(rig.signals.held_elsewhere, *lock);
  claim.probe_at_startup();
  ASSERT_FALSE(claim.held_elsewhere());
  ASSERT_TRUE(claim.start_watcher([&] {
                rig.engine->rescan();
                rig.engine->wake();
              }).ok());
  ASSERT_TRUE(rig.engine->start().ok());
  ASSERT_TRUE(when([&] { return rig.desk->write_count() >= 2; }, 5s));

  auto release = dir / "release";
  auto holder = ChildProcess::start({AMBRELLE_EXE, "claim", "--", CLAIM_SLEEPER, release.string()});
  ASSERT_TRUE(holder.ok()) << holder.error();
  auto locked = when([&] { return probe_claim(*lock); }, 20s);
  ASSERT_TRUE(locked);
  auto yielded = when([&] { return claim.held_elsewhere(); }, 5s);
  ASSERT_TRUE(yielded);
  EXPECT_LE(*yielded - *locked, 1500ms);

  // A write already on its way when the flag turned may still land; nothing
  // after that.
  std::this_thread::sleep_for(800ms);
  const auto writes = rig.desk->written();
  const auto late = std::count_if(writes.begin(), writes.end(), [&](const auto& write) {
    return write.at > *yielded + 100ms;
  });
  EXPECT_EQ(late, 0);
  const auto level_while_held = rig.desk->level("a", Metric::Brightness);
  EXPECT_LT(level_while_held, 80);

  std::ofstream(release).put('x');
  auto status = holder->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 7);
  const auto released = Clock::now();
  auto ours = when([&] { return !claim.held_elsewhere(); }, 5s);
  ASSERT_TRUE(ours);
  EXPECT_LE(*ours - released, 1500ms);
  // Woken by the watcher, the engine glides on at once.
  EXPECT_TRUE(when([&] { return rig.desk->level("a", Metric::Brightness) > level_while_held; }, 1s));

  EXPECT_TRUE(log.contains("[ambrelle_lib::claim][INFO] another instance took the screen; leaving it alone"));
  EXPECT_TRUE(log.contains("[ambrelle_lib::claim][INFO] the screen is ours again"));
}

}  // namespace
}  // namespace ambrelle
