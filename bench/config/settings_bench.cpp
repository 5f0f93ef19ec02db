// Loading (read, normalize) and saving the settings file: a typical file, and
// a large damaged one with many displays that goes through the rescue.

#include <benchmark/benchmark.h>

#include "config/settings_json.hpp"
#include "config/settings_store.hpp"
#include "support/log_setup.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle {
namespace {

// The damaged files log what they drop; keep those lines out of the figures.
const bool kQuiet = (log::replace_sinks({}), true);

Settings typical() {
  Settings s;
  s.location = {LocationSetting::Mode::Manual, 52.2297, 21.0122, "Warszawa"};
  for (const char* id : {"MONITOR\\DEL4321\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0002",
                         "MONITOR\\AUO1234\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001"}) {
    DisplaySettings d;
    d.name = "DELL U2720Q";
    d.custom_name = "Left";
    s.displays[id] = d;
  }
  return s;
}

// Many displays, each with one member that cannot be read.
std::string damaged(int displays) {
  std::string text = R"({"language": "de", "followSun": false, "displays": {)";
  for (int i = 0; i < displays; ++i) {
    if (i) text += ", ";
    text += R"("MONITOR\\GSM)" + std::to_string(1000 + i) +
            R"(\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001": {"managed": 3, "name": "LG", "customName": " Desk ",)"
            R"( "configuration": {"brightness": {"day": 90, "night": "low"}}})";
  }
  return text + "}}";
}

void BM_LoadNormalizeSaveTypical(benchmark::State& state) {
  testing::TempDir dir;
  auto file = dir / "settings.json";
  testing::write_text(file, settings_to_text(typical()));
  for (auto _ : state) {
    auto store = SettingsStore::load(file);
    // A change forces a real write: temporary file, flush, rename.
    auto saved = store.update([](Settings& s) { s.follow_sun = !s.follow_sun; });
    benchmark::DoNotOptimize(saved);
  }
}
BENCHMARK(BM_LoadNormalizeSaveTypical)->Unit(benchmark::kMicrosecond);

void BM_ReadNormalizeWriteTextTypical(benchmark::State& state) {
  std::string text = settings_to_text(typical());
  for (auto _ : state) {
    auto s = settings_from_text(text);
    normalize(*s);
    benchmark::DoNotOptimize(settings_to_text(*s));
  }
}
BENCHMARK(BM_ReadNormalizeWriteTextTypical)->Unit(benchmark::kMicrosecond);

void BM_RescueDamaged(benchmark::State& state) {
  std::string text = damaged(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto s = rescue_settings(text, [](const std::string&) {});
    normalize(*s);
    benchmark::DoNotOptimize(settings_to_text(*s));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RescueDamaged)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_LoadNormalizeSaveDamaged(benchmark::State& state) {
  testing::TempDir dir;
  auto file = dir / "settings.json";
  std::string text = damaged(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    testing::write_text(file, text);
    std::filesystem::remove(dir / "settings.json.corrupt");
    state.ResumeTiming();
    auto store = SettingsStore::load(file);  // rescues, copies aside, writes back
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_LoadNormalizeSaveDamaged)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ambrelle
