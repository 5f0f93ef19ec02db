#pragma once
// The narrow interfaces between the engine, the commands and the program.
// Each is implemented by the part that owns what it does (Engine implements
// EngineControl; the program implements StatePublisher and EngineJobs), so a
// part that is not wired in is a compile error rather than a silent no-op.
//
// Threading: every method may be called from any thread, with no program lock
// held (the lock order forbids holding one across them).

#include <cstdint>

#include "color_service/color_service.hpp"
#include "hw_display/display.hpp"
#include "support/result.hpp"

namespace ambrelle {

// What commands, the claim watcher and the exit sequence ask of the engine.
class EngineControl {
 public:
  // Look at once and glide quickly to the targets; wakes coalesce.
  virtual void wake() = 0;
  // A full display and colour scan; false when the display scan gave no list.
  virtual bool rescan() = 0;
  // Neutral colour on every display that accepts one; the colour memory is
  // forgotten.
  virtual void restore_all() = 0;
  // The colour memory (EngineStatus's verbs) and then settings.colorApplied.
  virtual void record_colour(const hw_display::DisplayId& id, std::uint16_t kelvin,
                             ColorOutcome outcome) = 0;
  virtual void forget_colour(const hw_display::DisplayId& id) = 0;
  virtual void forget_all_colours() = 0;

 protected:
  ~EngineControl() = default;
};

// Where the state goes: every window, every `ctl --events` follower, the tray.
class StatePublisher {
 public:
  // Builds the snapshot, sends "lumo://state", then refreshes the tray.
  virtual void publish() = 0;
  // Sends "lumo://state" alone (the engine's steps, at most every 200 ms).
  virtual void emit_state() = 0;

 protected:
  ~StatePublisher() = default;
};

// The engine's periodic side jobs, run by the parts that own them; none is
// awaited by the engine.
class EngineJobs {
 public:
  // Starts one location detection. The engine has set
  // Signals::location_running; the detection clears it when it ends. An error
  // means it could not start (the engine clears the flag).
  virtual Status start_location_detection() = 0;
  // A background update check, or the automatic install of the version
  // found; called when updates.check is on and the update stage is Idle.
  virtual void start_update_check() = 0;
  virtual void start_update_install() = 0;

 protected:
  ~EngineJobs() = default;
};

}  // namespace ambrelle
