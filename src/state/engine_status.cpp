/*
 * Applies the rules for the hold, the colour memory and change detection. Nothing here locks, so
 * callers hold the record's lock around each call. A colour outcome may touch two containers, and
 * lookups return nothing for a missing key.
 */
#include "state/engine_status.hpp"

namespace ambrelle {

void EngineStatus::start_hold(Instant now, std::uint32_t minutes) {
  // Widened before multiplying: 71582789 minutes make 4294967340 seconds, which would wrap in 32
  // bits.
  hold_ = {true, add_seconds(now, std::int64_t{minutes} * 60)};
}

void EngineStatus::end_hold() { hold_.active = false; }

void EngineStatus::record_colour(const DisplayId& id, std::uint16_t kelvin, ColorOutcome outcome) {
  switch (outcome) {
    case ColorOutcome::Applied:
    case ColorOutcome::Deferred:
      manual_colours_[id] = kelvin;
      refused_.erase(id);
      break;
    case ColorOutcome::Refused:
      // An earlier colour stays in manual_colours_, so a display can be in both containers until a
      // later success or a forget.
      refused_.insert(id);
      break;
    case ColorOutcome::NotApplied:
      break;
  }
}

void EngineStatus::forget_colour(const DisplayId& id) {
  manual_colours_.erase(id);
  refused_.erase(id);
}

void EngineStatus::forget_all_colours() {
  manual_colours_.clear();
  refused_.clear();
}

std::optional<std::uint16_t> EngineStatus::colour(const DisplayId& id) const {
  auto it = manual_colours_.find(id);
  if (it == manual_colours_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint8_t> EngineStatus::level(const LevelKey& key) const {
  auto it = levels_.find(key);
  if (it == levels_.end()) return std::nullopt;
  return it->second;
}

std::vector<DisplayId> EngineStatus::accepting_colour() const {
  std::vector<DisplayId> ids;
  for (const auto& display : color_displays_) {
    if (display.accepts_color) ids.push_back(display.id);
  }
  return ids;
}

bool EngineStatus::set_rivals(std::vector<std::string> rivals) {
  // Order counts: the same names in another order are a change.
  if (rivals_ == rivals) return false;
  rivals_ = std::move(rivals);
  return true;
}

bool EngineStatus::set_foreground(Foreground front) {
  if (foreground_ == front) return false;
  foreground_ = std::move(front);
  return true;
}

}  // namespace ambrelle
