// Timing of the Windows display backend against the dxva2 stand-in under
// Wine, 50 ms per DDC/CI transaction: a scan of four DDC/CI monitors, a
// level write from the display service's call to the monitor's VCP register,
// each with the number of DDC/CI transactions it made, and a full-speed
// glide from two senders on one monitor (the four-monitor glide is
// ddc_glide.cpp, on Linux: Wine has one monitor). A timing program, not
// a test (Google Benchmark is not built for Windows here). Built with the
// stand-in's tests; run beside dxva2.dll:
//   cd build/windows/tests/standins/dxva2
//   WINEDLLOVERRIDES="dxva2=n,b" wine ddc_standin_timing.exe
//
// Wine under Xvfb has one monitor handle. The four monitors are that one
// presented under four device paths, so the backend probes it four times,
// each probe opening its own physical-monitor handle: the same calls, and
// the same transactions, as four monitors.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "display_service/display_service.hpp"
#include "system_apis.hpp"
#include "windows_display_platform.hpp"

namespace {

using namespace hw_display;
using Clock = std::chrono::steady_clock;

constexpr const char* kConfig = R"({
  "transaction_ms": 50,
  "monitors": [[
    {"description": "Simulated DDC/CI monitor",
     "vcp": {"16": {"min": 0, "current": 40, "max": 100}, "18": {"min": 0, "current": 60, "max": 100}}}
  ]]
})";

std::vector<MonitorEntry> four_monitors() {
  std::vector<MonitorEntry> real = enumerate_gdi_monitors();
  std::vector<MonitorEntry> out;
  if (real.empty()) return out;
  for (int i = 1; i <= 4; ++i) {
    MonitorEntry entry = real.front();
    entry.device_path = "\\\\?\\DISPLAY#SIM000" + std::to_string(i) + "#1&1&0&UID" +
                        std::to_string(i) + "#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
    out.push_back(entry);
  }
  return out;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats {
  double median, low, high;
};

Stats stats(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace

int main() {
  HMODULE dll = GetModuleHandleW(L"dxva2.dll");
  auto configure = reinterpret_cast<void (*)(const char*)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "StandinConfigure")));
  auto transactions = reinterpret_cast<long (*)()>(
      reinterpret_cast<void*>(GetProcAddress(dll, "StandinTransactions")));
  auto vcp = reinterpret_cast<long (*)(int, int, DWORD)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "StandinVcp")));
  if (configure == nullptr || transactions == nullptr || vcp == nullptr) {
    std::fprintf(stderr, "dxva2.dll is not the stand-in; run with WINEDLLOVERRIDES=dxva2=n,b\n");
    return 1;
  }
  configure(kConfig);

  std::atomic<bool> held_elsewhere{false};
  auto service =
      ambrelle::DisplayService::start(held_elsewhere, [] {
        return std::make_unique<CachedDisplayBackend>(std::make_unique<WindowsDisplayPlatform>(
            four_monitors, make_dxva2_api(), make_wmi_api()));
      }).value();

  // The first scan also makes the WMI connection (once per backend).
  auto start = Clock::now();
  long before = transactions();
  auto displays = service->scan();
  std::printf("first scan (with the WMI connection): %.1f ms, %ld DDC/CI transactions\n",
              ms(Clock::now() - start), transactions() - before);
  if (!displays || displays->size() != 4) {
    std::fprintf(stderr, "expected four displays\n");
    return 1;
  }

  constexpr int kRounds = 7;
  std::vector<double> scans;
  long scan_transactions = 0;
  for (int i = 0; i < kRounds; ++i) {
    before = transactions();
    start = Clock::now();
    displays = service->scan();
    scans.push_back(ms(Clock::now() - start));
    scan_transactions = transactions() - before;
  }
  auto s = stats(scans);
  std::printf(
      "scan of 4 DDC/CI monitors: median %.1f ms (%.1f..%.1f over %d), %ld DDC/CI "
      "transactions each\n",
      s.median, s.low, s.high, kRounds, scan_transactions);

  std::vector<double> writes;
  long write_transactions = 0;
  for (int i = 0; i < kRounds; ++i) {
    const auto percent = static_cast<std::uint8_t>(20 + i);
    before = transactions();
    start = Clock::now();
    bool ok = service->write_level((*displays)[0].id, Metric::Brightness, percent);
    writes.push_back(ms(Clock::now() - start));
    write_transactions = transactions() - before;
    if (!ok || vcp(0, 0, 0x10) != percent) {
      std::fprintf(stderr, "the write did not reach VCP 0x10\n");
      return 1;
    }
  }
  s = stats(writes);
  std::printf(
      "level write to VCP 0x10 written: median %.1f ms (%.1f..%.1f over %d), %ld DDC/CI "
      "transactions each\n",
      s.median, s.low, s.high, kRounds, write_transactions);

  // Two senders glide the first monitor's brightness from either side to
  // 30 as fast as their answers come: writes are merged while one is sent,
  // and DDC/CI's 50 ms is kept after each.
  constexpr int kSteps = 20;
  before = transactions();
  start = Clock::now();
  std::vector<std::thread> senders;
  for (int direction : {-1, 1}) {
    senders.emplace_back([&, direction] {
      for (int step = kSteps; step >= 0; --step) {
        service->write_level((*displays)[0].id, Metric::Brightness,
                             static_cast<std::uint8_t>(30 + direction * step));
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  const double glide = ms(Clock::now() - start);
  const long sent = transactions() - before;
  std::printf(
      "glide of 2 x %d writes on one monitor: %.1f ms, %ld sent, %.1f writes/s (the monitor "
      "takes at most %.1f: 50 ms transaction + 50 ms delay), final value %ld\n",
      kSteps + 1, glide, sent, static_cast<double>(sent) * 1000.0 / glide, 1000.0 / 100.0,
      vcp(0, 0, 0x10));
  if (vcp(0, 0, 0x10) != 30) {
    std::fprintf(stderr, "the glide's last value did not arrive\n");
    return 1;
  }
  return 0;
}
