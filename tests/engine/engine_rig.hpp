#pragma once
// An engine on real display and colour services over a simulated desk and
// screen, driven in simulated time on the test's own thread: each
// run_round() waits instantly (a wake ends the wait at once, otherwise the
// clock jumps by the whole wait). The colour guard is given a clock that
// never lets it run a cycle.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "color_service/manual_clock.hpp"
#include "color_service/screen_backend.hpp"
#include "desk.hpp"
#include "engine/engine.hpp"
#include "hw_color/ramp.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace ambrelle::testing {

using namespace std::chrono_literals;

class SimClock final : public EngineClock {
 public:
  explicit SimClock(Instant start) : start_(start) {}

  Instant now() override {
    return start_ + std::chrono::duration_cast<std::chrono::seconds>(elapsed()).count();
  }
  TimePoint monotonic() override { return TimePoint{} + elapsed(); }
  bool wait(WakeSignal& signal, Duration timeout) override {
    if (signal.take()) return true;
    advance(timeout);
    return false;
  }

  // Time passes outside any wait (as a slow hardware call would take it).
  void advance(Duration by) { elapsed_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count(); }
  Duration elapsed() const {
    return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(elapsed_ns_.load()));
  }

 private:
  const Instant start_;
  std::atomic<std::int64_t> elapsed_ns_{0};  // read by hooks on the worker threads too
};

// Levels the schedule holds all day, so that no test depends on the time of
// day, the place or the time zone: brightness 80, contrast 50, colour 3400 K.
inline Settings steady_settings() {
  Settings settings;
  settings.configuration.brightness = {80, 80, {}};
  settings.configuration.contrast = {50, 50, {}};
  settings.configuration.warmth = {3400, 3400, {}};
  settings.transition_seconds = 30;
  settings.updates.check = false;
  return settings;
}

inline constexpr Instant kNoon = 1710936000;  // 2024-03-20 12:00 UTC

// A light sensor the test reads out: light() and unavailable() report as a
// source would, from the test's thread.
struct ScriptedSensor final : AmbientSensor {
  void start(AmbientReadings& to) override {
    readings = &to;
    ++starts;
  }
  void stop() override {
    if (readings != nullptr) ++stops;
    readings = nullptr;
  }
  void light(double lux) const {
    ASSERT_NE(readings, nullptr);
    readings->light(lux);
  }

  AmbientReadings* readings = nullptr;  // while started
  int starts = 0;
  int stops = 0;
};

// The program's side of the engine, as functions a test sets; an unset one
// does nothing (the location detection then reports that it started).
struct TestOutlets final : StatePublisher, EngineJobs {
  std::function<void()> on_publish, on_emit, on_update_check, on_update_install;
  std::function<Status()> on_location;

  void publish() override {
    if (on_publish) on_publish();
  }
  void emit_state() override {
    if (on_emit) on_emit();
  }
  Status start_location_detection() override { return on_location ? on_location() : Status{}; }
  void start_update_check() override {
    if (on_update_check) on_update_check();
  }
  void start_update_install() override {
    if (on_update_install) on_update_install();
  }
};

struct Rig {
  // `engine_clock` replaces the simulated clock (the threaded tests run the
  // engine's thread on real time).
  explicit Rig(Settings settings = steady_settings(), std::filesystem::path settings_file = {},
               std::shared_ptr<EngineClock> engine_clock = nullptr)
      : state(signals, SettingsStore(settings_file.empty() ? dir / "settings.json" : settings_file,
                                     std::move(settings))) {
    auto displays = DisplayService::start(signals.held_elsewhere, [desk = desk] {
      return std::make_unique<DeskBackend>(desk);
    });
    auto colours = ColorService::start(
        signals.held_elsewhere, signals.exiting.flag(),
        [screen = screen] { return std::make_unique<ScreenBackend>(screen); },
        {guard_clock, std::chrono::milliseconds(1000)});  // the guard never gets a cycle
    EXPECT_TRUE(displays && colours);
    state.displays = std::move(*displays);
    state.colour = std::move(*colours);
    auto scripted = std::make_unique<ScriptedSensor>();
    sensor = scripted.get();
    state.ambient = std::make_unique<AmbientLight>(std::move(scripted),
                                                   [clock = clock] { return clock->monotonic(); });

    outlets.on_publish = [this] { ++publishes; };
    outlets.on_emit = [this] {
      ++emits;
      emitted_at.push_back(clock->elapsed());
    };
    EngineEnvironment environment;
    environment.clock = engine_clock ? std::move(engine_clock) : clock;
    environment.watch_foreground =
        [this](ForegroundListener listener) -> Result<std::unique_ptr<ForegroundWatcher>> {
      std::lock_guard lock(front_mutex);
      if (watch_fails) return fail(*watch_fails);
      ++watchers_started;
      front_listener = std::move(listener);
      return std::unique_ptr<ForegroundWatcher>(std::make_unique<FakeWatcher>(*this));
    };
    environment.process_names = [this]() -> Result<std::vector<std::string>> {
      std::lock_guard lock(processes_mutex);
      if (processes_fail) return fail("access denied");
      return processes;
    };
    engine = std::make_unique<Engine>(state, outlets, outlets, std::move(environment));
  }

  ~Rig() { engine.reset(); }

  void run_for(EngineClock::Duration span) {
    const auto end = clock->elapsed() + span;
    while (clock->elapsed() < end) engine->run_round();
  }
  // Runs rounds until `done` holds; false when it still does not after `limit`.
  bool run_until(const std::function<bool()>& done, EngineClock::Duration limit) {
    const auto end = clock->elapsed() + limit;
    while (!done()) {
      if (clock->elapsed() >= end) return false;
      engine->run_round();
    }
    return true;
  }

  // As the foreground watcher's thread would report; false when the engine
  // runs no watcher.
  bool show_in_front(const Foreground& front) {
    std::lock_guard lock(front_mutex);
    if (!front_listener) return false;
    front_listener(front);
    return true;
  }
  bool watching_foreground() {
    std::lock_guard lock(front_mutex);
    return static_cast<bool>(front_listener);
  }

  void change(const std::function<void(Settings&)>& edit) {
    auto settings = state.settings.lock();
    ASSERT_TRUE(settings);
    ASSERT_TRUE((*settings)->update(edit).ok());
  }
  Settings settings() { return (*state.settings.lock())->read(); }
  EngineStatus status() { return **state.status.lock(); }
  template <typename F>
  void edit_status(F edit) {
    auto status = state.status.lock();
    edit(**status);
  }
  std::optional<std::uint16_t> applied_kelvin(const DisplayId& id) {
    return (*state.status.lock())->colour(id);
  }
  std::optional<std::uint8_t> known_level(const DisplayId& id, Metric metric) {
    return (*state.status.lock())->level({id, metric});
  }
  // Whether the screen shows exactly the ramp of `kelvin`.
  bool shows(const DisplayId& id, std::uint16_t kelvin) {
    return screen->on_screen(id) == hw_color::ramp_for_kelvin(kelvin);
  }
  bool shows_neutral(const DisplayId& id) {
    auto shown = screen->on_screen(id);
    return !shown || *shown == hw_color::neutral_ramp();
  }

  // Begins with every level and colour where the schedule wants it (noon:
  // 80 % brightness, 3400 K on both displays).
  void begin_settled() {
    desk->set("a", Metric::Brightness, 80);
    desk->set("b", Metric::Brightness, 80);
    engine->begin();
    ASSERT_TRUE(run_until([&] { return shows("a", 3400) && shows("b", 3400); }, std::chrono::seconds(30)));
    run_for(std::chrono::seconds(10));
  }

  Signals signals;
  TempDir dir;
  std::shared_ptr<Desk> desk = std::make_shared<Desk>();
  std::shared_ptr<Screen> screen = std::make_shared<Screen>();
  std::shared_ptr<ManualClock> guard_clock = std::make_shared<ManualClock>();
  std::shared_ptr<SimClock> clock = std::make_shared<SimClock>(kNoon);
  AppState state;
  ScriptedSensor* sensor = nullptr;  // owned by state.ambient

  std::mutex processes_mutex;
  std::vector<std::string> processes;  // guarded by processes_mutex
  bool processes_fail = false;         // guarded by processes_mutex

  // The foreground watcher the engine starts: the test plays the system.
  struct FakeWatcher final : ForegroundWatcher {
    explicit FakeWatcher(Rig& owner) : rig(owner) {}
    ~FakeWatcher() override {
      std::lock_guard lock(rig.front_mutex);
      rig.front_listener = nullptr;
    }
    Rig& rig;
  };
  std::mutex front_mutex;
  ForegroundListener front_listener;       // guarded by front_mutex; while a watcher lives
  int watchers_started = 0;                // guarded by front_mutex
  std::optional<std::string> watch_fails;  // guarded by front_mutex

  std::atomic<int> publishes{0};
  std::atomic<int> emits{0};
  std::vector<EngineClock::Duration> emitted_at;  // engine thread (here: the test's)
  TestOutlets outlets;
  std::unique_ptr<Engine> engine;
};

// The engine's info and warning lines, without their prefix.
inline std::vector<std::string> engine_lines(const LogCapture& log) {
  std::vector<std::string> lines;
  for (const auto& line : log.lines()) {
    for (const char* prefix : {"[ambrelle_lib::engine][INFO] ", "[ambrelle_lib::engine][WARN] "}) {
      if (line.starts_with(prefix)) lines.push_back(line.substr(std::string(prefix).size()));
    }
  }
  return lines;
}

}  // namespace ambrelle::testing
