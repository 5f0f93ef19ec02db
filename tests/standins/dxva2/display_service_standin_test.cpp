// The display service with the real Windows backend under Wine, its DDC/CI
// calls answered by the dxva2 stand-in beside this executable: Wine's real
// monitor handle with simulated monitors behind it, 45 ms per transaction.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "display_service/display_service.hpp"
#include "testing/environment.hpp"
#include "testing/log_capture.hpp"

namespace ambrelle {
namespace {

using hw_display::ControlKind;
using testing::LogCapture;

// The stand-in's own exports.
struct Standin {
  void (*configure)(const char*) = nullptr;
  long (*open_handles)() = nullptr;
  long (*transactions)() = nullptr;
  long (*vcp)(int, int, DWORD) = nullptr;
  void (*connect)(int, int, BOOL) = nullptr;

  static Standin load() {
    Standin s;
    HMODULE dll = GetModuleHandleW(L"dxva2.dll");
    auto find = [&](auto& slot, const char* name) {
      if (dll != nullptr) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            reinterpret_cast<void*>(GetProcAddress(dll, name)));
      }
    };
    find(s.configure, "StandinConfigure");
    find(s.open_handles, "StandinOpenHandles");
    find(s.transactions, "StandinTransactions");
    find(s.vcp, "StandinVcp");
    find(s.connect, "StandinConnect");
    return s;
  }
  bool loaded() const { return configure && open_handles && transactions && vcp && connect; }
};

// Behind Wine's monitor: a monitor with brightness 0..255 and contrast, and
// a second physical monitor that must be let go at once.
constexpr const char* kDesk = R"({
  "transaction_ms": 45,
  "monitors": [[
    {"description": "DELL U2720Q", "empty_next": 1,
     "vcp": {"16": {"min": 0, "current": 64, "max": 255}, "18": {"min": 0, "current": 75, "max": 100}}},
    {"description": "Daisy-chained", "vcp": {"16": {"min": 0, "current": 10, "max": 100}}}
  ]]
})";

class DisplayServiceStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin = Standin::load();
    ASSERT_TRUE(standin.loaded()) << "dxva2.dll is not the stand-in (WINEDLLOVERRIDES=dxva2=n,b?)";
    standin.configure(kDesk);
    auto started = DisplayService::start(held_elsewhere, [] { return select_display_backend(nullptr); });
    ASSERT_TRUE(started);
    service = std::move(*started);
  }

  // Without LUMO_FAKE_DISPLAYS the service drives the real backend.
  testing::ScopedEnv real_{"LUMO_FAKE_DISPLAYS", std::nullopt};
  std::atomic<bool> held_elsewhere{false};
  Standin standin;
  std::unique_ptr<DisplayService> service;
};

TEST_F(DisplayServiceStandinTest, ScansReadsWritesAndReleasesEveryHandle) {
  LogCapture log;
  auto displays = service->scan();
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 1u);
  const auto& display = displays->front();
  EXPECT_EQ(display.control, ControlKind::Ddc);
  EXPECT_EQ(display.metrics, (std::vector<hw_display::Metric>{hw_display::Metric::Brightness,
                                                              hw_display::Metric::Contrast}));
  EXPECT_EQ(standin.open_handles(), 1);  // the second physical monitor is let go
  // Brightness answered 0..0 once, then for real; contrast at once.
  EXPECT_EQ(standin.transactions(), 3);
  EXPECT_TRUE(log.contains("DDC/CI brightness query went through on attempt 2"));
  EXPECT_TRUE(log.contains("DDC/CI ready for DELL U2720Q: brightness 64 in 0..=255, contrast yes"));

  auto levels = service->read_levels(*displays);
  EXPECT_EQ(levels, (std::vector<LevelReading>{{display.id, hw_display::Metric::Brightness, 25},
                                               {display.id, hw_display::Metric::Contrast, 75}}));
  EXPECT_EQ(standin.transactions(), 5);

  // A write is one transaction: the range is known from the scan. The
  // monitor is left alone for DDC/CI's 50 ms after the first, so the two
  // take at least 45 + 50 + 45 ms.
  const auto before_writes = std::chrono::steady_clock::now();
  EXPECT_TRUE(service->write_level(display.id, hw_display::Metric::Brightness, 50));
  EXPECT_EQ(standin.vcp(0, 0, 0x10), 128);
  EXPECT_TRUE(service->write_level(display.id, hw_display::Metric::Contrast, 140));
  EXPECT_GE(std::chrono::steady_clock::now() - before_writes, std::chrono::milliseconds(140));
  EXPECT_EQ(standin.vcp(0, 0, 0x12), 100);
  EXPECT_EQ(standin.transactions(), 7);

  ASSERT_TRUE(service->scan());
  EXPECT_EQ(standin.open_handles(), 1);
  service.reset();
  EXPECT_EQ(standin.open_handles(), 0);
}

TEST_F(DisplayServiceStandinTest, AMonitorUnpluggedAfterTheScanIsRefusedThenLetGo) {
  auto displays = service->scan();
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->size(), 1u);
  const std::string id = displays->front().id;
  const long before = standin.transactions();

  standin.connect(0, 0, FALSE);
  LogCapture log;
  EXPECT_FALSE(service->write_level(id, hw_display::Metric::Brightness, 50));
  EXPECT_EQ(standin.transactions() - before, 3);
  EXPECT_TRUE(log.contains(
      "[ambrelle_lib::display_service][WARN] could not set brightness: SetMonitorBrightness "
      "failed: monitor rejected brightness 128 (range 0..=255)"));
  // Two more writes of three attempts each, then it is left alone: the
  // next write fails without a transaction.
  EXPECT_FALSE(service->write_level(id, hw_display::Metric::Brightness, 60));
  EXPECT_FALSE(service->write_level(id, hw_display::Metric::Contrast, 60));
  EXPECT_EQ(standin.transactions() - before, 9);
  EXPECT_TRUE(log.contains("[hw_display::platform_windows][WARN] " + id +
                           " failed 3 writes in a row; leaving it alone until the next rescan"));
  EXPECT_FALSE(service->write_level(id, hw_display::Metric::Brightness, 70));
  EXPECT_EQ(standin.transactions() - before, 9);
  auto levels = service->read_levels(*displays);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_FALSE(levels[0].percent);
  EXPECT_TRUE(log.contains(
      "could not read brightness: GetMonitorBrightness failed: monitor stopped responding to "
      "DDC/CI"));
  EXPECT_EQ(standin.open_handles(), 1);

  // The next scan finds it silent: Unsupported, and its handle is gone.
  auto rescanned = service->scan();
  ASSERT_TRUE(rescanned);
  ASSERT_EQ(rescanned->size(), 1u);
  EXPECT_EQ(rescanned->front().control, ControlKind::Unsupported);
  EXPECT_EQ(standin.open_handles(), 0);

  // Plugged back, the next scan drives it again.
  standin.connect(0, 0, TRUE);
  rescanned = service->scan();
  ASSERT_TRUE(rescanned);
  EXPECT_EQ(rescanned->front().control, ControlKind::Ddc);
  EXPECT_TRUE(service->write_level(id, hw_display::Metric::Brightness, 100));
  EXPECT_EQ(standin.vcp(0, 0, 0x10), 255);
}

}  // namespace
}  // namespace ambrelle
