// The cost of one engine round, on the real display and colour services over
// the simulated displays, in simulated time (no round waits for real).
// Gliding: brightness and contrast move every third round (a 30 s
// transition), the colour every round while it moves, the state goes out at
// most every other round. Idle: the 5 s rounds, each with a display check.
// Steady light: an hour of simulated idle time with the room's light
// followed, its sensor pushing a slightly noisy reading every second, against
// the same hour with the feature off; the counters give the engine's wake-ups
// per hour (they are the same: steady light wakes nothing), and the time is
// that of one reading pushed into the rule.

#include <atomic>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "engine/engine.hpp"
#include "support/log.hpp"

namespace ambrelle {
namespace {

// A sensor the benchmark reads out itself.
struct PushedSensor final : AmbientSensor {
  void start(AmbientReadings& to) override { readings = &to; }
  void stop() override { readings = nullptr; }
  AmbientReadings* readings = nullptr;
};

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
    auto pushed = std::make_unique<PushedSensor>();
    sensor = pushed.get();
    state.ambient = std::make_unique<AmbientLight>(std::move(pushed),
                                                   [clock = clock] { return clock->monotonic(); });
    EngineEnvironment environment;
    environment.clock = clock;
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
  std::shared_ptr<SimClock> clock = std::make_shared<SimClock>();
  AppState state;
  PushedSensor* sensor = nullptr;  // owned by state.ambient
  Outlets outlets;
  std::unique_ptr<Engine> engine;
};

// The engine's rounds in one simulated hour at rest, the room's light
// followed or not; with it, a reading every second around 300 lx (+-5 %).
std::int64_t rounds_in_an_hour(bool follow_room) {
  Bench bench;
  if (follow_room) {
    (void)(*bench.state.settings.lock())->update([](Settings& s) {
      s.ambient_light.enabled = true;
    });
  }
  bench.engine->run_round();  // follows the setting: the sensor starts
  if (follow_room) bench.sensor->readings->light(300.0);
  for (int i = 0; i < 600; ++i) bench.engine->run_round();  // arrive, the offset too
  const auto start = bench.clock->monotonic();
  const auto end = start + std::chrono::hours(1);
  auto next_reading = start;
  std::int64_t rounds = 0;
  std::uint32_t noise = 1;
  while (bench.clock->monotonic() < end) {
    while (follow_room && bench.sensor->readings != nullptr &&
           next_reading <= bench.clock->monotonic()) {
      noise = noise * 1103515245u + 12345u;
      bench.sensor->readings->light(300.0 * (0.95 + 0.1 * ((noise >> 16) % 1000) / 1000.0));
      next_reading += std::chrono::seconds(1);
    }
    bench.engine->run_round();
    ++rounds;
  }
  return rounds;
}

void BM_EngineSteadyLight(benchmark::State& state) {
  const auto without = rounds_in_an_hour(false);
  const auto with = rounds_in_an_hour(true);
  Bench bench;
  (void)(*bench.state.settings.lock())->update([](Settings& s) { s.ambient_light.enabled = true; });
  bench.engine->run_round();
  double lux = 300.0;
  for (auto _ : state) {
    lux = lux == 300.0 ? 310.0 : 300.0;
    bench.sensor->readings->light(lux);
  }
  state.counters["wakes_per_hour_off"] = static_cast<double>(without);
  state.counters["wakes_per_hour_on"] = static_cast<double>(with);
}
BENCHMARK(BM_EngineSteadyLight);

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
