// A full-speed glide on four DDC/CI monitors through the display service and
// the real Linux backend, against the libddcutil stand-in. Every brightness
// and contrast control has two senders (a glide and a dragged slider, say)
// that write as fast as their answers come, 20 steps each, from both sides
// of the control's final value. What it shows, per monitor: how many writes
// were asked for and how many reached the monitor, the writes per second
// against what the monitor can take (one per transaction plus DDC/CI's
// 50 ms delay), the shortest time between two writes, and that the final
// value of every control arrived. A measurement, not a test; it exits
// non-zero when a monitor got writes closer together than it can take or a
// final value did not arrive.
//   build/linux/bench/hw_display/ddc_glide_bench [transaction_ms, 50 unless given]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "display_service/display_service.hpp"
#include "hw_display/cached_display_backend.hpp"
#include "linux/linux_display_platform.hpp"
#include "linux_fixtures.hpp"
#include "testing/environment.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace hw_display;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kMonitors = 4;
constexpr int kSteps = 20;
constexpr int kDdcDelayMs = 50;

// The value a control ends at: distinct for every control.
std::uint8_t final_value(int monitor, Metric metric) {
  return static_cast<std::uint8_t>(40 + 5 * monitor + (metric == Metric::Contrast ? 2 : 0));
}

}  // namespace

int main(int argc, char** argv) {
  const int transaction_ms = argc > 1 ? std::atoi(argv[1]) : 50;
  if (transaction_ms < 0 || transaction_ms > 1000) {
    std::fprintf(stderr, "transaction_ms: 0 to 1000\n");
    return 2;
  }

  ambrelle::testing::TempDir dir;
  ambrelle::testing::FakeSysfs sysfs(dir / "sys");
  sysfs.add_card();
  json displays = json::array();
  for (int i = 0; i < kMonitors; ++i) {
    const auto edid = ambrelle::testing::make_edid("DEL", static_cast<std::uint16_t>(0x4000 + i),
                                                   static_cast<std::uint32_t>(i + 1),
                                                   fmt::format("Monitor {}", i + 1));
    sysfs.add_connector(fmt::format("DP-{}", i + 1), edid, 5 + i);
    displays.push_back(
        {{"bus", 5 + i},
         {"edid", ambrelle::testing::hex(edid)},
         {"model", fmt::format("Monitor {}", i + 1)},
         {"vcp",
          {{"16", {{"max", 100}, {"current", 0}}}, {"18", {{"max", 100}, {"current", 100}}}}}});
  }
  ambrelle::testing::write_text(
      dir / "ddcutil.json",
      json{{"transaction_ms", transaction_ms}, {"displays", displays}}.dump());
  ambrelle::testing::ScopedEnv config("AMBRELLE_DDCUTIL_STANDIN", (dir / "ddcutil.json").string());

  std::atomic<bool> held_elsewhere{false};
  auto started = ambrelle::DisplayService::start(held_elsewhere, [&] {
    return std::make_unique<CachedDisplayBackend>(
        std::make_unique<LinuxDisplayPlatform>(sysfs.root(), DDCUTIL_STANDIN));
  });
  if (!started) return 1;
  ambrelle::DisplayService& service = **started;
  auto scanned = service.scan();
  if (!scanned || scanned->size() != kMonitors) {
    std::fprintf(stderr, "expected %d monitors\n", kMonitors);
    return 1;
  }
  // The stand-in the backend loaded, for what the monitors saw.
  void* standin = dlopen(DDCUTIL_STANDIN, RTLD_NOW | RTLD_NOLOAD);
  auto standin_status =
      standin != nullptr
          ? reinterpret_cast<const char* (*)()>(dlsym(standin, "ddcutil_standin_status"))
          : nullptr;
  if (standin_status == nullptr) {
    std::fprintf(stderr, "the stand-in is not loaded\n");
    return 1;
  }
  const json before = json::parse(standin_status());

  std::atomic<long> asked{0};
  std::atomic<long> refused{0};
  std::vector<std::thread> senders;
  const auto begin = Clock::now();
  for (int m = 0; m < kMonitors; ++m) {
    for (Metric metric : {Metric::Brightness, Metric::Contrast}) {
      for (int direction : {-1, 1}) {
        senders.emplace_back([&, m, metric, direction] {
          const int last = final_value(m, metric);
          for (int step = kSteps; step >= 0; --step) {
            const auto percent = static_cast<std::uint8_t>(last + direction * step);
            ++asked;
            if (!service.write_level((*scanned)[static_cast<std::size_t>(m)].id, metric, percent)) {
              ++refused;
            }
          }
        });
      }
    }
  }
  for (std::thread& sender : senders) sender.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const json after = json::parse(standin_status());

  const double capacity = 1000.0 / (transaction_ms + kDdcDelayMs);
  std::printf(
      "full-speed glide: %d monitors x 2 controls x 2 senders x %d writes, %d ms per transaction: "
      "%.2f s, %ld writes asked for, %ld refused\n",
      kMonitors, kSteps + 1, transaction_ms, seconds, asked.load(), refused.load());
  std::printf("a monitor can take %.1f writes/s (one per %d ms transaction + %d ms DDC/CI delay)\n",
              capacity, transaction_ms, kDdcDelayMs);
  bool ok = refused == 0;
  for (int m = 0; m < kMonitors; ++m) {
    const json& display = after["displays"][static_cast<std::size_t>(m)];
    const std::size_t earlier = before["displays"][static_cast<std::size_t>(m)]["writes"].size();
    const auto& times = display["write_times_us"];
    const std::size_t sent = times.size() - earlier;
    long shortest_us = -1;
    for (std::size_t i = earlier + 1; i < times.size(); ++i) {
      const long gap = times[i].get<long>() - times[i - 1].get<long>();
      if (shortest_us < 0 || gap < shortest_us) shortest_us = gap;
    }
    // From the first write to the last, the time the glide kept it busy.
    const double rate =
        sent > 1 ? static_cast<double>(sent - 1) * 1e6 /
                       static_cast<double>(times.back().get<long>() - times[earlier].get<long>())
                 : 0.0;
    // The last write of each code is the control's final value, and the
    // monitor holds it.
    bool arrived = true;
    for (Metric metric : {Metric::Brightness, Metric::Contrast}) {
      const int code = metric == Metric::Brightness ? 16 : 18;
      int last_written = -1;
      for (const auto& write : display["writes"]) {
        if (write[0] == code) last_written = write[1];
      }
      const int wanted = final_value(m, metric);
      arrived = arrived && last_written == wanted && display["vcp"][std::to_string(code)] == wanted;
    }
    const bool spaced = shortest_us < 0 || shortest_us >= (transaction_ms + kDdcDelayMs) * 1000L;
    ok = ok && arrived && spaced;
    std::printf(
        "monitor %d: %zu writes sent, %.1f writes/s, shortest gap between writes %.1f ms, final "
        "values %s\n",
        m + 1, sent, rate, static_cast<double>(shortest_us) / 1000.0,
        arrived ? "arrived" : "MISSING");
  }
  std::printf(
      "%s\n",
      ok ? "every monitor got no more writes than it can take, and every final value arrived"
         : "FAILED: a monitor got writes too close together or lost its last value");
  return ok ? 0 : 1;
}
