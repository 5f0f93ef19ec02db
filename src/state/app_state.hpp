#pragma once
// The shared application state, created once at start-up and alive until the
// process ends.
//
// Lock order: whoever needs both takes `settings` first, then `status`. No
// lock is held while waiting for a hardware worker, a network request or the
// window framework. A lock whose holder failed (Guarded's poisoning) makes
// commands report "internal state was left inconsistent by an earlier error"
// and the engine skip the step that needed it.

#include <atomic>
#include <memory>

#include "color_service/color_service.hpp"
#include "config/settings_store.hpp"
#include "display_service/display_service.hpp"
#include "state/ambient_light.hpp"
#include "state/engine_status.hpp"
#include "state/exit_state.hpp"
#include "support/guarded.hpp"

namespace ambrelle {

// Process-wide flags. They outlive every thread that reads them.
struct Signals {
  std::atomic<bool> held_elsewhere{false};    // another process holds the screens
  std::atomic<bool> displays_moved{false};    // taken by the engine with an exchange
  // The machine or its screens woke up (resume, unlock, display on): taken by
  // the engine with an exchange, which then restores every display.
  std::atomic<bool> displays_woke{false};
  std::atomic<bool> location_running{false};  // one location detection at a time
  ExitState exiting;                          // the colour is leaving the screens
};

struct AppState {
  AppState(Signals& process_signals, SettingsStore store)
      : signals(process_signals), settings(std::move(store)) {}

  Signals& signals;
  Guarded<SettingsStore> settings;
  Guarded<EngineStatus> status;
  std::unique_ptr<DisplayService> displays;
  std::unique_ptr<ColorService> colour;
  // The room's light; null leaves brightness to the schedule alone.
  std::unique_ptr<AmbientLight> ambient;
};

}  // namespace ambrelle
