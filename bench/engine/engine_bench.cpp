// The cost of one engine round, on the real display and colour services over
// the simulated displays, in simulated time (no round waits for real).
// Gliding: brightness and contrast move every third round (a 30 s
// transition), the colour every round while it moves, the state goes out at
// most every other round. Idle: the 5 s rounds, each with a display check.

#include <atomic>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "engine/engine.hpp"
#include "support/log.hpp"

namespace ambrelle {
namespace {

class SimClock final : public EngineClock {
 public:
  Instant now() override {
    return 1710936000 + std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
  }
  TimePoint monotonic() override { return TimePoint{} + elapsed_; }
  bool wait(WakeSignal& signal, Duration timeout) override {
    if (signal.take()) return true;
    elapsed_ += timeout;
    return false;
  }

 private:
  Duration elapsed_{};
};

struct Bench {
  Bench() : state(signals, SettingsStore(folder() / "settings.json", settings_for(20, 3400))) {
    log::set_max_level(log::Level::Error);  // the simulated displays announce themselves
    state.displays =
        DisplayService::start(signals.held_elsewhere, [] { return select_display_backend("1"); })
            .value();
    state.colour = ColorService::start(signals.held_elsewhere, signals.exiting.flag(),
                                       [] { return select_color_backend("1", true); })
                       .value();
    EngineEnvironment environment;
    environment.clock = std::make_shared<SimClock>();
    environment.process_names = [] { return Result<std::vector<std::string>>(std::vector<std::string>{}); };
    engine = std::make_unique<Engine>(state, outlets, outlets, std::move(environment));
    engine->begin();
  }
  ~Bench() {
    engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
  }

  static std::filesystem::path folder() {
    static const auto path = [] {
      auto p = std::filesystem::temp_directory_path() / "ambrelle-engine-bench";
      std::filesystem::create_directories(p);
      return p;
    }();
    return path;
  }
  static Settings settings_for(std::uint16_t percent, std::uint16_t kelvin) {
    Settings settings;
    settings.configuration.brightness = {percent, percent, {}};
    settings.configuration.contrast = {percent, percent, {}};
    settings.configuration.warmth = {kelvin, kelvin, {}};
    settings.transition_seconds = 30;
    settings.updates.check = false;
    return settings;
  }
  void aim_at(std::uint16_t percent, std::uint16_t kelvin) {
    (void)(*state.settings.lock())->update([&](Settings& s) {
      s.configuration = settings_for(percent, kelvin).configuration;
    });
  }

  // Nothing to publish to; no side jobs.
  struct Outlets final : StatePublisher, EngineJobs {
    void publish() override {}
    void emit_state() override {}
    Status start_location_detection() override { return {}; }
    void start_update_check() override {}
    void start_update_install() override {}
  };

  Signals signals;
  AppState state;
  Outlets outlets;
  std::unique_ptr<Engine> engine;
};

void BM_EngineRoundGliding(benchmark::State& state) {
  Bench bench;
  // A 60-point glide takes 180 rounds; turning round every 150 keeps it going.
  bool up = true;
  std::int64_t rounds = 0;
  for (auto _ : state) {
    if (++rounds % 150 == 0) {
      state.PauseTiming();
      up = !up;
      bench.aim_at(up ? 80 : 20, up ? 5000 : 3400);
      state.ResumeTiming();
    }
    bench.engine->run_round();
  }
}
BENCHMARK(BM_EngineRoundGliding);

void BM_EngineRoundIdle(benchmark::State& state) {
  Bench bench;
  for (int i = 0; i < 600; ++i) bench.engine->run_round();  // arrive
  for (auto _ : state) bench.engine->run_round();
}
BENCHMARK(BM_EngineRoundIdle);

}  // namespace
}  // namespace ambrelle
