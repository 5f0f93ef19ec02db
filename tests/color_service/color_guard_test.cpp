// The colour guard, driven cycle by cycle through a hand-stepped clock.

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "color_service/color_service.hpp"
#include "color_service/manual_clock.hpp"
#include "color_service/screen_backend.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using hw_color::ramp_for_kelvin;
using testing::LogCapture;
using testing::ManualClock;
using testing::Screen;
using testing::ScreenBackend;

constexpr const char* kFoughtOver =
    "[ambrelle_lib::color_service][INFO] something else on this machine is writing gamma; 1 "
    "display(s) keep losing their colour";
constexpr const char* kCalm = "[ambrelle_lib::color_service][INFO] the colour is staying put again";

class ColorGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = ColorService::start(
        held_elsewhere, exiting, [s = screen] { return std::make_unique<ScreenBackend>(s); },
        {clock, std::chrono::milliseconds(1000)});
    ASSERT_TRUE(started);
    service = std::move(*started);
  }

  void cycles(int count) { ASSERT_TRUE(clock->run_cycles(count)); }
  // Another program overwrites display "a" before every check for `count` cycles.
  void fight(int count) {
    screen->edit([](Screen& s) { s.rival = {"a"}; });
    cycles(count);
    screen->edit([](Screen& s) { s.rival.clear(); });
  }
  int checks() {
    int n = 0;
    screen->edit([&](Screen& s) { n = s.checks; });
    return n;
  }
  int applies() {
    int n = 0;
    screen->edit([&](Screen& s) { n = s.applies; });
    return n;
  }

  std::atomic<bool> held_elsewhere{false};
  std::atomic<bool> exiting{false};
  std::shared_ptr<Screen> screen = std::make_shared<Screen>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<ColorService> service;
  const Ramp warm = ramp_for_kelvin(2700);
};

TEST_F(ColorGuardTest, PutsBackARampThatWasOverwrittenFromOutside) {
  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
  cycles(1);
  EXPECT_EQ(applies(), 1);  // nothing to do while the ramp is on screen
  LogCapture log;

  screen->overwrite("a");
  cycles(1);
  EXPECT_EQ(screen->on_screen("a"), warm);
  EXPECT_EQ(applies(), 2);
  EXPECT_EQ(log.matching("[ambrelle_lib::color_service][DEBUG]"),
            (std::vector<std::string>{
                "[ambrelle_lib::color_service][DEBUG] a lost its colour ramp; putting it back",
                "[ambrelle_lib::color_service][DEBUG] loaded a colour ramp on a: 0 of its 768 "
                "entries differ from the previous one",
                "[ambrelle_lib::color_service][DEBUG] the colour was back on 1 display(s) 0.0 ms "
                "after noticing"}));
  EXPECT_FALSE(service->is_contended());
}

// With nothing to guard the worker does not even wait out periods (no timer
// wakes it); a wanted ramp starts its checks, and once none is wanted again
// they stop at once.
TEST_F(ColorGuardTest, NothingGuardedMeansNoCyclesAndNoChecks) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(clock->sleeps(), 0u);

  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
  cycles(2);
  EXPECT_EQ(checks(), 2);

  service->restore("a");
  EXPECT_TRUE(clock->rests());
  EXPECT_EQ(checks(), 2);

  // A ramp recorded while another process holds the screens starts the
  // checks too, though no job of its own reaches the worker.
  held_elsewhere = true;
  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Deferred);
  cycles(1);
  EXPECT_EQ(checks(), 2);  // nothing is expected of screens held elsewhere
  held_elsewhere = false;
  service->restore("a");
  EXPECT_TRUE(clock->rests());

  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
  cycles(1);  // as soon as the new ramp has woken the guard into a period
  EXPECT_EQ(checks(), 3);
}

// The worker times the checks between its jobs: a steady stream of jobs does
// not put the next check off.
TEST(ColorGuardRealTimeTest, ChecksComeOnTimeBetweenABusyWorkersJobs) {
  std::atomic<bool> held_elsewhere{false};
  std::atomic<bool> exiting{false};
  auto screen = std::make_shared<Screen>();
  auto started = ColorService::start(
      held_elsewhere, exiting, [screen] { return std::make_unique<ScreenBackend>(screen); },
      {steady_guard_clock(), std::chrono::milliseconds(20)});
  ASSERT_TRUE(started);
  ColorService& service = **started;
  const Ramp warm = ramp_for_kelvin(2700);
  ASSERT_EQ(service.set_ramp("a", warm), ColorOutcome::Applied);
  screen->overwrite("a");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (screen->on_screen("a") != warm && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(service.scan());  // one job after another, with no pause between them
  }
  EXPECT_EQ(screen->on_screen("a"), warm);
}

TEST_F(ColorGuardTest, AFightOfSixCyclesIsContendedUntilTenCalmOnes) {
  LogCapture log(ambrelle::log::Level::Info);
  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
  ASSERT_EQ(service->set_ramp("b", warm), ColorOutcome::Applied);  // never touched

  fight(5);
  EXPECT_FALSE(service->is_contended());
  fight(1);
  EXPECT_TRUE(service->is_contended());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{kFoughtOver}));

  cycles(9);
  EXPECT_TRUE(service->is_contended());
  cycles(1);
  EXPECT_FALSE(service->is_contended());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{kFoughtOver, kCalm}));
}

TEST_F(ColorGuardTest, AScoreOfElevenIsNotYetAFight) {
  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
  fight(5);   // 10
  cycles(1);  // 9
  fight(1);   // 11
  EXPECT_FALSE(service->is_contended());
  fight(1);  // 13
  EXPECT_TRUE(service->is_contended());
  cycles(10);  // down to 3: still fought over
  EXPECT_TRUE(service->is_contended());
  cycles(1);  // 2
  EXPECT_FALSE(service->is_contended());
}

TEST_F(ColorGuardTest, ALongFightTakesFourteenCalmCyclesToForget) {
  LogCapture log(ambrelle::log::Level::Info);
  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
  fight(30);  // the score stops at its cap
  EXPECT_TRUE(service->is_contended());
  cycles(13);
  EXPECT_TRUE(service->is_contended());
  cycles(1);
  EXPECT_FALSE(service->is_contended());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{kFoughtOver, kCalm}));
  EXPECT_EQ(screen->on_screen("a"), warm);
}

TEST_F(ColorGuardTest, ADisplayThatWillNotTakeItsRampBackIsHandedBackAfterFive) {
  LogCapture log;
  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
  screen->edit([](Screen& s) {
    s.rival = {"a"};
    s.refuse = true;
  });
  cycles(4);
  // A success in between starts the count again.
  screen->edit([](Screen& s) { s.refuse = false; });
  cycles(1);
  screen->edit([](Screen& s) { s.refuse = true; });
  cycles(4);
  EXPECT_EQ(service->guarded_ramp("a"), warm);
  EXPECT_FALSE(log.contains("handing it back"));

  ASSERT_TRUE(clock->run_last_cycle());
  EXPECT_EQ(log.matching("[WARN]"),
            (std::vector<std::string>{"[ambrelle_lib::color_service][WARN] a would not take its "
                                      "colour back after 5 tries; handing it back to the "
                                      "schedule"}));
  EXPECT_TRUE(service->guarded_ids().empty());
  const int checked = checks();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(checks(), checked);  // no longer watched
  // Failed put-backs never count as a fight.
  EXPECT_FALSE(service->is_contended());
}

// A guarded display that turns HDR on is let go at the next check, without
// five tries, a warning or a fight.
TEST_F(ColorGuardTest, ADisplayThatTurnsHdrOnIsLetGoAtOnce) {
  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
  ASSERT_EQ(service->set_ramp("b", warm), ColorOutcome::Applied);
  LogCapture log(log::Level::Debug);
  screen->edit([](Screen& s) { s.hdr = {"a"}; });
  cycles(1);
  EXPECT_EQ(service->guarded_ids(), (std::vector<DisplayId>{"b"}));
  EXPECT_TRUE(log.contains(
      "[ambrelle_lib::color_service][DEBUG] a has HDR on; no longer guarding its colour"));
  EXPECT_TRUE(log.matching("[WARN]").empty());
  EXPECT_EQ(applies(), 2);
  EXPECT_FALSE(service->is_contended());
}

TEST_F(ColorGuardTest, OnlyARampStillWantedIsPutBack) {
  struct Case {
    const char* label;
    std::function<void(ColorService&, std::atomic<bool>&)> meanwhile;
    std::optional<Ramp> guarded_after;  // nothing: the guard rests after this cycle
  };
  const Ramp other = ramp_for_kelvin(5000);
  const Case cases[] = {
      {"forgotten", [](ColorService& s, std::atomic<bool>&) { s.forget("a"); }, std::nullopt},
      {"replaced",
       [&](ColorService& s, std::atomic<bool>& held) {
         held = true;  // recorded directly, as while another process holds the screens
         s.set_ramp("a", other);
         held = false;
       },
       other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
    screen->overwrite("a");
    // Between the guard's copy of the wanted ramps and its check.
    screen->edit([&](Screen& s) {
      s.on_check = [&](const DisplayId&) { c.meanwhile(*service, held_elsewhere); };
    });
    const int applied = applies();
    if (c.guarded_after) {
      cycles(1);
    } else {
      ASSERT_TRUE(clock->run_last_cycle());
    }
    screen->edit([](Screen& s) { s.on_check = nullptr; });
    EXPECT_EQ(applies(), applied);
    EXPECT_EQ(screen->on_screen("a"), Screen::foreign());
    EXPECT_EQ(service->guarded_ramp("a"), c.guarded_after);
  }
}

TEST_F(ColorGuardTest, WhileAnotherProcessHoldsTheScreensTheGuardForgetsAndWaits) {
  LogCapture log(ambrelle::log::Level::Info);
  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
  fight(6);
  ASSERT_TRUE(service->is_contended());

  held_elsewhere = true;
  const int checked = checks();
  screen->overwrite("a");
  cycles(2);
  EXPECT_FALSE(service->is_contended());
  EXPECT_EQ(checks(), checked);
  EXPECT_EQ(screen->on_screen("a"), Screen::foreign());

  // The screens come back: the overwritten ramp is put back, with a fresh score.
  held_elsewhere = false;
  cycles(1);
  EXPECT_EQ(screen->on_screen("a"), warm);
  EXPECT_FALSE(service->is_contended());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{kFoughtOver}));
}

TEST_F(ColorGuardTest, NothingIsPutBackWhileExiting) {
  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
  exiting = true;
  screen->overwrite("a");
  cycles(2);
  EXPECT_EQ(screen->on_screen("a"), Screen::foreign());
  EXPECT_EQ(applies(), 1);
}

}  // namespace
}  // namespace ambrelle
