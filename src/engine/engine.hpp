#pragma once
// The engine, "lumo-engine": keeps every display where the schedule wants it.
// It glides brightness and contrast (through the display worker) and the
// screen colour (through the colour service) toward the day curves, leaves
// them alone while the user holds the schedule, notices displays coming and
// going and puts back the levels of one that returns, notices levels changed
// by something else, and from its loop starts the periodic side jobs: the
// rival-program check, location re-detection and the update check.
//
// Threading model:
// - One thread, started by start(), runs the start sequence and then the loop
//   for as long as the Engine lives. Everything in Loop (the accumulators, the
//   glide flags, the display-check bookkeeping, the settle record) belongs to
//   that thread alone.
// - A wake-up of the machine or its screens reaches the engine as
//   Signals::displays_woke plus a wake(); the engine restores every display
//   kWakeRestoreDelay after the first such notification, once per burst.
// - While settings.neutralFullscreen is on, the engine owns a foreground
//   watcher (foreground/foreground.hpp) with its own thread; the engine
//   thread starts and drops it as the setting changes. The watcher's
//   listener records the program in front in EngineStatus and wakes the
//   engine without making its glides quick: the colour then goes neutral
//   within a second (kNeutralGlide) while levels keep their pace.
// - Other threads may call wake(), rescan(), restore_all(), record_colour(),
//   forget_colour() and forget_all_colours(): commands, the display-events
//   listener, the claim watcher, the updater and the exit sequence. These
//   touch only AppState (under its locks) and the hardware services (which
//   serialise all hardware access on their workers).
// - Locks: the settings lock, then the EngineStatus lock, never the other way
//   round; neither is held while waiting for a hardware worker or a hook.
//   Every level write is checked against EngineStatus before and after it, so
//   a level that a command records while an engine write is under way wins:
//   the engine puts the command's value back on the display.
// - A poisoned lock makes the step that needed it skip this round.
//
// In tests and benchmarks the thread is not started: begin() and run_round()
// drive the same code on the caller's thread, with a clock that moves
// simulated time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "state/app_state.hpp"
#include "engine/engine_clock.hpp"
#include "state/engine_interfaces.hpp"
#include "state/engine_status.hpp"
#include "engine/instant.hpp"
#include "engine/sun_calendar.hpp"
#include "foreground/foreground.hpp"
#include "support/result.hpp"
#include "support/worker.hpp"

namespace ambrelle {

// Where the engine gets its time and the process list from; the defaults are
// the real ones.
struct EngineEnvironment {
  std::shared_ptr<EngineClock> clock = system_engine_clock();
  std::function<Result<std::vector<std::string>>()> process_names;  // empty: the running processes
  // empty: the platform's watch_foreground
  std::function<Result<std::unique_ptr<ForegroundWatcher>>(ForegroundListener)> watch_foreground;
};

// The engine publishes once at start and at the end of every display check
// (about every 5 s), and emits the state alone after steps that changed a
// display (at most once per 200 ms); it calls `publisher` and `jobs` on its
// own thread with no lock held.
class Engine final : public EngineControl {
 public:
  // Waits of the loop.
  static constexpr std::chrono::milliseconds kGlideTick{100};
  static constexpr std::chrono::seconds kIdleWait{5};
  // Brightness and contrast steps come no closer together than this, and the
  // steps emit the state no more often.
  static constexpr std::chrono::milliseconds kStepSpacing{200};
  // The longest glide started by a wake-up.
  static constexpr std::uint32_t kQuickSeconds = 3;
  // The whole colour range in mired, 10^6/1200 - 10^6/10000: a colour step
  // with this limit reaches any colour.
  static constexpr double kMiredRange = 1e6 / 1200.0 - 1e6 / 10000.0;
  // While a full-screen program is in front the colour crosses the whole
  // range toward neutral in this long at most, so it is neutral within a
  // second from any colour at the glide's 100 ms ticks. Afterwards the
  // schedule's colour comes back at its usual pace.
  static constexpr std::chrono::milliseconds kNeutralGlide{750};
  // Display checks.
  static constexpr std::chrono::seconds kCheckEvery{5};
  static constexpr std::int64_t kMovedFlagSeconds = 2;
  static constexpr std::int64_t kRescanSeconds = 60;
  static constexpr std::int64_t kRivalSeconds = 30;
  static constexpr std::int64_t kSettleSeconds = 45;
  static constexpr int kCalmRounds = 2;
  // After the machine or its screens wake up, monitors take a moment before
  // they answer DDC/CI again; the restore waits this long after the first
  // notification of a burst, and the ones that follow join it.
  static constexpr std::chrono::seconds kWakeRestoreDelay{3};
  // Location re-detection: a detected place this old is looked for again,
  // at most once per retry interval.
  static constexpr std::int64_t kLocationMaxAgeSeconds = 43200;
  static constexpr std::int64_t kLocationRetrySeconds = 300;
  // Background update checks: the first more than this long after the start,
  // the next more than the interval after the last.
  static constexpr std::int64_t kFirstUpdateCheckSeconds = 59;
  static constexpr std::int64_t kUpdateCheckSeconds = 21599;

  // `state` (with its display and colour services), `publisher` and `jobs`
  // must outlive the engine.
  Engine(AppState& state, StatePublisher& publisher, EngineJobs& jobs,
         EngineEnvironment environment = {});
  // Stops the thread, if it runs, and waits for it.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Spawns "lumo-engine", which runs the start sequence, then the loop.
  // Fails with "the engine thread must start".
  Status start();
  // Ends the thread, if it runs, and waits for it; the calls below still
  // work afterwards, on their callers' threads. Idempotent; not from the
  // engine thread.
  void stop();

  // Any thread. Asks the engine to look at once and glide quickly (at most
  // kQuickSeconds) to its targets; several wakes before it looks count as one.
  void wake() override;
  // Any thread. A full display and colour scan: refreshes the display lists
  // and the known levels (noting levels moved by something else) and the
  // displays' names in the settings. False when the display scan gave no
  // list (the worker is gone, or enumerating failed; both are logged): the
  // previous display list stays.
  bool rescan() override;
  // Any thread. Puts the neutral colour back on every display that accepts a
  // colour and forgets every applied colour.
  void restore_all() override;
  // Any thread. The colour bookkeeping after a ramp was set on a display
  // (also by the colour commands): Applied and Deferred record `kelvin` as
  // the display's colour, Refused adds it to the refused set, NotApplied
  // changes nothing. Then settings.colorApplied follows.
  void record_colour(const DisplayId& id, std::uint16_t kelvin, ColorOutcome outcome) override;
  // Any thread. The display shows its own colour again: no applied colour,
  // not refused. Then settings.colorApplied follows.
  void forget_colour(const DisplayId& id) override;
  void forget_all_colours() override;

  // The thread's work, for driving the engine without the thread (tests,
  // benchmarks): begin() runs the start sequence, each run_round() one pass
  // of the loop, its wait included. Never while the thread runs.
  void begin();
  void run_round();

 private:
  using Duration = EngineClock::Duration;

  // Reattached displays whose levels are being put back.
  struct Settle {
    std::vector<DisplayId> ids;
    Instant deadline = 0;
    std::map<LevelKey, std::uint8_t> remembered;
    int calm_rounds = 0;
  };

  // Engine-thread state.
  struct Loop {
    bool active = false;  // a glide is in progress: 100 ms ticks
    bool quick = false;   // the glide was started by a wake-up
    Duration since_level_step{};   // A
    Duration since_colour_step{};  // B
    Duration since_check{};        // C
    Duration since_emit{};         // E
    bool emit_pending = false;     // a step changed a display since the last emission
    bool retry_refused = false;    // the next colour step asks refusing displays again
    // Displays whose colour write failed (not a refusal): left alone until
    // the next display check, instead of being asked on every colour step.
    std::set<DisplayId> colour_failed;
    EngineClock::TimePoint last_tick{};
    Instant last_check = 0;
    Instant last_rescan = 0;
    Instant last_rivals = 0;
    Instant last_location_attempt = 0;
    Instant started = 0;
    std::optional<std::vector<DisplayId>> attached;  // from the previous display check
    std::optional<Settle> settle;
    // When the restore after a wake-up is due; absent when none is pending.
    std::optional<EngineClock::TimePoint> wake_restore_due;
    // The hold the user is in, the room's light when it began (or last
    // changed) and the brightness offset the user chose then (nothing when
    // they moved no brightness): when that hold lapses, it teaches the
    // ambient curve.
    struct Lesson {
      Instant until = 0;
      double lux = 0.0;
      std::optional<int> chosen;
    };
    std::optional<Lesson> lesson;
    bool watching_foreground = false;  // a foreground watcher was asked for
    // The full-screen program the colour is neutral for, at the last round.
    std::optional<std::string> fullscreen;
    // The colours displays showed when a full-screen program came in front:
    // what a hold that is still in force puts back once it leaves.
    std::map<DisplayId, std::uint16_t> set_aside;
  };

  // One level write planned by a step.
  struct LevelWrite {
    LevelKey key;
    std::optional<std::uint8_t> seen;  // levels when the write was planned
    std::uint8_t percent = 0;
  };

  void run();
  bool claimed() const;
  std::optional<Settings> copy_settings();
  void round(bool woken);

  // Steps; true when they touched a display.
  bool level_step(std::uint8_t limit, Instant now);
  // The room's light: follows the settings and a waiting change that came
  // due; true when the offset moved.
  bool follow_ambient();
  // Notes the light as a hold begins; when the hold has lapsed, teaches the
  // curve from the levels the user kept. True when it taught.
  bool take_lesson(const Settings& settings, const SunCalendar& calendar, Instant now);
  // `fullscreen`: a full-screen program in front wants neutral colour.
  bool colour_step(double limit_mired, Instant now, bool fullscreen);
  // Writes `write.percent` unless the control moved on from `write.seen`
  // meanwhile (or, with `stop_on_hold`, the hold began); afterwards records
  // it, or puts back on the display the value someone else recorded during
  // the write. Whether a write was sent.
  bool write_level_checked(const LevelWrite& write, bool stop_on_hold, Instant now);

  void put_back_manual_colours(Instant now);
  void record_colour_state();
  void check_rivals();
  // Starts or drops the foreground watcher as `wanted` changes.
  void watch_foreground(bool wanted);
  // The program the colour is kept neutral for now (neutral_for), logging
  // when that changes.
  std::optional<std::string> fullscreen_program(const std::optional<NeutralFullscreen>& setting);

  // `woke`: the machine or its screens woke up, and every attached display
  // is treated as reattached.
  void display_check(bool displays_moved, bool woke, Instant now);
  void note_reattached(const std::vector<DisplayId>& fresh, Instant now);
  void settle_round(Instant now);
  void look_for_location(Instant now);
  void schedule_updates(Instant now);

  void publish();
  void emit_state();

  AppState& state_;
  StatePublisher& publisher_;
  EngineJobs& jobs_;
  std::shared_ptr<EngineClock> clock_;
  std::function<Result<std::vector<std::string>>()> process_names_;
  std::function<Result<std::unique_ptr<ForegroundWatcher>>(ForegroundListener)> watch_foreground_;
  WakeSignal wake_;
  std::atomic<bool> stopping_{false};
  // Set with a wake() when the room's light moved the offset: such a wake
  // starts a glide at the usual pace, not a quick one.
  std::atomic<bool> ambient_moved_{false};
  // Set by wake() (a command, a listener): only such a wake makes the glides
  // quick. Set with a ring by the foreground watcher: the colour's own glide.
  std::atomic<bool> commanded_{false};
  std::atomic<bool> front_changed_{false};
  Loop loop_;  // engine thread only
  // Engine thread only (and the destructor); destroyed before wake_ and the
  // flags its listener touches.
  std::unique_ptr<ForegroundWatcher> foreground_;
  Worker thread_;
};

}  // namespace ambrelle
