// The engine's thread, its start sequence and the loop that decides each
// round's steps. The steps themselves live in engine_levels.cpp and
// engine_colour.cpp, the display checks in engine_displays.cpp; the threading
// model is described in engine.hpp.

#include "engine/engine.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/curves.hpp"
#include "engine/engine_log.hpp"
#include "engine/rivals.hpp"
#include "support/log.hpp"

namespace ambrelle {
namespace {

using engine_log::kLog;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr log::Target kRivalsLog{"ambrelle_lib::rivals"};

std::string join(const std::vector<std::string>& names) {
  std::string joined;
  for (const auto& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

}  // namespace

Engine::Engine(AppState& state, StatePublisher& publisher, EngineJobs& jobs,
               EngineEnvironment environment)
    : state_(state),
      publisher_(publisher),
      jobs_(jobs),
      clock_(std::move(environment.clock)),
      process_names_(std::move(environment.process_names)),
      watch_foreground_(std::move(environment.watch_foreground)) {
  if (!clock_) clock_ = system_engine_clock();
  if (!process_names_) process_names_ = running_process_names;
  if (!watch_foreground_) watch_foreground_ = ambrelle::watch_foreground;
  if (state_.ambient) {
    state_.ambient->set_on_change([this] {
      ambient_moved_.store(true);
      wake_.wake();
    });
  }
}

Engine::~Engine() {
  stop();
  if (state_.ambient) state_.ambient->set_on_change(nullptr);
}

void Engine::stop() {
  thread_.stop();
}

Status Engine::start() {
  auto started = thread_.start(
      "lumo-engine", [this](Worker::Context&) { run(); },
      [this] {
        stopping_.store(true);
        wake_.wake();
      });
  if (!started) return fail("the engine thread must start");
  return {};
}

void Engine::run() {
  try {
    begin();
  } catch (const std::exception& e) {
    kLog.error("the engine's start failed: {}; running the loop anyway", e.what());
  }
  while (!stopping_.load()) run_round();
}

void Engine::wake() {
  commanded_.store(true);
  wake_.wake();
}

bool Engine::claimed() const { return state_.signals.held_elsewhere.load(); }

std::optional<Settings> Engine::copy_settings() {
  auto settings = state_.settings.lock();
  if (!settings) return std::nullopt;
  return (*settings)->read();
}

void Engine::publish() {
  loop_.emit_pending = false;
  loop_.since_emit = {};
  publisher_.publish();
}

void Engine::emit_state() {
  loop_.emit_pending = false;
  loop_.since_emit = {};
  publisher_.emit_state();
}

void Engine::begin() {
  loop_.last_tick = clock_->monotonic();
  rescan();
  const Instant now = clock_->now();
  put_back_manual_colours(now);
  check_rivals();
  publish();

  loop_.active = true;
  loop_.quick = false;
  loop_.since_level_step = {};
  loop_.since_colour_step = {};
  loop_.since_check = {};
  loop_.since_emit = kStepSpacing;
  loop_.retry_refused = true;
  loop_.last_tick = clock_->monotonic();
  loop_.last_check = now;
  loop_.last_rescan = now;
  loop_.last_rivals = now;
  loop_.started = now;
  loop_.last_location_attempt = 0;
}

void Engine::run_round() {
  Duration timeout = loop_.active ? Duration(kGlideTick) : Duration(kIdleWait);
  // A change that a step made too soon after the last emission is sent as
  // soon as the spacing allows, not at the next display check.
  if (loop_.emit_pending && loop_.since_emit < kStepSpacing) {
    timeout = std::min(timeout, Duration(kStepSpacing) - loop_.since_emit);
  }
  // A pending restore after a wake-up is not left to the next idle wait.
  if (loop_.wake_restore_due) {
    timeout = std::clamp(*loop_.wake_restore_due - clock_->monotonic(), Duration{}, timeout);
  }
  // Nor a change of the room's light that waits out its interval; steady
  // light has none, and costs no wake-up.
  if (state_.ambient) {
    if (auto due = state_.ambient->due()) {
      timeout = std::clamp(*due - clock_->monotonic(), Duration{}, timeout);
    }
  }
  const bool woken = clock_->wait(wake_, timeout);
  if (stopping_.load()) return;
  try {
    round(woken);
  } catch (const std::exception& e) {
    // A lock held at the time is now poisoned and its steps skip from here
    // on; the loop itself carries on.
    kLog.error("an engine round failed: {}; carrying on", e.what());
  }
}

void Engine::round(bool woken) {
  const auto tick = clock_->monotonic();
  const Duration waited = std::max(Duration{}, tick - loop_.last_tick);
  loop_.last_tick = tick;
  loop_.since_level_step += waited;
  loop_.since_colour_step += waited;
  loop_.since_check += waited;
  loop_.since_emit += waited;
  const Instant now = clock_->now();

  // A wake that only the foreground watcher or the room's light rang starts
  // a glide at the usual pace (the foreground's colour glide is its own);
  // one whose reason was taken by an earlier round is spent. A wake() that
  // comes after the wait ended is kept for the next round, which its ring
  // will end at once.
  const bool ambient_wake = ambient_moved_.exchange(false);
  const bool commanded = woken && commanded_.exchange(false);
  const bool front_changed = front_changed_.exchange(false);
  if (woken && commanded) {
    loop_.active = true;
    loop_.quick = true;
    loop_.since_level_step = {};
    loop_.since_colour_step = {};
    loop_.retry_refused = true;
  } else if (front_changed) {
    // The next colour steps glide from here: the first is one tick's worth,
    // whatever part of an idle wait has passed (the colour step takes a zero
    // limit as "go there at once").
    loop_.active = true;
    loop_.since_colour_step = std::min(loop_.since_colour_step, Duration(kGlideTick));
  }
  if (follow_ambient() || ambient_wake) {
    if (!loop_.active) {
      loop_.since_level_step = {};
      loop_.since_colour_step = {};
    }
    loop_.active = true;
  }

  std::uint32_t transition = 0;
  std::optional<NeutralFullscreen> neutral_fullscreen;
  if (auto settings = state_.settings.lock()) {
    const Settings& s = (*settings)->settings();
    transition = s.transition_seconds;
    if (s.neutral_fullscreen.enabled) neutral_fullscreen = s.neutral_fullscreen;
  }
  if (loop_.quick) transition = std::min(transition, kQuickSeconds);
  watch_foreground(neutral_fullscreen.has_value());
  const bool fullscreen = fullscreen_program(neutral_fullscreen).has_value();

  const auto level_ms = duration_cast<milliseconds>(loop_.since_level_step).count();
  const auto colour_ms = duration_cast<milliseconds>(loop_.since_colour_step).count();
  const bool level_due = loop_.since_level_step >= kStepSpacing;

  bool stepped = false;
  bool changed = false;
  auto take_level_step = [&](std::uint8_t limit) {
    loop_.active = false;
    changed |= level_step(limit, now);
    loop_.since_level_step = {};
    stepped = true;
  };
  auto take_colour_step = [&](double limit) {
    changed |= colour_step(limit, now, fullscreen);
    loop_.since_colour_step = {};
    stepped = true;
  };

  if (transition > 0) {
    // The level may move 100 points per transition, so floor(100·A/T) now;
    // the colour the whole mired range per transition.
    const std::int64_t points =
        std::clamp<std::int64_t>(level_ms * 100 / (std::int64_t{transition} * 1000), 0, 100);
    double mired = static_cast<double>(colour_ms) * kMiredRange / (transition * 1000.0);
    if (fullscreen) {
      mired = std::max(mired, static_cast<double>(colour_ms) * kMiredRange /
                                  static_cast<double>(kNeutralGlide.count()));
    }
    if (points >= 1 && level_due) {
      take_level_step(static_cast<std::uint8_t>(points));
      take_colour_step(mired);
    } else if (mired >= 1.0) {
      take_colour_step(mired);
    }
  } else {
    if (level_due) take_level_step(100);
    take_colour_step(kMiredRange);
  }

  if (stepped) loop_.quick = loop_.quick && loop_.active;
  if (changed) loop_.emit_pending = true;
  if (loop_.emit_pending && loop_.since_emit >= kStepSpacing) emit_state();

  bool displays_moved = false;
  if (seconds_between(now, loop_.last_check) >= kMovedFlagSeconds) {
    displays_moved = state_.signals.displays_moved.exchange(false);
  }
  // Notifications that arrive while a restore is pending join it.
  if (state_.signals.displays_woke.exchange(false) && !loop_.wake_restore_due) {
    loop_.wake_restore_due = tick + kWakeRestoreDelay;
  }
  const bool woke = loop_.wake_restore_due && tick >= *loop_.wake_restore_due;
  if (woke) loop_.wake_restore_due.reset();
  if (loop_.since_check >= kCheckEvery || displays_moved || woke) {
    display_check(displays_moved, woke, now);
    loop_.since_check = {};
  }
  // The restored displays' colour is written again at the next step, soon.
  if (woke) loop_.active = true;
}

void Engine::watch_foreground(bool wanted) {
  if (wanted == loop_.watching_foreground) return;
  loop_.watching_foreground = wanted;
  if (!wanted) {
    foreground_.reset();
    if (auto status = state_.status.lock()) (*status)->set_foreground({});
    return;
  }
  auto watcher = watch_foreground_([this](const Foreground& front) {
    bool changed = false;
    if (auto status = state_.status.lock()) changed = (*status)->set_foreground(front);
    if (!changed) return;
    front_changed_.store(true);
    wake_.wake();
  });
  if (!watcher) {
    kLog.warn(
        "cannot tell when a full-screen program is in front ({}); the colour follows the schedule",
        watcher.error());
    return;
  }
  foreground_ = std::move(*watcher);
}

std::optional<std::string> Engine::fullscreen_program(
    const std::optional<NeutralFullscreen>& setting) {
  std::optional<std::string> program;
  if (setting) {
    auto status = state_.status.lock();
    if (status) program = neutral_for(*setting, (*status)->foreground());
  }
  if (program != loop_.fullscreen) {
    if (program) {
      kLog.info("{} is full-screen in front; the colour goes neutral",
                program->empty() ? "a program" : *program);
    } else {
      kLog.info("no full-screen program in front any more; the colour follows the schedule again");
    }
    loop_.fullscreen = program;
  }
  return program;
}

void Engine::check_rivals() {
  auto names = process_names_();
  if (!names) {
    kRivalsLog.debug("could not list processes to look for other colour apps: {}", names.error());
  }
  std::vector<std::string> found = find_rivals(names ? *names : std::vector<std::string>{});

  auto status = state_.status.lock();
  if (!status) return;
  if (!(*status)->set_rivals(found)) return;
  if (found.empty()) {
    kLog.info("no other colour app is running any more");
  } else {
    kLog.info("{} is running and writes colour too", join(found));
  }
}

}  // namespace ambrelle
