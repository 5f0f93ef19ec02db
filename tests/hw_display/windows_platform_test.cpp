// The Windows display platform's rules (DDC/CI retries and ranges, percent
// mapping, handle release, the WMI connection and panel rows) over scripted
// dxva2 and WMI answers, through the caching backend the program uses.

#include "windows_display_platform.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.hpp"

namespace hw_display {
namespace {

using ambrelle::testing::LogCapture;
using namespace std::chrono_literals;

// ---- Percent mapping -------------------------------------------------------

struct MappingCase {
  std::uint32_t minimum, maximum;
  std::uint8_t percent;
  std::uint32_t raw_written;  // raw_from_percent(percent)
  std::uint32_t raw_read;     // a monitor value ...
  std::uint8_t percent_read;  // ... and what it reads as
};

TEST(DdcMapping, PercentAndRawBothWays) {
  // The raw values expected are minimum + span * percent / 100, rounded, and reading is the
  // inverse. In the full 32-bit row span * 100 goes past 32 bits, so plain 32-bit arithmetic would
  // give other numbers; 2147483648 is just over half of the maximum and reads as 50. In the 7..7
  // row the span is 0 and cannot be divided by.
  const MappingCase cases[] = {
      {0, 100, 37, 37, 63, 63},
      {0, 255, 50, 128, 128, 50},  // 127.5 rounds up; 50.196 rounds down
      {10, 20, 0, 10, 5, 0},       // below the range reads as 0
      {10, 20, 100, 20, 25, 100},  // above it as 100
      {10, 20, 150, 20, 15, 50},   // a percent above 100 is written as 100
      {0, 4294967295u, 100, 4294967295u, 2147483648u, 50},
      {7, 7, 60, 7, 9, 0},  // an empty range: its minimum, and 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum);
    EXPECT_EQ(raw_from_percent(c.percent, {c.minimum, c.maximum}), c.raw_written);
    EXPECT_EQ(percent_from_raw(c.raw_read, {c.minimum, c.maximum}), c.percent_read);
  }
}

// ---- Scripted hardware -----------------------------------------------------

void* handle_of(std::uintptr_t n) {
  return reinterpret_cast<void*>(n);
}

// One physical monitor. Each get takes the next scripted answer for the
// metric, then keeps giving `steady`.
struct FakeMonitor {
  std::u16string description;
  std::map<Metric, std::deque<std::optional<VcpReading>>> answers;
  // A metric missing here reads as nullopt for good, as contrast does for monitor 2.
  std::map<Metric, std::optional<VcpReading>> steady;
  int failing_sets = 0;  // sets that fail before one succeeds; -1: all fail
  std::vector<std::pair<Metric, std::uint32_t>> writes;
};

// Plays dxva2 from scripted answers. Handles enter `open` in physical_monitors and leave it in
// destroy, and get and set succeed only for a handle that is in `open` and still has an entry in
// `monitors`. Erasing that entry plays an unplugged monitor, and a handle that was not released
// shows as a number left in `open`.
class ScriptedDdc final : public DdcApi {
 public:
  std::map<void*, std::vector<std::uintptr_t>> behind;  // HMONITOR -> physical handles
  std::map<std::uintptr_t, FakeMonitor> monitors;
  // Handles given out and not destroyed; shared so a test sees them after the drop.
  std::shared_ptr<std::set<void*>> open = std::make_shared<std::set<void*>>();
  bool refuse_destroy = false;
  int transactions = 0;  // get and set calls, the DDC/CI traffic
  // Waits are recorded, not slept, so tests can count the pauses between attempts.
  std::vector<std::chrono::milliseconds> pauses;
  bool count_fails = false;

  ambrelle::Result<std::uint32_t> physical_monitor_count(void* monitor) override {
    if (count_fails) return ambrelle::fail("The parameter is incorrect.");
    return static_cast<std::uint32_t>(behind[monitor].size());
  }
  ambrelle::Result<std::vector<PhysicalMonitor>> physical_monitors(void* monitor,
                                                                   std::uint32_t count) override {
    std::vector<PhysicalMonitor> out;
    for (auto n : behind[monitor]) {
      if (out.size() == count) break;
      std::u16string padded = monitors[n].description;
      // PHYSICAL_MONITOR has a fixed field of 128 UTF-16 units for the description, so the caller
      // gets the zeros as well.
      padded.resize(128, u'\0');
      out.push_back({handle_of(n), padded});
      open->insert(handle_of(n));
    }
    return out;
  }
  ambrelle::Status destroy(void* physical) override {
    // The order matters: with refuse_destroy set the erase is not reached and the handle stays in
    // `open`. A handle destroyed twice, or never given out, fails too.
    if (refuse_destroy || open->erase(physical) == 0)
      return ambrelle::fail("The handle is invalid.");
    return {};
  }
  std::optional<VcpReading> get(void* physical, Metric metric) override {
    ++transactions;
    FakeMonitor* m = find(physical);
    if (m == nullptr) return std::nullopt;
    auto& queue = m->answers[metric];
    if (!queue.empty()) {
      auto answer = queue.front();
      queue.pop_front();
      return answer;
    }
    return m->steady[metric];
  }
  bool set(void* physical, Metric metric, std::uint32_t raw) override {
    ++transactions;
    FakeMonitor* m = find(physical);
    // A negative count is never changed and refuses for good; a positive one runs down, so 2 gives
    // two refusals and then a success.
    if (m == nullptr || m->failing_sets < 0) return false;
    if (m->failing_sets > 0) {
      --m->failing_sets;
      return false;
    }
    m->writes.emplace_back(metric, raw);
    return true;
  }
  void pause(std::chrono::milliseconds duration) override { pauses.push_back(duration); }

 private:
  // A handle of a monitor that is still connected and was not destroyed.
  FakeMonitor* find(void* physical) {
    if (!open->contains(physical)) return nullptr;
    auto it = monitors.find(reinterpret_cast<std::uintptr_t>(physical));
    return it == monitors.end() ? nullptr : &it->second;
  }
};

// Answers each query from `tables` by its exact text and records every brightness set. The
// connection result and set_answer are chosen by the test; a failed connection does not empty the
// tables.
class ScriptedWmi final : public WmiApi {
 public:
  ambrelle::Status connection;
  std::map<std::string, ambrelle::Result<std::vector<WmiRow>>, std::less<>> tables;
  int connects = 0;
  std::vector<std::pair<std::string, int>> sets;
  ambrelle::Status set_answer;

  ambrelle::Status connect() override {
    ++connects;
    return connection;
  }
  ambrelle::Result<std::vector<WmiRow>> query(std::string_view wql) override {
    auto it = tables.find(wql);
    if (it == tables.end()) return std::vector<WmiRow>{};
    return it->second;
  }
  ambrelle::Status set_brightness(const std::string& path, std::uint8_t percent) override {
    // Recorded before the answer, so refused sets are listed too.
    sets.emplace_back(path, percent);
    return set_answer;
  }
};

// These must equal the platform's query texts character for character; another spelling would find
// no table and pass for a query without rows.
constexpr const char* kNames = "SELECT InstanceName, UserFriendlyName FROM WmiMonitorID";
constexpr const char* kMethods = "SELECT __Path, InstanceName FROM WmiMonitorBrightnessMethods";
constexpr const char* kBrightness =
    "SELECT InstanceName, CurrentBrightness FROM WmiMonitorBrightness";

// Ids as hardware_key gives them: upper case, without GUID and without the _0 of the instance
// name. The interface path and the WMI row of one monitor meet under this key.
constexpr const char* kDell = R"(DISPLAY\DEL40F5\5&1A&0&UID1)";
constexpr const char* kPanel = R"(DISPLAY\BOE0A1B\4&2B&0&UID2)";
// The object path keeps its case and doubled backslashes, for set_brightness has to get it exactly
// as the row gave it.
constexpr const char* kPanelPath =
    R"(\\HOST\root\wmi:WmiMonitorBrightnessMethods.InstanceName="DISPLAY\\BOE0A1B\\4&2b&0&UID2_0")";

WmiIntegers codes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Two monitors: a Dell on DDC/CI (HMONITOR 0x100, physical 1) and a laptop
// panel that WMI lists (HMONITOR 0x200, physical 2, which would answer DDC/CI
// as well but must not be asked).
class WindowsPlatformTest : public ::testing::Test {
 protected:
  // Builds the hardware and then the backend. The raw pointers ddc and wmi and the shared `open`
  // are taken before the fakes are moved away; tests go on changing the fakes through them, also
  // between scans.
  WindowsPlatformTest() {
    monitors = {
        {R"(\\.\DISPLAY1)",
         R"(\\?\DISPLAY#DEL40F5#5&1a&0&UID1#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7})",
         "Generic PnP Monitor", handle_of(0x100)},
        {R"(\\.\DISPLAY2)",
         R"(\\?\DISPLAY#BOE0A1B#4&2b&0&UID2#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7})",
         "Built-in screen", handle_of(0x200)},
    };
    auto ddc_owned = std::make_unique<ScriptedDdc>();
    ddc = ddc_owned.get();
    open = ddc->open;
    ddc->behind[handle_of(0x100)] = {1};
    ddc->behind[handle_of(0x200)] = {2};
    ddc->monitors[1].description = u"DELL U2720Q";
    ddc->monitors[1].steady[Metric::Brightness] = VcpReading{0, 40, 100};
    ddc->monitors[1].steady[Metric::Contrast] = VcpReading{0, 75, 100};
    // A believable range, so a panel that was probed by mistake would turn up as Ddc.
    ddc->monitors[2].steady[Metric::Brightness] = VcpReading{0, 10, 100};

    auto wmi_owned = std::make_unique<ScriptedWmi>();
    wmi = wmi_owned.get();
    WmiRow dell_name{{"InstanceName", std::string(R"(DISPLAY\DEL40F5\5&1a&0&UID1_0)")},
                     {"UserFriendlyName", codes("DELL U2720Q")}};
    WmiRow blank_name{{"InstanceName", std::string(R"(DISPLAY\BOE0A1B\4&2b&0&UID2_0)")},
                      {"UserFriendlyName", codes("    ")}};
    // An InstanceName that is no string: the row has no key and must be passed over.
    WmiRow not_a_name{{"InstanceName", std::int64_t{3}}, {"UserFriendlyName", codes("Odd")}};
    wmi->tables.emplace(kNames, std::vector<WmiRow>{dell_name, blank_name, not_a_name});
    WmiRow panel{{"__PATH", std::string(kPanelPath)},
                 {"InstanceName", std::string(R"(DISPLAY\BOE0A1B\4&2b&0&UID2_0)")}};
    wmi->tables.emplace(kMethods, std::vector<WmiRow>{panel});
    set_panel_brightness(60);

    // The lambda returns a copy of `monitors` at each call, so a change a test makes to the list
    // shows at the next scan.
    backend = std::make_unique<CachedDisplayBackend>(std::make_unique<WindowsDisplayPlatform>(
        [this] { return monitors; }, std::move(ddc_owned), std::move(wmi_owned)));
  }

  void set_panel_brightness(std::int64_t value) {
    // Comes first, with another value: a read that took the first row instead of the panel's would
    // give 3.
    WmiRow other{{"InstanceName", std::string(R"(DISPLAY\AAA0001\1&1&0&UID9_0)")},
                 {"CurrentBrightness", std::int64_t{3}}};
    WmiRow row{{"InstanceName", std::string(R"(DISPLAY\BOE0A1B\4&2b&0&UID2_0)")},
               {"CurrentBrightness", value}};
    wmi->tables.insert_or_assign(kBrightness, std::vector<WmiRow>{other, row});
  }

  std::vector<DisplayInfo> scan() {
    auto displays = backend->scan();
    EXPECT_TRUE(displays);
    return displays ? *displays : std::vector<DisplayInfo>{};
  }

  std::vector<MonitorEntry> monitors;
  ScriptedDdc* ddc = nullptr;  // owned by the backend
  std::shared_ptr<std::set<void*>> open;
  ScriptedWmi* wmi = nullptr;  // owned by the backend
  // Declared last and so destroyed first, while the `monitors` its lambda refers to still exist.
  std::unique_ptr<CachedDisplayBackend> backend;
};

// The panel is told by its row in the kMethods table, found through the shared key. That row keeps
// it off DDC/CI, so it has brightness alone and handle 2 stays out of `open`.
TEST_F(WindowsPlatformTest, ScanFindsTheDdcMonitorAndThePanelWithTheirNames) {
  LogCapture log;
  const std::vector<DisplayInfo> expected = {
      {kDell, "DELL U2720Q", {Metric::Brightness, Metric::Contrast}, ControlKind::Ddc, {}},
      // The friendly name of blanks is no name: the device description it is.
      {kPanel, "Built-in screen", {Metric::Brightness}, ControlKind::InternalPanel, {}},
  };
  EXPECT_EQ(scan(), expected);
  EXPECT_EQ(*open, (std::set<void*>{handle_of(1)}));  // the panel was never opened
  EXPECT_EQ(ddc->transactions, 2);                    // brightness and contrast, once each
  EXPECT_TRUE(ddc->pauses.empty());
  EXPECT_TRUE(log.contains(
      "[hw_display::platform_windows::ddc][DEBUG] DDC/CI ready for DELL U2720Q: brightness 40 in "
      "0..=100, contrast yes"));
}

TEST_F(WindowsPlatformTest, ProbeRetriesUnbelievableAndMissingAnswers) {
  // Attempt 1 fails, attempt 2 answers: the monitor is driven.
  ddc->monitors[1].answers[Metric::Brightness] = {std::nullopt};
  // Contrast answers 0..0 three times: not believed, so no contrast.
  ddc->monitors[1].steady[Metric::Contrast] = VcpReading{0, 0, 0};
  LogCapture log;
  auto displays = scan();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].control, ControlKind::Ddc);
  EXPECT_EQ(displays[0].metrics, std::vector<Metric>{Metric::Brightness});
  // Brightness takes 2 gets and contrast 3. The pauses lie between attempts at one metric, 1 + 2 =
  // 3, with none after a last attempt or between the metrics.
  EXPECT_EQ(ddc->transactions, 5);
  EXPECT_EQ(ddc->pauses, (std::vector<std::chrono::milliseconds>(3, 50ms)));
  EXPECT_EQ(log.matching("went through"),
            std::vector<std::string>{"[hw_display::platform_windows::ddc][DEBUG] DDC/CI brightness "
                                     "query went through on attempt 2"});
  EXPECT_EQ(log.matching("DDC/CI answered contrast with an empty range 0..=0; not believed").size(),
            3u);
  EXPECT_TRUE(log.contains("DDC/CI ready for DELL U2720Q: brightness 40 in 0..=100, contrast no"));

  // Without a contrast channel the metric is not exposed.
  EXPECT_EQ(backend->read_level(kDell, Metric::Contrast).error(),
            DisplayError::not_exposed(kDell, Metric::Contrast));
}

TEST_F(WindowsPlatformTest, AMonitorWithoutABelievableBrightnessIsUnsupportedAndLetGo) {
  ddc->monitors[1].steady[Metric::Brightness] = VcpReading{0, 0, 0};
  LogCapture log;
  auto displays = scan();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0], (DisplayInfo{kDell, "DELL U2720Q", {}, ControlKind::Unsupported, {}}));
  EXPECT_EQ(log.matching("DDC/CI answered brightness with an empty range 0..=0").size(), 3u);
  EXPECT_EQ(ddc->pauses.size(), 2u);
  EXPECT_TRUE(open->empty());
  EXPECT_FALSE(log.contains("DDC/CI ready"));
}

TEST_F(WindowsPlatformTest, OnlyTheFirstPhysicalMonitorIsKept) {
  // All three are opened in one call, and the scan has to destroy 3 and 4. Monitor 3 has a range
  // of 0..10, where 70 percent would be written as 7.
  ddc->behind[handle_of(0x100)] = {1, 3, 4};
  ddc->monitors[3].steady[Metric::Brightness] = VcpReading{0, 1, 10};
  scan();
  EXPECT_EQ(*open, (std::set<void*>{handle_of(1)}));
  ASSERT_TRUE(backend->write_level(kDell, Metric::Brightness, 70));
  EXPECT_EQ(ddc->monitors[1].writes,
            (std::vector<std::pair<Metric, std::uint32_t>>{{Metric::Brightness, 70}}));
  EXPECT_TRUE(ddc->monitors[3].writes.empty());
}

TEST_F(WindowsPlatformTest, ProbeFailuresBeforeAnyHandleLeaveTheMonitorUnsupported) {
  LogCapture log;
  ddc->count_fails = true;
  EXPECT_EQ(scan()[0].control, ControlKind::Unsupported);
  EXPECT_TRUE(log.contains(
      "[hw_display::platform_windows::ddc][DEBUG] GetNumberOfPhysicalMonitorsFromHMONITOR failed: "
      "The parameter is incorrect."));

  ddc->count_fails = false;
  ddc->behind[handle_of(0x100)] = {};  // no physical monitor: given up silently
  log.clear();
  EXPECT_EQ(scan()[0].control, ControlKind::Unsupported);
  EXPECT_TRUE(log.matching("[hw_display::platform_windows::ddc]").empty());
  // Neither scan got a handle, and the panel belongs to WMI, so nothing was there to be asked.
  EXPECT_EQ(ddc->transactions, 0);
}

TEST_F(WindowsPlatformTest, WritesMapIntoTheCachedRangeWithoutReadingFirst) {
  ddc->monitors[1].steady[Metric::Brightness] = VcpReading{0, 40, 255};
  ddc->monitors[1].steady[Metric::Contrast] = VcpReading{10, 15, 20};
  scan();
  const int after_scan = ddc->transactions;
  ASSERT_TRUE(backend->write_level(kDell, Metric::Brightness, 50));
  ASSERT_TRUE(backend->write_level(kDell, Metric::Contrast, 200));
  // One set for each write and no get: the ranges come from the scan. 50 percent of 0..255 is
  // 127.5, written as 128; 200 percent counts as 100, the 20 at the top of 10..20.
  EXPECT_EQ(ddc->transactions - after_scan, 2);
  EXPECT_EQ(ddc->monitors[1].writes, (std::vector<std::pair<Metric, std::uint32_t>>{
                                         {Metric::Brightness, 128}, {Metric::Contrast, 20}}));

  // A read takes the fresh current value against the range of the scan.
  ddc->monitors[1].steady[Metric::Brightness] = VcpReading{0, 128, 100};
  auto level = backend->read_level(kDell, Metric::Brightness);
  ASSERT_TRUE(level);
  EXPECT_EQ(*level, 50);
}

TEST_F(WindowsPlatformTest, AWriteIsRetriedTwiceThenRefused) {
  scan();
  LogCapture log;
  // Two refusals use up two attempts; the third and last one succeeds.
  ddc->monitors[1].failing_sets = 2;
  ASSERT_TRUE(backend->write_level(kDell, Metric::Contrast, 30));
  EXPECT_EQ(log.matching("went through"),
            std::vector<std::string>{"[hw_display::platform_windows::ddc][DEBUG] DDC/CI contrast "
                                     "write went through on attempt 3"});

  ddc->pauses.clear();
  ddc->monitors[1].failing_sets = -1;
  auto refused = backend->write_level(kDell, Metric::Brightness, 30);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "SetMonitorBrightness failed: monitor rejected brightness 30 (range 0..=100)");
  EXPECT_EQ(ddc->pauses, (std::vector<std::chrono::milliseconds>(2, 50ms)));
}

TEST_F(WindowsPlatformTest, AMonitorUnpluggedAfterTheScanFailsUntilTheNextScanLetsItGo) {
  scan();
  // Unplugged: its handle answers nothing, and enumeration no longer lists it.
  ddc->monitors.erase(1);
  monitors.erase(monitors.begin());

  auto write = backend->write_level(kDell, Metric::Brightness, 80);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message(),
            "SetMonitorBrightness failed: monitor rejected brightness 80 (range 0..=100)");
  auto read = backend->read_level(kDell, Metric::Contrast);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "GetMonitorContrast failed: monitor stopped responding to DDC/CI");
  EXPECT_EQ(open->size(), 1u);  // kept until the next scan

  // The scan destroys the handles of the previous one even when their monitor is gone, and the id
  // then becomes unknown instead of failing in DDC/CI.
  EXPECT_EQ(scan().size(), 1u);
  EXPECT_TRUE(open->empty());
  EXPECT_EQ(backend->read_level(kDell, Metric::Brightness).error(), DisplayError::not_found(kDell));
}

TEST_F(WindowsPlatformTest, HandlesAreReleasedOnEveryScanAndWhenTheBackendGoes) {
  ddc->behind[handle_of(0x100)] = {1, 3};
  scan();
  scan();
  // The fake hands out the same number at each scan, so the old handle must be released before the
  // monitor is opened again; the other order would erase the new entry and leave the set empty.
  EXPECT_EQ(*open, (std::set<void*>{handle_of(1)}));

  // A handle the system refuses to destroy is logged and forgotten.
  ddc->refuse_destroy = true;
  LogCapture log;
  // Takes the fakes with it: ddc and wmi dangle from here on, which is why refuse_destroy is set
  // before and just the log is read after.
  backend.reset();
  EXPECT_EQ(log.matching("[hw_display::platform_windows::ddc][WARN] DestroyPhysicalMonitor "
                         "failed: The handle is invalid."),
            std::vector<std::string>(1,
                                     "[hw_display::platform_windows::ddc][WARN] "
                                     "DestroyPhysicalMonitor failed: The handle is invalid."));
}

TEST_F(WindowsPlatformTest, PanelLevelsGoThroughWmi) {
  scan();
  // WMI values above 100 are cut to 100 on reading, and percents above 100 before they are
  // written.
  set_panel_brightness(150);
  auto level = backend->read_level(kPanel, Metric::Brightness);
  ASSERT_TRUE(level);
  EXPECT_EQ(*level, 100);

  ASSERT_TRUE(backend->write_level(kPanel, Metric::Brightness, 150));
  wmi->set_answer = ambrelle::fail("0x80041003");
  EXPECT_EQ(backend->write_level(kPanel, Metric::Brightness, 20).error().message(),
            "WmiSetBrightness failed: 0x80041003");
  // The refused 20 appears once, so a failed WMI write is not repeated the way a DDC/CI write is.
  EXPECT_EQ(wmi->sets,
            (std::vector<std::pair<std::string, int>>{{kPanelPath, 100}, {kPanelPath, 20}}));

  // A successful answer without a row for the panel is an error of its own, apart from a failed
  // query as below.
  wmi->tables.insert_or_assign(kBrightness, std::vector<WmiRow>{});
  EXPECT_EQ(backend->read_level(kPanel, Metric::Brightness).error().message(),
            std::string("WmiMonitorBrightness query failed: panel ") + kPanel + " disappeared");
  wmi->tables.insert_or_assign(kBrightness, ambrelle::fail("0x80041010"));
  EXPECT_EQ(backend->read_level(kPanel, Metric::Brightness).error().message(),
            "WmiMonitorBrightness query failed: 0x80041010");
}

TEST_F(WindowsPlatformTest, WithoutWmiEveryMonitorIsProbedAndTheConnectionIsTriedOnce) {
  // The tables still hold their rows, so the generic name and the panel's Ddc show that no row
  // reaches the scan without a connection.
  wmi->connection = ambrelle::fail("0x80004005");
  LogCapture log;
  auto displays = scan();
  scan();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].name, "Generic PnP Monitor");  // no friendly names either
  EXPECT_EQ(displays[1].control, ControlKind::Ddc);    // the panel, over DDC/CI
  // The failed connection is remembered: the second scan neither connects nor warns again.
  EXPECT_EQ(wmi->connects, 1);
  EXPECT_EQ(log.matching("[hw_display::platform_windows::panel][WARN] cannot reach root\\WMI: "
                         "0x80004005")
                .size(),
            1u);
}

TEST_F(WindowsPlatformTest, FailedWmiQueriesFallBackOnEveryScan) {
  // Here the connection stands and just the queries fail. Unlike a failed connection, that is not
  // remembered, so each scan asks again and logs both failures once more.
  wmi->tables.insert_or_assign(kMethods, ambrelle::fail("0x80041010"));
  wmi->tables.insert_or_assign(kNames, ambrelle::fail("0x80041010"));
  LogCapture log;
  auto displays = scan();
  scan();
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0].name, "Generic PnP Monitor");
  EXPECT_EQ(displays[1].control, ControlKind::Ddc);
  EXPECT_EQ(log.matching("[hw_display::platform_windows::panel][DEBUG] no "
                         "WmiMonitorBrightnessMethods available: 0x80041010")
                .size(),
            2u);
  EXPECT_EQ(log.matching("[hw_display::platform_windows::panel][DEBUG] WmiMonitorID query failed: "
                         "0x80041010")
                .size(),
            2u);
}

}  // namespace
}  // namespace hw_display
