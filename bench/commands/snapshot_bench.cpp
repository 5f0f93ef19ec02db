// Building and serialising the state snapshot, the work of every publication
// and every get_state, with 2 and with 16 displays.

#include <benchmark/benchmark.h>

#include <string>

#include "commands/snapshot.hpp"

namespace ambrelle {
namespace {

// Times the two halves of a state snapshot, deriving it from settings and status and turning it
// into text, first apart and then together. One builder fills both inputs for a given number of
// displays, and each benchmark calls it before its timed loop, so the set-up is not measured. The
// instant is fixed, so repeated runs derive from the same input.
constexpr Instant kNow = 1781000000;  // a June evening

struct Fixture {
  Settings settings;
  EngineStatus status;
};

// `count` monitors, every other one an external DDC monitor with contrast,
// each with its own name, a known level, a warm colour and settings of its own.
Fixture fixture(int count) {
  Fixture f;
  f.settings.location = {LocationSetting::Mode::Manual, 52.2297, 21.0122, "Warsaw"};
  f.status.mark_scanned();
  std::vector<hw_display::DisplayInfo> displays;
  std::vector<hw_color::ColorDisplay> colour_displays;
  for (int i = 0; i < count; ++i) {
    const std::string id = "display-" + std::to_string(i);
    // Even numbers are external, so 2 displays give one of each kind and 16 give eight of each.
    const bool external = i % 2 == 0;
    hw_display::DisplayInfo display;
    display.id = id;
    display.name = external ? "DELL U2720Q" : "Built-in Display";
    display.control = external ? hw_display::ControlKind::Ddc : hw_display::ControlKind::InternalPanel;
    display.metrics = {hw_display::Metric::Brightness};
    if (external) display.metrics.push_back(hw_display::Metric::Contrast);
    // An external display gets two records with the same value, for brightness and contrast;
    // display 15 is the highest at 40 + 15 = 55, well inside eight bits.
    for (auto metric : display.metrics) f.status.record_level({id, metric}, static_cast<std::uint8_t>(40 + i));
    displays.push_back(display);
    colour_displays.push_back({id, "\\\\.\\DISPLAY" + std::to_string(i + 1), true});
    f.status.record_colour(id, 3400, ColorOutcome::Applied);
    DisplaySettings own;
    own.name = display.name;
    own.custom_name = "Desk " + std::to_string(i);
    f.settings.displays[id] = own;
  }
  f.status.set_displays(std::move(displays));
  f.status.set_color_displays(std::move(colour_displays));
  f.status.set_rivals({"f.lux"});
  return f;
}

void BM_DeriveSnapshot(benchmark::State& state) {
  const Fixture f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(derive_snapshot(f.settings, f.status, kNow, false, Language::English));
  }
}
BENCHMARK(BM_DeriveSnapshot)->Arg(2)->Arg(16);

void BM_SerialiseSnapshot(benchmark::State& state) {
  const Fixture f = fixture(static_cast<int>(state.range(0)));
  // Derived once ahead of the loop, so the timing covers the serialising alone.
  const StateSnapshot snapshot = derive_snapshot(f.settings, f.status, kNow, false, Language::English);
  for (auto _ : state) {
    std::string text = snapshot_json(snapshot);
    benchmark::DoNotOptimize(text);
    // Overwritten on each pass with the same number, since the snapshot is constant; the report
    // shows the text size, not a rate.
    state.counters["bytes"] = static_cast<double>(text.size());
  }
}
BENCHMARK(BM_SerialiseSnapshot)->Arg(2)->Arg(16);

void BM_DeriveAndSerialiseSnapshot(benchmark::State& state) {
  const Fixture f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string text =
        snapshot_json(derive_snapshot(f.settings, f.status, kNow, false, Language::English));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_DeriveAndSerialiseSnapshot)->Arg(2)->Arg(16);

}  // namespace
}  // namespace ambrelle
