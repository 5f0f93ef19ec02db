/*
 * Drives the display service through a real worker thread, mostly over a scripted backend that
 * records each call, fails on chosen input and can block inside a write. The fixture shares one
 * Script between the test and the backend, so the record stays readable after the backend is gone.
 * Tests set the script up before the request it should affect, then compare the answers, the
 * recorded calls and the captured log lines. Those that need overlapping requests run callers on
 * their own threads and wait until the service counts them as waiting.
 */
#include "display_service/display_service.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hw_display/fake_display_backend.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using hw_display::ControlKind;
using hw_display::DisplayError;
using testing::LogCapture;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds the worker inside a write until it is opened.
class Gate {
 public:
  // Called on the worker. It announces its arrival first and then blocks; waiting releases the
  // mutex, so the test can still get in to see entered_ and to open the gate.
  void pass() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Once this returns, the worker is known to be inside the write, or to have been there already,
  // so requests made afterwards find it busy.
  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  // Neither flag is ever set back, so one gate holds up writes once: after this call, later ones
  // pass straight through.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;  // guarded by mutex_
  bool open_ = false;     // guarded by mutex_
};

// What the scripted backend saw. Written on the worker; the test reads it
// after a request has come back, which orders the two.
struct Script {
  // Makes scan return an error, whereas scan_throws makes an exception leave the backend.
  bool scan_fails = false;
  bool scan_throws = false;
  // In the order the worker made them. A request that the service answers by itself leaves no
  // entry here.
  std::vector<std::string> calls;
  // Keyed by the full text of the call, so repeating the same write with the same value overwrites
  // the earlier time.
  std::map<std::string, Clock::time_point> started;  // by call
  bool dropped = false;
  Gate* gate = nullptr;  // writes to "b" wait at it
  // A display without an entry needs no spacing.
  std::map<DisplayId, std::chrono::milliseconds> spacing;
};

class ScriptedBackend final : public DisplayBackend {
 public:
  explicit ScriptedBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  // The flag lives in the shared Script, not in the backend, so the test can read it after the
  // backend has been destroyed.
  ~ScriptedBackend() override { script_->dropped = true; }

  hw_display::Result<std::vector<DisplayInfo>> scan() override {
    script_->calls.push_back("scan");
    if (script_->scan_throws) throw std::runtime_error("the driver crashed");
    if (script_->scan_fails) {
      return fail(DisplayError::failed("WMI", "connection unavailable"));
    }
    return std::vector<DisplayInfo>{{"a", "A", {Metric::Brightness}, ControlKind::Ddc, {}}};
  }
  std::vector<DisplayId> attached_ids() override {
    script_->calls.push_back("attached");
    return {"a", "b"};
  }
  // Display "b" fails on every read. The others give 10 for brightness and 11 for contrast,
  // whatever was written before, so a test can tell the metrics apart but can't read back a write.
  hw_display::Result<std::uint8_t> read_level(const DisplayId& id, Metric metric) override {
    script_->calls.push_back("read " + id + " " + std::string(hw_display::metric_name(metric)));
    if (id == "b") {
      return fail(DisplayError::failed("GetMonitorBrightness", "monitor stopped responding"));
    }
    return static_cast<std::uint8_t>(metric == Metric::Brightness ? 10 : 11);
  }
  hw_display::Result<void> write_level(const DisplayId& id, Metric metric,
                                       std::uint8_t percent) override {
    const std::string call = "write " + id + " " + std::string(hw_display::metric_name(metric)) +
                             " " + std::to_string(percent);
    // Recorded before the gate and before the refusal, so a write that is blocked or fails still
    // shows up as sent.
    script_->calls.push_back(call);
    script_->started[call] = Clock::now();
    if (id == "b" && script_->gate != nullptr) script_->gate->pass();
    // 13 is the value that any display refuses; tests use it to get a failed write.
    if (percent == 13) return fail(DisplayError::failed("SetMonitorBrightness", "no answer"));
    return {};
  }
  std::chrono::milliseconds write_spacing(const DisplayId& id) override {
    auto it = script_->spacing.find(id);
    return it == script_->spacing.end() ? 0ms : it->second;
  }

 private:
  std::shared_ptr<Script> script_;
};

class DisplayServiceTest : public ::testing::Test {
 protected:
  // The factory captures its own copy of the shared pointer, so the backend keeps the Script that
  // was current here even if the test later puts a new one in the fixture.
  std::unique_ptr<DisplayService> start_scripted() {
    auto started = DisplayService::start(
        held_elsewhere, [s = script] { return std::make_unique<ScriptedBackend>(s); });
    EXPECT_TRUE(started);
    return std::move(*started);
  }

  // Until `count` callers wait for writes that have not started.
  static void wait_for_writers(DisplayService& service, std::size_t count) {
    // The limit turns a caller that never arrives into a failed check instead of a test that
    // hangs.
    const auto give_up = Clock::now() + 10s;
    while (service.waiting_writers() < count && Clock::now() < give_up) {
      std::this_thread::sleep_for(1ms);
    }
    // The match is exact: more waiting callers than expected is a failure too.
    ASSERT_EQ(service.waiting_writers(), count);
  }

  // Tests flip this after the service has started and expect the next write to notice. As a
  // fixture member it outlives the services, which are locals of the test bodies.
  std::atomic<bool> held_elsewhere{false};
  std::shared_ptr<Script> script = std::make_shared<Script>();
};

TEST_F(DisplayServiceTest, OnlyANonEmptyVariableSelectsTheFakeDisplays) {
  LogCapture log;
  // The cast gives both elements the type const char*; a bare nullptr beside "" would leave the
  // list without a single type to deduce.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    auto backend = select_display_backend(value);
    EXPECT_EQ(dynamic_cast<hw_display::FakeDisplayBackend*>(backend.get()), nullptr);
  }
  EXPECT_FALSE(log.contains("is set —"));

  auto backend = select_display_backend("1");
  EXPECT_NE(dynamic_cast<hw_display::FakeDisplayBackend*>(backend.get()), nullptr);
  // Comparing the whole list of matches also proves that the warning is logged just once.
  EXPECT_EQ(log.matching("is set —"),
            (std::vector<std::string>{
                "[hw_display][WARN] LUMO_FAKE_DISPLAYS is set — using two FAKE displays. No real "
                "monitor will change brightness. Unset it to control hardware."}));
}

TEST_F(DisplayServiceTest, DrivesTheFakeDisplaysThroughTheWorker) {
  LogCapture log;
  auto started = DisplayService::start(held_elsewhere, [] { return select_display_backend("1"); });
  ASSERT_TRUE(started);
  DisplayService& service = **started;

  auto displays = service.scan();
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 2u);
  EXPECT_EQ(service.attached_ids(), (std::vector<DisplayId>{"external-1", "internal-1"}));
  // One reading for each metric a display lists: two for the external one, one for the internal
  // one, which has no contrast.
  EXPECT_EQ(service.read_levels(*displays),
            (std::vector<LevelReading>{{"external-1", Metric::Brightness, 50},
                                       {"external-1", Metric::Contrast, 50},
                                       {"internal-1", Metric::Brightness, 50}}));

  // A value above the range is not refused but limited: 120 is accepted and reads back as 100.
  EXPECT_TRUE(service.write_level("external-1", Metric::Brightness, 120));
  EXPECT_EQ(service.read_levels({(*displays)[0]})[0].percent, 100);

  // Asking for a metric the display lacks gives false and a warning that names the display.
  EXPECT_FALSE(service.write_level("internal-1", Metric::Contrast, 30));
  EXPECT_TRUE(log.contains("[ambrelle_lib::display_service][WARN] could not set contrast: "
                           "`internal-1` does not expose contrast control"));
}

TEST_F(DisplayServiceTest, ReadLevelsReadsEveryMetricInDisplayOrder) {
  LogCapture log;
  auto service = start_scripted();
  const std::vector<DisplayInfo> displays = {
      {"a", "A", {Metric::Brightness, Metric::Contrast}, ControlKind::Ddc, {}},
      {"b", "B", {Metric::Brightness}, ControlKind::Ddc, {}},
      {"c", "C", {}, ControlKind::Unsupported, {}},
  };
  // A failed read keeps its place in the result, with no value, while "c", which lists no metrics,
  // adds neither a reading nor a call.
  EXPECT_EQ(service->read_levels(displays),
            (std::vector<LevelReading>{{"a", Metric::Brightness, 10},
                                       {"a", Metric::Contrast, 11},
                                       {"b", Metric::Brightness, std::nullopt}}));
  EXPECT_EQ(script->calls,
            (std::vector<std::string>{"read a brightness", "read a contrast", "read b brightness"}));
  EXPECT_EQ(log.matching("could not read"),
            (std::vector<std::string>{"[ambrelle_lib::display_service][DEBUG] could not read "
                                      "brightness: GetMonitorBrightness failed: monitor stopped "
                                      "responding"}));
}

TEST_F(DisplayServiceTest, WritesSendNothingWhileAnotherProcessHoldsTheScreens) {
  auto service = start_scripted();
  held_elsewhere = true;
  // The refusal comes before the backend is reached, which is why the calls below show the scan
  // but no write.
  EXPECT_FALSE(service->write_level("a", Metric::Brightness, 40));
  // Reading is not affected by the claim.
  EXPECT_TRUE(service->scan());
  EXPECT_EQ(script->calls, (std::vector<std::string>{"scan"}));

  held_elsewhere = false;
  // The claim is looked at again for each write, so giving it up is enough; the service needs no
  // restart.
  EXPECT_TRUE(service->write_level("a", Metric::Brightness, 40));
  EXPECT_EQ(script->calls, (std::vector<std::string>{"scan", "write a brightness 40"}));
}

TEST_F(DisplayServiceTest, AFailedScanIsLoggedAndGivesNothing) {
  LogCapture log;
  auto service = start_scripted();
  script->scan_fails = true;  // the worker is idle, waiting for a job
  EXPECT_FALSE(service->scan());
  EXPECT_TRUE(log.contains("[ambrelle_lib::display_service][ERROR] could not enumerate displays: "
                           "WMI failed: connection unavailable"));
}

TEST_F(DisplayServiceTest, AfterTheWorkerHasEndedEveryRequestGivesItsEmptyResult) {
  LogCapture log;
  auto service = start_scripted();
  script->scan_throws = true;
  // The job that ends the worker gets no answer, which is not logged as the
  // worker being gone; the worker says why it stopped.
  EXPECT_FALSE(service->scan());
  // This line and the dropped backend are checked right after the scan returns, so the worker must
  // have done both before its caller is released.
  EXPECT_TRUE(log.contains("[ambrelle_lib::display_service][ERROR] the display worker failed and "
                           "stopped: the driver crashed; brightness control is unavailable"));
  EXPECT_TRUE(script->dropped);
  const std::string gone =
      "[ambrelle_lib::display_service][ERROR] the display worker is gone; brightness control is "
      "unavailable";
  EXPECT_FALSE(log.contains(gone));

  EXPECT_FALSE(service->scan());
  EXPECT_FALSE(service->attached_ids());
  EXPECT_FALSE(service->write_level("a", Metric::Brightness, 10));
  const std::vector<DisplayInfo> displays = {
      {"a", "A", {Metric::Brightness, Metric::Contrast}, ControlKind::Ddc, {}}};
  // The shape of the result stays the same without a worker: one entry per metric, each without a
  // value.
  EXPECT_EQ(service->read_levels(displays),
            (std::vector<LevelReading>{{"a", Metric::Brightness, std::nullopt},
                                       {"a", Metric::Contrast, std::nullopt}}));
  // One line per request, not per metric: scan, attached_ids, write_level and a single read_levels
  // that covers two metrics.
  EXPECT_EQ(log.matching(gone).size(), 4u);
  EXPECT_EQ(script->calls, (std::vector<std::string>{"scan"}));
}

TEST_F(DisplayServiceTest, DestroyingTheServiceFinishesThePostedJobsThenDropsTheBackend) {
  LogCapture log;
  auto service = start_scripted();
  EXPECT_TRUE(service->write_level("a", Metric::Contrast, 5));
  // Destruction has to wait for the worker to end, because the next lines check its last effects
  // without any waiting of their own.
  service.reset();
  EXPECT_TRUE(script->dropped);
  EXPECT_TRUE(log.contains("[ambrelle_lib::display_service][DEBUG] display worker stopped"));
}

TEST_F(DisplayServiceTest, ANewerWriteReplacesOneNotYetSentAndItsCallerGetsTheNewerAnswer) {
  // The newest value is the one sent, whether the monitor takes it (30) or
  // not (13); every caller whose value it replaced, or that yielded to it,
  // hears how it went.
  for (const std::uint8_t newest : {std::uint8_t{30}, std::uint8_t{13}}) {
    // A fresh record for each round, or the second round would also see the calls of the first.
    script = std::make_shared<Script>();
    // Declared before the service so that it is destroyed after it; the worker uses the gate
    // through a plain pointer.
    Gate gate;
    script->gate = &gate;
    auto service = start_scripted();
    LogCapture log;

    std::vector<std::thread> callers;
    std::map<std::string, bool> answers;
    std::mutex answers_mutex;
    std::size_t waiting = 0;
    // Starts a caller on its own thread, since write_level blocks until there is an answer, and
    // returns only when the service counts that caller as waiting. This fixes the order in which
    // requests arrive. Replaced callers go on being counted, so the number rises by one each time,
    // from 1 to 6.
    auto write = [&](const char* name, DisplayId id, Metric metric, std::uint8_t percent,
                     WhenWaiting when_waiting = WhenWaiting::Replace) {
      // The arguments are captured by value because they end with this call of the helper, while
      // the thread lives on until the join.
      callers.emplace_back([&, name, id, metric, percent, when_waiting] {
        const bool answer = service->write_level(id, metric, percent, when_waiting);
        // Locked only once the answer is there. Held across write_level, it would keep the next
        // caller from asking, and the expected count would never be reached.
        std::lock_guard lock(answers_mutex);
        answers[name] = answer;
      });
      wait_for_writers(*service, ++waiting);
    };
    // The worker is busy with a write to b; behind it, a's brightness is
    // asked for three times, its contrast once, and b again.
    callers.emplace_back([&] { EXPECT_TRUE(service->write_level("b", Metric::Brightness, 1)); });
    // The first write must have started before anything else is asked for; still in the queue, it
    // would count as a waiting writer and could be replaced by the later write to b.
    gate.wait_entered();
    write("first", "a", Metric::Brightness, 20);
    write("second", "a", Metric::Brightness, 25);
    write("newest", "a", Metric::Brightness, newest);
    // A schedule step yields to the value waiting, and hears how it went.
    write("schedule step", "a", Metric::Brightness, 99, WhenWaiting::Yield);
    write("contrast", "a", Metric::Contrast, 40);
    // b's first write has started: this one waits for a write of its own.
    write("b again", "b", Metric::Brightness, 2);
    gate.open();
    // After the joins no thread touches the answers any more, so they are read below without the
    // mutex.
    for (std::thread& caller : callers) caller.join();

    const bool taken = newest != 13;
    EXPECT_EQ(answers, (std::map<std::string, bool>{{"first", taken},
                                                    {"second", taken},
                                                    {"newest", taken},
                                                    {"schedule step", taken},
                                                    {"contrast", true},
                                                    {"b again", true}}));
    // Seven callers lead to four writes: 20, 25 and 99 are never sent, and the newest brightness
    // goes out ahead of the contrast that was asked for after it.
    EXPECT_EQ(script->calls,
              (std::vector<std::string>{"write b brightness 1",
                                        "write a brightness " + std::to_string(newest),
                                        "write a contrast 40", "write b brightness 2"}));
    // Each caller of the failed write says so.
    EXPECT_EQ(log.matching("could not set brightness").size(), taken ? 0u : 4u);
  }
}

TEST_F(DisplayServiceTest, AWriteWaitsForItsMonitorsSpacingWithoutHoldingUpTheOthers) {
  script->spacing["a"] = 500ms;
  auto service = start_scripted();
  ASSERT_TRUE(service->write_level("a", Metric::Brightness, 1));
  std::thread again([&] { EXPECT_TRUE(service->write_level("a", Metric::Brightness, 2)); });
  // Makes sure the second write to a is queued before b is written, so that b really does overtake
  // it.
  wait_for_writers(*service, 1);
  // b needs no spacing and goes while a rests; a read of a waits for a's write.
  EXPECT_TRUE(service->write_level("b", Metric::Brightness, 5));
  const std::vector<DisplayInfo> a = {{"a", "A", {Metric::Brightness}, ControlKind::Ddc, {}}};
  // The backend gives 10 for any brightness, so this value says nothing about the write; the
  // recorded order below shows that the read came after it.
  EXPECT_EQ(service->read_levels(a)[0].percent, 10);
  again.join();

  EXPECT_EQ(script->calls, (std::vector<std::string>{"write a brightness 1", "write b brightness 5",
                                                     "write a brightness 2", "read a brightness"}));
  // Measured from the start of one write to the start of the next.
  EXPECT_GE(script->started["write a brightness 2"] - script->started["write a brightness 1"],
            500ms);
}

}  // namespace
}  // namespace ambrelle
