/*
 * Checks what ColorService returns, records, shows and logs for single requests, with the driver
 * replaced by a scriptable Screen. The fixture starts a worker whose ScreenBackend shares that
 * Screen with the test. A test changes the Screen through edit(), or flips one of the two flags
 * the service was started with, then makes a request and compares the outcome, the guarded ramps,
 * the picture on screen and the log text. The last two tests need no Screen: they go through
 * select_color_backend and its fake displays.
 */
#include "color_service/color_service.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "color_service/manual_clock.hpp"
#include "color_service/screen_backend.hpp"
#include "hw_color/fake_color_backend.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using hw_color::ramp_for_kelvin;
using testing::LogCapture;
using testing::ManualClock;
using testing::Screen;
using testing::ScreenBackend;

class ColorServiceTest : public ::testing::Test {
 protected:
  // The factory lambda copies the shared_ptr, so the Screen lives as long as the backend made from
  // it, while the test keeps its own handle for looking and scripting.
  void SetUp() override {
    auto started = ColorService::start(
        held_elsewhere, exiting, [s = screen] { return std::make_unique<ScreenBackend>(s); },
        {clock, std::chrono::milliseconds(1000)});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use `service`
    // without checking it.
    ASSERT_TRUE(started);
    service = std::move(*started);
  }

  // An atomic cannot be copied, so the service works on these very flags, and assigning to one in
  // a test steers the worker that is already running.
  std::atomic<bool> held_elsewhere{false};
  std::atomic<bool> exiting{false};
  std::shared_ptr<Screen> screen = std::make_shared<Screen>();
  // Never stepped here: the guard stays asleep through these tests.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Declared last and therefore destroyed first: the worker has stopped before the flags it refers
  // to go away.
  std::unique_ptr<ColorService> service;
};

TEST_F(ColorServiceTest, AnAppliedRampIsGuardedAndAFailedOneIsNot) {
  LogCapture log;
  const Ramp warm = ramp_for_kelvin(3000);
  EXPECT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
  EXPECT_EQ(screen->on_screen("a"), warm);
  EXPECT_EQ(service->guarded_ramp("a"), warm);

  // The driver shows something else: refused, with the library's own text.
  screen->edit([](Screen& s) { s.ignore = true; });
  EXPECT_EQ(service->set_ramp("a", ramp_for_kelvin(2000)), ColorOutcome::Refused);
  // A failed write ends the guarding altogether: the 3000 K ramp recorded just before is dropped
  // too, not kept to fall back on.
  EXPECT_EQ(service->guarded_ramp("a"), std::nullopt);
  EXPECT_TRUE(log.contains("[ambrelle_lib::color_service][WARN] Windows accepted the ramp for `a` "
                           "and then ignored it:"));

  // The driver has to work again for a moment, so that b has a guarded ramp to lose when the next
  // write is rejected.
  screen->edit([](Screen& s) { s.ignore = false; });
  EXPECT_EQ(service->set_ramp("b", warm), ColorOutcome::Applied);
  screen->edit([](Screen& s) { s.refuse = true; });
  EXPECT_EQ(service->set_ramp("b", ramp_for_kelvin(2500)), ColorOutcome::NotApplied);
  EXPECT_EQ(service->guarded_ramp("b"), std::nullopt);
  EXPECT_TRUE(log.contains("[ambrelle_lib::color_service][WARN] could not set the colour on b: "
                           "SetDeviceGammaRamp failed: the driver rejected the ramp"));

  // An unknown display gives the same outcome as a rejected write; only the log text tells the two
  // apart.
  EXPECT_EQ(service->set_ramp("nope", warm), ColorOutcome::NotApplied);
  EXPECT_TRUE(log.contains("could not set the colour on nope: `nope` does not accept a gamma ramp"));
  EXPECT_TRUE(service->guarded_ids().empty());
}

// Each write is in the debug log with what it changed, so that a write that
// changes nothing shows (a put-back, whose line comes after the guard's, is
// the same ramp again on purpose).
TEST_F(ColorServiceTest, EveryWriteIsLoggedWithTheEntriesItChanged) {
  LogCapture log;
  ASSERT_EQ(service->set_ramp("a", ramp_for_kelvin(3000)), ColorOutcome::Applied);
  Ramp nudged = ramp_for_kelvin(3000);
  // Flipping the lowest bit changes an entry whatever its value was. Two entries in different
  // channels are flipped, so the log must count 2 of 768, which is 3 channels of 256.
  nudged.channels[2][255] ^= 1;
  nudged.channels[0][7] ^= 1;
  ASSERT_EQ(service->set_ramp("a", nudged), ColorOutcome::Applied);
  ASSERT_EQ(service->set_ramp("a", nudged), ColorOutcome::Applied);
  // Restoring also drops the ramp that later writes are compared with. The next write is therefore
  // logged as going over the display's own ramp, without a count, although the same ramp was
  // loaded just before.
  service->restore("a");
  ASSERT_EQ(service->set_ramp("a", nudged), ColorOutcome::Applied);
  EXPECT_EQ(log.matching("[ambrelle_lib::color_service][DEBUG]"),
            (std::vector<std::string>{
                "[ambrelle_lib::color_service][DEBUG] loaded a colour ramp on a over its own",
                "[ambrelle_lib::color_service][DEBUG] loaded a colour ramp on a: 2 of its 768 "
                "entries differ from the previous one",
                "[ambrelle_lib::color_service][DEBUG] loaded a colour ramp on a: 0 of its 768 "
                "entries differ from the previous one",
                "[ambrelle_lib::color_service][DEBUG] gave a its own colour ramp back",
                "[ambrelle_lib::color_service][DEBUG] loaded a colour ramp on a over its own"}));
}

TEST_F(ColorServiceTest, WhileExitingNothingIsAppliedButRestoringWorks) {
  const Ramp warm = ramp_for_kelvin(3000);
  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
  exiting = true;

  EXPECT_EQ(service->set_ramp("a", ramp_for_kelvin(2000)), ColorOutcome::NotApplied);
  EXPECT_EQ(service->set_ramp("b", warm), ColorOutcome::NotApplied);
  // Unlike a write the driver rejects, one turned down because of the exit leaves the record
  // alone: a keeps its 3000 K ramp, and b never gets in.
  EXPECT_EQ(service->guarded_ids(), (std::vector<DisplayId>{"a"}));
  EXPECT_EQ(screen->on_screen("a"), warm);

  service->restore("a");
  EXPECT_EQ(screen->on_screen("a"), hw_color::neutral_ramp());
  EXPECT_TRUE(service->guarded_ids().empty());
  // The one apply is the first set_ramp; neither the two turned down nor the restore adds to the
  // count.
  screen->edit([](Screen& s) { EXPECT_EQ(s.applies, 1); });
}

TEST_F(ColorServiceTest, ARampQueuedBehindTheStartOfTheExitIsNotApplied) {
  const Ramp warm = ramp_for_kelvin(3000);
  // Needed for more than the final comparison: the guard runs checks only while some ramp is
  // wanted, so without this one on_check would never be called.
  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);

  // Keep the worker busy in the guard's check while a request queues behind it.
  // (A mutex and a condition variable rather than std::atomic::wait, whose
  // fallback in the Windows toolchain's library can miss a wake-up.)
  std::mutex mutex;
  std::condition_variable changed;
  bool checking = false;  // guarded by mutex
  bool go_on = false;     // guarded by mutex
  screen->edit([&](Screen& s) {
    // Runs on the worker's thread and holds it there until go_on is set, so no queued job can
    // start meanwhile.
    s.on_check = [&](const DisplayId&) {
      std::unique_lock lock(mutex);
      checking = true;
      changed.notify_all();
      changed.wait(lock, [&] { return go_on; });
    };
  });
  clock->release_one();
  {
    std::unique_lock lock(mutex);
    // The caller may start only once the worker is known to be held; otherwise its job could run
    // before the exit begins and be applied.
    changed.wait(lock, [&] { return checking; });
  }

  // Starts as the outcome that must not come back, so the check below cannot pass on a value the
  // thread never wrote. It is read only after join().
  ColorOutcome late = ColorOutcome::Applied;
  std::thread caller([&] { late = service->set_ramp("a", ramp_for_kelvin(2000)); });
  // Time for the caller to get past its own look at `exiting` and queue its
  // job; were it slower, it would stop at that look, with the same outcome.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Must come before go_on: a worker let go first could take the queued job while the flag is
  // still false and apply 2000 K.
  exiting = true;
  {
    std::lock_guard lock(mutex);
    go_on = true;
  }
  changed.notify_all();
  caller.join();
  // The hook refers to locals of this test, but the service outlives the test body, so the hook
  // has to go before they do.
  screen->edit([](Screen& s) { s.on_check = nullptr; });

  EXPECT_EQ(late, ColorOutcome::NotApplied);
  EXPECT_EQ(screen->on_screen("a"), warm);
  EXPECT_EQ(service->guarded_ramp("a"), warm);
}

TEST_F(ColorServiceTest, WhileAnotherProcessHoldsTheScreensRampsAreOnlyRecorded) {
  const Ramp warm = ramp_for_kelvin(3000);
  held_elsewhere = true;
  EXPECT_EQ(service->set_ramp("a", warm), ColorOutcome::Deferred);
  EXPECT_EQ(service->guarded_ramp("a"), warm);
  // Empty rather than neutral: nothing has been shown on this display yet.
  EXPECT_EQ(screen->on_screen("a"), std::nullopt);

  // Restoring only forgets.
  service->restore("a");
  EXPECT_TRUE(service->guarded_ids().empty());
  EXPECT_TRUE(service->scan());  // a job round trip: anything sent before has run
  screen->edit([](Screen& s) {
    EXPECT_EQ(s.applies, 0);
    EXPECT_EQ(s.restores, 0);
  });
}

TEST_F(ColorServiceTest, ForgetAndRestoreStopGuarding) {
  LogCapture log;
  const Ramp warm = ramp_for_kelvin(3000);
  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
  ASSERT_EQ(service->set_ramp("b", warm), ColorOutcome::Applied);
  service->forget("a");
  EXPECT_EQ(service->guarded_ids(), (std::vector<DisplayId>{"b"}));
  EXPECT_EQ(screen->on_screen("a"), warm);  // forgetting leaves the screen alone

  service->restore("b");
  EXPECT_TRUE(service->guarded_ids().empty());
  EXPECT_EQ(screen->on_screen("b"), hw_color::neutral_ramp());

  service->restore("nope");
  EXPECT_TRUE(log.contains("[ambrelle_lib::color_service][WARN] could not restore the screen "
                           "colour: `nope` does not accept a gamma ramp"));
}

// A display with HDR on is neither written nor guarded, and restoring it is
// no failure: nothing of ours is on it.
TEST_F(ColorServiceTest, ADisplayWithHdrOnIsNeitherWrittenNorGuardedNorRestored) {
  LogCapture log(log::Level::Debug);
  screen->edit([](Screen& s) { s.hdr = {"a"}; });
  EXPECT_EQ(service->set_ramp("a", ramp_for_kelvin(3000)), ColorOutcome::NotApplied);
  EXPECT_TRUE(service->guarded_ids().empty());
  service->restore("a");
  screen->edit([](Screen& s) {
    EXPECT_EQ(s.applies + s.restores, 0);
    EXPECT_FALSE(s.shown.contains("a"));
  });
  EXPECT_TRUE(
      log.contains("[ambrelle_lib::color_service][DEBUG] a has HDR on; nothing to restore "
                   "there"));
  EXPECT_FALSE(log.contains("could not restore"));
}

TEST_F(ColorServiceTest, AfterTheWorkerHasEndedEveryRequestGivesItsEmptyResult) {
  LogCapture log;
  const Ramp warm = ramp_for_kelvin(3000);
  ASSERT_EQ(service->set_ramp("a", warm), ColorOutcome::Applied);
  // The exception is thrown on the worker's thread by the next scan and ends it, so the order
  // matters: the first scan meets the failure, the requests after it find no worker.
  screen->edit([](Screen& s) { s.throw_on_scan = true; });
  EXPECT_FALSE(service->scan());
  EXPECT_TRUE(log.contains("[ambrelle_lib::color_service][ERROR] the colour worker failed and "
                           "stopped: the driver crashed; screen colour is unavailable"));

  const std::string gone =
      "[ambrelle_lib::color_service][ERROR] the colour worker is gone; screen colour is "
      "unavailable";
  EXPECT_FALSE(service->scan());
  EXPECT_EQ(service->set_ramp("a", ramp_for_kelvin(2000)), ColorOutcome::NotApplied);
  // The 3000 K ramp was guarded before the crash, so the empty result shows that its record has
  // not survived.
  EXPECT_EQ(service->guarded_ramp("a"), std::nullopt);
  service->restore("b");
  EXPECT_EQ(log.matching(gone).size(), 3u);
}

TEST_F(ColorServiceTest, DestroyingTheServiceStopsTheWorker) {
  LogCapture log;
  ASSERT_EQ(service->set_ramp("a", ramp_for_kelvin(3000)), ColorOutcome::Applied);
  // The log is read straight after this, with no waiting, so the destructor must not return before
  // the worker has written its last line. Leaving it to the fixture would be too late, since `log`
  // is gone by then.
  service.reset();
  EXPECT_TRUE(log.contains("[ambrelle_lib::color_service][DEBUG] colour worker stopped"));
}

TEST(ColorBackendSelectionTest, OnlyANonEmptyVariableSelectsTheFakeColour) {
  LogCapture log;
  // The cast gives both list elements the same type; a bare nullptr beside a string literal would
  // not let the loop deduce one.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    auto backend = select_color_backend(value, true);
    // dynamic_cast on a null pointer gives null as well, so this holds whether another backend or
    // none is returned.
    EXPECT_EQ(dynamic_cast<hw_color::FakeColorBackend*>(backend.get()), nullptr);
  }
  EXPECT_FALSE(log.contains("is set —"));
  auto backend = select_color_backend("yes", false);
  EXPECT_NE(dynamic_cast<hw_color::FakeColorBackend*>(backend.get()), nullptr);
  EXPECT_EQ(log.matching("is set —"),
            (std::vector<std::string>{
                "[hw_color][WARN] LUMO_FAKE_DISPLAYS is set — colour temperature is FAKE. No real "
                "screen will change colour. Unset it to drive the graphics card."}));
}

TEST(ColorBackendSelectionTest, TheFakeInternalPanelRefusesColour) {
  LogCapture log;
  std::atomic<bool> held_elsewhere{false};
  std::atomic<bool> exiting{false};
  auto started = ColorService::start(held_elsewhere, exiting,
                                     [] { return select_color_backend("1", true); },
                                     {std::make_shared<ManualClock>(), std::chrono::seconds(1)});
  ASSERT_TRUE(started);
  // The first star unwraps the result, the second the owning pointer. `started` stays the owner
  // and is declared after the flags, so the service ends before they do.
  ColorService& service = **started;
  EXPECT_EQ(service.set_ramp("internal-1", ramp_for_kelvin(3000)), ColorOutcome::NotApplied);
  EXPECT_TRUE(log.contains("[ambrelle_lib::color_service][WARN] could not set the colour on "
                           "internal-1: `internal-1` does not accept a gamma ramp"));
  EXPECT_EQ(service.set_ramp("external-1", ramp_for_kelvin(3000)), ColorOutcome::Applied);
  auto displays = service.scan();
  ASSERT_TRUE(displays);
  // Both fake displays are listed, so refusing colour does not take the internal panel out of the
  // scan.
  EXPECT_EQ(displays->size(), 2u);
}

}  // namespace
}  // namespace ambrelle
