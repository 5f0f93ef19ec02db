/*
 * Runs a CachedDisplayBackend over scripted hardware and checks what it lists, logs, keeps open
 * and passes on. The fixture fills a ScriptedPlatform with five monitors and moves it into the
 * backend while keeping a raw pointer, so that a test can change the hardware between two scans.
 * Platform and controls write into one shared Record, which lets a test tell an answer from the
 * cache from one that touched the hardware. A scan fills the cache that reads and writes then use,
 * so its place in a test matters.
 */
#include "hw_display/cached_display_backend.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.hpp"

namespace hw_display {
namespace {

using ambrelle::testing::LogCapture;

// What the scripted hardware saw, shared with the controls it hands out.
struct Record {
  int enumerations = 0;
  std::vector<std::string> probed;  // device names, in order
  int opened = 0;
  int released = 0;
  std::vector<std::string> calls;
};

class ScriptedControl final : public DisplayControl {
 public:
  ScriptedControl(std::shared_ptr<Record> record, std::string name)
      : record_(std::move(record)), name_(std::move(name)) {
    ++record_->opened;
  }
  ~ScriptedControl() override { ++record_->released; }

  Result<std::uint8_t> read_level(Metric metric) override {
    record_->calls.push_back("read " + name_ + " " + std::string(metric_name(metric)));
    return std::uint8_t{42};
  }
  Result<void> write_level(Metric metric, std::uint8_t percent) override {
    // Logged before the outcome is decided, so a refused write counts as a call too.
    record_->calls.push_back("write " + name_ + " " + std::string(metric_name(metric)) + " " +
                             std::to_string(percent));
    if (percent == 13) return ambrelle::fail(DisplayError::failed("SetMonitorBrightness", "no"));
    return {};
  }

 private:
  std::shared_ptr<Record> record_;
  std::string name_;
};

// A desktop whose monitors, WMI rows and DDC/CI answers the test sets.
class ScriptedPlatform final : public DisplayPlatform {
 public:
  explicit ScriptedPlatform(std::shared_ptr<Record> record) : record_(std::move(record)) {}

  std::vector<MonitorEntry> monitors;
  FriendlyNames names;
  std::vector<PanelEntry> panels;
  std::map<std::string, std::vector<Metric>> ddc;  // by device name: monitors that answer

  std::vector<MonitorEntry> enumerate_monitors() override {
    ++record_->enumerations;
    return monitors;
  }
  FriendlyNames friendly_names() override { return names; }
  std::vector<PanelEntry> list_panels() override { return panels; }
  std::unique_ptr<DisplayControl> open_panel(const PanelEntry& panel) override {
    return std::make_unique<ScriptedControl>(record_, "panel " + panel.path);
  }
  // Answers from the ddc map as it stands at the call, so an entry erased between scans turns a
  // monitor silent. The control is new for each answer and the metrics are copied, which leaves
  // the script intact for the next scan.
  std::optional<ProbedControl> probe_ddc(const MonitorEntry& monitor) override {
    // Noted before the lookup, so a monitor that gives no answer is listed as well.
    record_->probed.push_back(monitor.device_name);
    auto it = ddc.find(monitor.device_name);
    if (it == ddc.end()) return std::nullopt;
    return ProbedControl{std::make_unique<ScriptedControl>(record_, "ddc " + monitor.device_name),
                         it->second};
  }

 private:
  std::shared_ptr<Record> record_;
};

// Ids as the backend reports them: backslashes for the # of the device path, letters in upper
// case, no prefix and no GUID. The paths below have lower-case letters in them, so 5&1a&0&UID1 has
// to become 5&1A&0&UID1 to match.
constexpr const char* kDell = R"(DISPLAY\DEL40F5\5&1A&0&UID1)";
constexpr const char* kPanel = R"(DISPLAY\BOE0A1B\4&2B&0&UID2)";
constexpr const char* kOld = R"(DISPLAY\AAA0001\4&3C&0&UID3)";

std::vector<std::optional<std::int64_t>> codes(std::string_view text) {
  return {text.begin(), text.end()};
}

class CachedDisplayBackendTest : public ::testing::Test {
 protected:
  CachedDisplayBackendTest() {
    auto owned = std::make_unique<ScriptedPlatform>(record);
    // Taken before the move below. It dangles once the backend is gone, so a test that resets the
    // backend must not use platform afterwards.
    platform = owned.get();
    // One monitor per case: DISPLAY1 answers DDC/CI, DISPLAY2 has no path, DISPLAY3 has a path
    // holding just the GUID and so no key, DISPLAY4 is the built-in panel, DISPLAY5 is identified
    // but answers nothing.
    platform->monitors = {
        {R"(\\.\DISPLAY1)", R"(\\?\DISPLAY#DEL40F5#5&1a&0&UID1#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7})",
         "Generic PnP Monitor", nullptr},
        {R"(\\.\DISPLAY2)", "", "", nullptr},
        {R"(\\.\DISPLAY3)", "#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}", "Ghost", nullptr},
        {R"(\\.\DISPLAY4)", R"(\\?\DISPLAY#BOE0A1B#4&2b&0&UID2#{e6f07b5f})", "Built-in screen",
         nullptr},
        {R"(\\.\DISPLAY5)", R"(\\?\DISPLAY#AAA0001#4&3c&0&UID3#{e6f07b5f})", "", nullptr},
    };
    platform->names.add(R"(DISPLAY\DEL40F5\5&1a&0&UID1_0)", codes("DELL U2720Q"));
    // A blank name has to count as none: DISPLAY5 has an empty description as well, which leaves
    // its device name to show.
    platform->names.add(R"(DISPLAY\AAA0001\4&3c&0&UID3_0)", codes("   "));
    platform->panels = {{kPanel, "WmiMonitorBrightnessMethods.InstanceName=\"x\""}};
    platform->ddc[R"(\\.\DISPLAY1)"] = {Metric::Brightness, Metric::Contrast};
    // The panel would answer DDC/CI too, but must never be asked.
    platform->ddc[R"(\\.\DISPLAY4)"] = {Metric::Brightness};
    backend = std::make_unique<CachedDisplayBackend>(std::move(owned));
  }

  std::shared_ptr<Record> record = std::make_shared<Record>();
  ScriptedPlatform* platform = nullptr;  // owned by the backend
  std::unique_ptr<CachedDisplayBackend> backend;
};

TEST_F(CachedDisplayBackendTest, ScanChoosesControlAndNameForEachIdentifiedMonitor) {
  LogCapture log;
  auto displays = backend->scan();
  ASSERT_TRUE(displays);

  // In enumeration order, without DISPLAY2 and DISPLAY3. The friendly name wins over Generic PnP
  // Monitor, the description serves when there is no friendly name, and the device name comes
  // last.
  const std::vector<DisplayInfo> expected = {
      {kDell, "DELL U2720Q", {Metric::Brightness, Metric::Contrast}, ControlKind::Ddc, {}},
      {kPanel, "Built-in screen", {Metric::Brightness}, ControlKind::InternalPanel, {}},
      {kOld, R"(\\.\DISPLAY5)", {}, ControlKind::Unsupported, {}},
  };
  EXPECT_EQ(*displays, expected);
  // DISPLAY4 is absent because the panel match settles its control; the two unidentified monitors
  // are dropped without a probe.
  EXPECT_EQ(record->probed, (std::vector<std::string>{R"(\\.\DISPLAY1)", R"(\\.\DISPLAY5)"}));

  EXPECT_TRUE(log.contains(
      R"([hw_display::platform_windows][DEBUG] \\.\DISPLAY2 has no monitor identified behind it; leaving it out)"));
  EXPECT_TRUE(log.contains(R"(\\.\DISPLAY3 has no monitor identified behind it)"));
  EXPECT_EQ(log.matching("[hw_display::scan_log][INFO]"),
            (std::vector<std::string>{
                R"([hw_display::scan_log][INFO] display DISPLAY\DEL40F5\5&1A&0&UID1: DELL U2720Q via Ddc, metrics [Brightness, Contrast])",
                R"([hw_display::scan_log][INFO] display DISPLAY\BOE0A1B\4&2B&0&UID2: Built-in screen via InternalPanel, metrics [Brightness])",
                R"([hw_display::scan_log][INFO] display DISPLAY\AAA0001\4&3C&0&UID3: \\.\DISPLAY5 via Unsupported, metrics [])",
            }));
}

TEST_F(CachedDisplayBackendTest, ScanLogRepeatsOnlyWhatChangedAtInfo) {
  LogCapture log;
  ASSERT_TRUE(backend->scan());
  log.clear();
  ASSERT_TRUE(backend->scan());
  EXPECT_TRUE(log.matching("[hw_display::scan_log][INFO]").empty());
  EXPECT_EQ(log.matching("[hw_display::scan_log][DEBUG]").size(), 3u);

  log.clear();
  platform->ddc.erase(R"(\\.\DISPLAY1)");  // the Dell stops answering
  ASSERT_TRUE(backend->scan());
  EXPECT_EQ(log.matching("[hw_display::scan_log][INFO]"),
            (std::vector<std::string>{
                R"([hw_display::scan_log][INFO] display DISPLAY\DEL40F5\5&1A&0&UID1: DELL U2720Q via Unsupported, metrics [])"}));

  log.clear();
  platform->monitors.clear();
  // An empty desktop is a valid result and not an error, and displays that vanish get no INFO
  // line.
  auto none = backend->scan();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(log.matching("[INFO]").empty());
}

// Two controls per scan: the Dell's over DDC/CI and the panel's; DISPLAY5 yields none. After the
// second scan 4 opened less 2 released leaves 2 held, and destroying the backend releases those.
TEST_F(CachedDisplayBackendTest, EachScanReleasesTheHandlesOfThePrevious) {
  ASSERT_TRUE(backend->scan());
  EXPECT_EQ(record->opened, 2);
  EXPECT_EQ(record->released, 0);
  ASSERT_TRUE(backend->scan());
  EXPECT_EQ(record->opened, 4);
  EXPECT_EQ(record->released, 2);
  backend.reset();
  EXPECT_EQ(record->released, 4);
}

TEST_F(CachedDisplayBackendTest, LevelsGoToTheCachedControl) {
  ASSERT_TRUE(backend->scan());
  auto level = backend->read_level(kDell, Metric::Contrast);
  ASSERT_TRUE(level);
  EXPECT_EQ(*level, 42);
  EXPECT_TRUE(backend->write_level(kPanel, Metric::Brightness, 70));
  EXPECT_EQ(backend->write_level(kDell, Metric::Brightness, 13).error(),
            DisplayError::failed("SetMonitorBrightness", "no"));
  EXPECT_EQ(record->calls,
            (std::vector<std::string>{"read ddc \\\\.\\DISPLAY1 contrast",
                                      "write panel " + platform->panels[0].path + " brightness 70",
                                      "write ddc \\\\.\\DISPLAY1 brightness 13"}));
}

TEST_F(CachedDisplayBackendTest, AMonitorThatKeepsFailingWritesRestsUntilTheNextScan) {
  ASSERT_TRUE(backend->scan());
  LogCapture log;
  // 13 is refused. A write that goes through starts the count again.
  for (int percent : {13, 13, 50, 13, 13}) {
    EXPECT_EQ(static_cast<bool>(backend->write_level(kDell, Metric::Brightness,
                                                     static_cast<std::uint8_t>(percent))),
              percent != 13);
  }
  EXPECT_EQ(record->calls.size(), 5u);
  EXPECT_FALSE(log.contains("in a row"));

  // The third failure in a row: both of its metrics rest, without a call.
  EXPECT_FALSE(backend->write_level(kDell, Metric::Contrast, 13));
  EXPECT_EQ(backend->write_level(kDell, Metric::Brightness, 60).error(),
            DisplayError::resting(kDell));
  EXPECT_EQ(backend->write_level(kDell, Metric::Contrast, 60).error(),
            DisplayError::resting(kDell));
  EXPECT_EQ(record->calls.size(), 6u);
  EXPECT_EQ(log.matching("in a row"),
            (std::vector<std::string>{"[hw_display::platform_windows][WARN] " + std::string(kDell) +
                                      " failed 3 writes in a row; leaving it alone until the next "
                                      "rescan"}));
  // Reads still go, and a panel's failures are WMI's, not a tired bus.
  EXPECT_TRUE(backend->read_level(kDell, Metric::Brightness));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(backend->write_level(kPanel, Metric::Brightness, 13));
  // The 6 calls so far, one read and four panel writes. All four reached the control, though the
  // Dell was left alone after its third failure.
  EXPECT_EQ(record->calls.size(), 11u);

  ASSERT_TRUE(backend->scan());
  EXPECT_TRUE(backend->write_level(kDell, Metric::Brightness, 60));
  EXPECT_EQ(record->calls.back(), "write ddc \\\\.\\DISPLAY1 brightness 60");
}

TEST_F(CachedDisplayBackendTest, MetricsTheDisplayLacksAreNotExposed) {
  ASSERT_TRUE(backend->scan());
  // Baseline: a display that is cached without the metric is answered from the cache, so the count
  // must not move.
  const int enumerations = record->enumerations;
  EXPECT_EQ(backend->read_level(kPanel, Metric::Contrast).error(),
            DisplayError::not_exposed(kPanel, Metric::Contrast));
  EXPECT_EQ(backend->write_level(kOld, Metric::Brightness, 50).error(),
            DisplayError::not_exposed(kOld, Metric::Brightness));
  EXPECT_EQ(record->enumerations, enumerations);
  EXPECT_TRUE(record->calls.empty());
}

TEST_F(CachedDisplayBackendTest, AnIdThatIsNotAttachedIsNotFoundWithoutAScan) {
  ASSERT_TRUE(backend->scan());
  // The scan probed two monitors and opened two controls; an unknown id must add to neither.
  // Enumerations are left out of the check.
  const auto probes = record->probed.size();
  EXPECT_EQ(backend->read_level("DISPLAY\\NOPE", Metric::Brightness).error(),
            DisplayError::not_found("DISPLAY\\NOPE"));
  EXPECT_EQ(record->probed.size(), probes);
  EXPECT_EQ(record->opened, 2);
}

TEST_F(CachedDisplayBackendTest, AnAttachedIdMissingFromTheCacheCausesOneScan) {
  LogCapture log;
  // Never scanned: the Dell is attached but not cached.
  auto level = backend->read_level(kDell, Metric::Brightness);
  ASSERT_TRUE(level);
  EXPECT_EQ(*level, 42);
  // Two probes, DISPLAY1 and DISPLAY5, are the mark of exactly one scan; a second would make it
  // four.
  EXPECT_EQ(record->probed.size(), 2u);
  EXPECT_TRUE(log.contains(
      R"([hw_display::platform_windows][DEBUG] DISPLAY\DEL40F5\5&1A&0&UID1 not in cache, re-enumerating displays)"));

  // A second read finds it cached.
  ASSERT_TRUE(backend->read_level(kDell, Metric::Brightness));
  EXPECT_EQ(record->probed.size(), 2u);
}

}  // namespace
}  // namespace hw_display
