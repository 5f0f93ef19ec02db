#pragma once
// The engine's live record, shared with commands and the snapshot under its
// own lock in AppState (taken after the settings lock when both are needed).
//
// Every change goes through one of the verbs below, so that the rules of the
// schedule hold and of the colour memory are written once: the engine and the
// commands call the same verbs. Readers (the snapshot, the tray) take the
// record as a const reference and see only the read-only view.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "color_service/color_service.hpp"
#include "config/shortcuts.hpp"
#include "engine/instant.hpp"
#include "state/schedule_hold.hpp"
#include "hw_color/color_backend.hpp"
#include "hw_display/display.hpp"
#include "foreground/foreground.hpp"

namespace ambrelle {

using hw_display::DisplayId;
using hw_display::Metric;

// What the updater is doing and what it found. The stage is also the lock
// on the update machinery: a check or an install runs exactly while the
// stage is not Idle.
struct UpdateStatus {
  enum class Stage { Idle, Checking, Downloading, Installing };
  Stage stage = Stage::Idle;
  std::optional<std::string> available;  // a version found and not installed
  std::optional<std::string> notes;
  std::optional<std::uint8_t> progress;  // percent, while downloading
  std::optional<Instant> last_checked;
  std::optional<std::string> error;
  bool operator==(const UpdateStatus&) const = default;
};

using LevelKey = std::pair<DisplayId, Metric>;

// A global shortcut as the desktop took it: the key chord asked for and
// what became of it.
struct ShortcutBinding {
  KeyChord chord;
  ShortcutState state = ShortcutState::Unsupported;
  bool operator==(const ShortcutBinding&) const = default;
};

class EngineStatus {
 public:
  // ---- The schedule hold.
  // Holds the schedule for `minutes` from `now`; replaces an older hold.
  void start_hold(Instant now, std::uint32_t minutes);
  // Ends the hold at once (the schedule takes over at the next step).
  void end_hold();
  const ScheduleHold& hold() const { return hold_; }
  bool held(Instant now) const { return hold_.in_force(now); }

  // ---- The colour memory.
  // After a ramp was set on a display: Applied and Deferred remember `kelvin`
  // as the display's colour and clear a refusal; Refused marks the display
  // refused (its colour stays what it was); NotApplied changes nothing.
  void record_colour(const DisplayId& id, std::uint16_t kelvin, ColorOutcome outcome);
  // The display shows its own colour again: no applied colour, not refused.
  void forget_colour(const DisplayId& id);
  void forget_all_colours();
  // The colour applied to the display; nothing means neutral.
  std::optional<std::uint16_t> colour(const DisplayId& id) const;
  bool refused(const DisplayId& id) const { return refused_.contains(id); }
  // Some display shows a colour of ours.
  bool colour_applied() const { return !manual_colours_.empty(); }
  const std::map<DisplayId, std::uint16_t>& manual_colours() const { return manual_colours_; }
  const std::set<DisplayId>& refused_set() const { return refused_; }

  // ---- Levels: the last value written by the program or read back.
  void record_level(const LevelKey& key, std::uint8_t percent) { levels_[key] = percent; }
  // The level is unknown until the next read (a write failed, a read failed,
  // the display left).
  void forget_level(const LevelKey& key) { levels_.erase(key); }
  std::optional<std::uint8_t> level(const LevelKey& key) const;
  const std::map<LevelKey, std::uint8_t>& levels() const { return levels_; }
  // Something else changed the control at `now`.
  void note_moved(const LevelKey& key, Instant now) { moved_[key] = now; }
  const std::map<LevelKey, Instant>& moved() const { return moved_; }

  // ---- Scans.
  void set_displays(std::vector<hw_display::DisplayInfo> displays) { displays_ = std::move(displays); }
  void set_color_displays(std::vector<hw_color::ColorDisplay> displays) {
    color_displays_ = std::move(displays);
  }
  void mark_scanned() { scanned_ = true; }
  const std::vector<hw_display::DisplayInfo>& displays() const { return displays_; }
  const std::vector<hw_color::ColorDisplay>& color_displays() const { return color_displays_; }
  // The colour displays that accept a colour, in scan order.
  std::vector<DisplayId> accepting_colour() const;
  bool scanned() const { return scanned_; }

  // ---- Other colour programs found running; true when the list changed.
  bool set_rivals(std::vector<std::string> rivals);
  const std::vector<std::string>& rivals() const { return rivals_; }

  // ---- The program in front, as the foreground watcher last reported it;
  // true when it changed.
  bool set_foreground(Foreground front);
  const Foreground& foreground() const { return foreground_; }

  // ---- The updater's record.
  void set_updates(UpdateStatus updates) { updates_ = std::move(updates); }
  const UpdateStatus& updates() const { return updates_; }

  // ---- The global shortcuts last bound (the settings may ask for newer).
  void set_shortcuts(std::map<ShortcutAction, ShortcutBinding> bindings) {
    shortcuts_ = std::move(bindings);
  }
  const std::map<ShortcutAction, ShortcutBinding>& shortcuts() const { return shortcuts_; }

 private:
  ScheduleHold hold_;
  UpdateStatus updates_;
  std::vector<hw_display::DisplayInfo> displays_;     // last display scan, in scan order
  std::vector<hw_color::ColorDisplay> color_displays_;  // last colour scan
  std::map<LevelKey, std::uint8_t> levels_;  // last written or read; missing = unknown
  std::map<LevelKey, Instant> moved_;        // when something else last changed a control
  std::map<DisplayId, std::uint16_t> manual_colours_;  // applied colour; missing = 6500 K
  std::set<DisplayId> refused_;              // refused the last colour written
  std::vector<std::string> rivals_;          // other colour programs found running
  bool scanned_ = false;                     // the first display scan has finished
  std::map<ShortcutAction, ShortcutBinding> shortcuts_;
  Foreground foreground_;                    // nothing full-screen while nobody watches
};

}  // namespace ambrelle
