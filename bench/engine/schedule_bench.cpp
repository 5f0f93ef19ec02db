// The schedule's cost per engine step: one sun calendar per step, then one
// level per display and control. The instant moves on every iteration so
// that no result can be reused.

#include <benchmark/benchmark.h>

#include "engine/curves.hpp"
#include "engine/sun_calendar.hpp"

namespace ambrelle {
namespace {

constexpr Instant kStart = 1710892800;  // 2024-03-20 00:00 UTC
constexpr Instant kStep = 7 * 60 + 13;  // walks through every time of day

Settings warsaw() {
  Settings settings;
  settings.location = {LocationSetting::Mode::Manual, 52.2297, 21.0122, "Warsaw"};
  return settings;
}

void BM_SunCalendar(benchmark::State& state) {
  const Settings settings = warsaw();
  Instant now = kStart;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sun_calendar(settings, now));
    now += kStep;
  }
}
BENCHMARK(BM_SunCalendar);

void BM_SunCalendarWithoutPlace(benchmark::State& state) {
  const Settings settings;  // default anchors: four local-offset look-ups
  Instant now = kStart;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sun_calendar(settings, now));
    now += kStep;
  }
}
BENCHMARK(BM_SunCalendarWithoutPlace);

void BM_SunStatus(benchmark::State& state) {
  const Settings settings = warsaw();
  Instant now = kStart;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sun_status(settings, now));
    now += kStep;
  }
}
BENCHMARK(BM_SunStatus);

// One display, one channel, against a calendar computed once.
template <typename Level>
void level_bench(benchmark::State& state, const Setting& setting, Level level) {
  const SunCalendar calendar = sun_calendar(warsaw(), kStart + 43200);
  Instant now = kStart;
  for (auto _ : state) {
    benchmark::DoNotOptimize(level(setting, calendar, now));
    now = now + kStep < kStart + kSecondsPerDay ? now + kStep : kStart;
  }
}

void BM_PercentAt(benchmark::State& state) {
  level_bench(state, Configuration{}.brightness, percent_at);
}
BENCHMARK(BM_PercentAt);

void BM_KelvinAt(benchmark::State& state) {
  level_bench(state, Configuration{}.warmth, kelvin_at);
}
BENCHMARK(BM_KelvinAt);

// The full per-display decision: settings look-ups, drivers, pause, level.
void BM_TrackedAndColourTarget(benchmark::State& state) {
  Settings settings = warsaw();
  const std::string id = "DISPLAY\\DEL4321\\4&1a2b3c4d&0&UID4352";
  settings.displays[id] = DisplaySettings{};
  settings.displays["DISPLAY\\OTHER\\1"] = DisplaySettings{};
  const SunCalendar calendar = sun_calendar(settings, kStart + 43200);
  Instant now = kStart;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tracked(settings, calendar, id, Channel::Brightness, now));
    benchmark::DoNotOptimize(tracked(settings, calendar, id, Channel::Contrast, now));
    benchmark::DoNotOptimize(colour_target(settings, calendar, id, now, false, 6500));
    now = now + kStep < kStart + kSecondsPerDay ? now + kStep : kStart;
  }
}
BENCHMARK(BM_TrackedAndColourTarget);

}  // namespace
}  // namespace ambrelle
