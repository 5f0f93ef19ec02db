/*
 * Checks how DisplayService passes requests to a worker thread that owns the display backend, and
 * what callers get when something fails. The factory given to start() builds the backend; a
 * request posts a job and waits for its answer. The scripted backend notes its calls in a Script
 * shared with the test, so a test can see what reached the backend and what was stopped before it.
 * The fake displays cover the same path with levels that are really kept.
 */
#include "display_service/display_service.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hw_display/fake_display_backend.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using hw_display::ControlKind;
using hw_display::DisplayError;
using testing::LogCapture;

// What the scripted backend saw. Written on the worker; the test reads it
// after a request has come back, which orders the two.
struct Script {
  // The test sets these two between requests, while the worker is idle. A throw is checked first,
  // so it wins when both are set.
  bool scan_fails = false;
  bool scan_throws = false;
  std::vector<std::string> calls;
  // Set by the backend's destructor, so it tells when the worker has let go of the backend.
  bool dropped = false;
};

// Holds the Script through a shared pointer because the worker destroys the backend while the test
// still has to read the record.
class ScriptedBackend final : public DisplayBackend {
 public:
  explicit ScriptedBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  ~ScriptedBackend() override { script_->dropped = true; }

  hw_display::Result<std::vector<DisplayInfo>> scan() override {
    // Noted before any failure, so a scan that throws still counts as a call that arrived.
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
  // Display "b" fails on each read. Otherwise brightness gives 10 and contrast 11, so swapped
  // metrics would show in the result.
  hw_display::Result<std::uint8_t> read_level(const DisplayId& id, Metric metric) override {
    script_->calls.push_back("read " + id + " " + std::string(hw_display::metric_name(metric)));
    if (id == "b") {
      return fail(DisplayError::failed("GetMonitorBrightness", "monitor stopped responding"));
    }
    return static_cast<std::uint8_t>(metric == Metric::Brightness ? 10 : 11);
  }
  hw_display::Result<void> write_level(const DisplayId& id, Metric metric,
                                       std::uint8_t percent) override {
    script_->calls.push_back("write " + id + " " + std::string(hw_display::metric_name(metric)) +
                             " " + std::to_string(percent));
    return {};
  }

 private:
  std::shared_ptr<Script> script_;
};

class DisplayServiceTest : public ::testing::Test {
 protected:
  // The service watches the flag itself and not a copy, since tests flip it after the start. The
  // flag belongs to the fixture and so outlives a service held in a test body.
  std::unique_ptr<DisplayService> start_scripted() {
    auto started = DisplayService::start(
        held_elsewhere, [s = script] { return std::make_unique<ScriptedBackend>(s); });
    EXPECT_TRUE(started);
    return std::move(*started);
  }

  std::atomic<bool> held_elsewhere{false};
  std::shared_ptr<Script> script = std::make_shared<Script>();
};

TEST_F(DisplayServiceTest, OnlyANonEmptyVariableSelectsTheFakeDisplays) {
  LogCapture log;
  // A variable that is missing and one that is set but empty must both leave the fake displays
  // off, without the warning.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    auto backend = select_display_backend(value);
    EXPECT_EQ(dynamic_cast<hw_display::FakeDisplayBackend*>(backend.get()), nullptr);
  }
  EXPECT_FALSE(log.contains("is set —"));

  auto backend = select_display_backend("1");
  EXPECT_NE(dynamic_cast<hw_display::FakeDisplayBackend*>(backend.get()), nullptr);
  // Comparing the whole list also checks the count: the warning comes once for the one call that
  // chose the fakes.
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
  // Three readings for two displays, because internal-1 has no contrast.
  EXPECT_EQ(service.read_levels(*displays),
            (std::vector<LevelReading>{{"external-1", Metric::Brightness, 50},
                                       {"external-1", Metric::Contrast, 50},
                                       {"internal-1", Metric::Brightness, 50}}));

  // 120 is accepted and not refused, but the level is capped: the next read gives 100.
  EXPECT_TRUE(service.write_level("external-1", Metric::Brightness, 120));
  EXPECT_EQ(service.read_levels({(*displays)[0]})[0].percent, 100);

  // Writing a metric the display lacks reports failure to the caller and logs the reason as a
  // warning.
  EXPECT_FALSE(service.write_level("internal-1", Metric::Contrast, 30));
  EXPECT_TRUE(log.contains("[ambrelle_lib::display_service][WARN] could not set contrast: "
                           "`internal-1` does not expose contrast control"));
}

TEST_F(DisplayServiceTest, ReadLevelsReadsEveryMetricInDisplayOrder) {
  LogCapture log;
  auto service = start_scripted();
  // One display for each outcome: "a" reads both metrics, "b" fails, and "c" has no metrics at
  // all.
  const std::vector<DisplayInfo> displays = {
      {"a", "A", {Metric::Brightness, Metric::Contrast}, ControlKind::Ddc, {}},
      {"b", "B", {Metric::Brightness}, ControlKind::Ddc, {}},
      {"c", "C", {}, ControlKind::Unsupported, {}},
  };
  // A failed read keeps its place with no value, so the caller can tell it from a metric that was
  // not asked for. "c" adds no entry and, as the calls below show, costs no call to the backend.
  EXPECT_EQ(service->read_levels(displays),
            (std::vector<LevelReading>{{"a", Metric::Brightness, 10},
                                       {"a", Metric::Contrast, 11},
                                       {"b", Metric::Brightness, std::nullopt}}));
  EXPECT_EQ(script->calls,
            (std::vector<std::string>{"read a brightness", "read a contrast", "read b brightness"}));
  // A failed read is logged at debug level only, unlike a failed scan, which is an error.
  EXPECT_EQ(log.matching("could not read"),
            (std::vector<std::string>{"[ambrelle_lib::display_service][DEBUG] could not read "
                                      "brightness: GetMonitorBrightness failed: monitor stopped "
                                      "responding"}));
}

TEST_F(DisplayServiceTest, WritesSendNothingWhileAnotherProcessHoldsTheScreens) {
  auto service = start_scripted();
  held_elsewhere = true;
  // The refusal comes before the backend is reached: the calls checked below hold the scan but no
  // write.
  EXPECT_FALSE(service->write_level("a", Metric::Brightness, 40));
  // Reading is not affected by the claim.
  EXPECT_TRUE(service->scan());
  EXPECT_EQ(script->calls, (std::vector<std::string>{"scan"}));

  // The flag is looked at for each write, so the same service can write again as soon as the claim
  // ends.
  held_elsewhere = false;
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
  // The exception leaves scan() on the worker thread and ends the worker for good; the service
  // does not start another.
  script->scan_throws = true;
  // The job that ends the worker gets no answer, which is not logged as the
  // worker being gone; the worker says why it stopped.
  EXPECT_FALSE(service->scan());
  EXPECT_TRUE(log.contains("[ambrelle_lib::display_service][ERROR] the display worker failed and "
                           "stopped: the driver crashed; brightness control is unavailable"));
  // Checked right after the request returns, so the backend must be gone before the waiting caller
  // is let go.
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
  // With no worker left, the list keeps its shape: one entry for each metric asked for, each
  // without a value.
  EXPECT_EQ(service->read_levels(displays),
            (std::vector<LevelReading>{{"a", Metric::Brightness, std::nullopt},
                                       {"a", Metric::Contrast, std::nullopt}}));
  // Four requests came after the worker ended: scan, attached_ids, write_level and read_levels.
  // read_levels logs once although it covers two metrics.
  EXPECT_EQ(log.matching(gone).size(), 4u);
  EXPECT_EQ(script->calls, (std::vector<std::string>{"scan"}));
}

TEST_F(DisplayServiceTest, DestroyingTheServiceFinishesThePostedJobsThenDropsTheBackend) {
  LogCapture log;
  auto service = start_scripted();
  EXPECT_TRUE(service->write_level("a", Metric::Contrast, 5));
  // The destructor has to wait for the worker to end; otherwise the two checks below would race
  // with the backend's destruction and the last log line.
  service.reset();
  EXPECT_TRUE(script->dropped);
  EXPECT_TRUE(log.contains("[ambrelle_lib::display_service][DEBUG] display worker stopped"));
}

}  // namespace
}  // namespace ambrelle
