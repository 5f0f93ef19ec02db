/*
 * Remembers for each display the instant its pause ends and chooses the next queued request from
 * that. wrote() pushes an end further out, quiet_at() looks it up, and pick() drops the pauses
 * that are over, then walks the queue from the front until a request may go or only a due time is
 * left to report.
 */
#include "display_service/write_pacing.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace ambrelle {

void WritePacing::wrote(const std::string& display, Clock::time_point end,
                        std::chrono::milliseconds spacing, Clock::duration took) {
  if (spacing <= std::chrono::milliseconds::zero()) return;
  // With a 50 ms spacing, a write that took 400 ms is followed by 400 ms of quiet, and one that
  // took 3 s by 1000 ms.
  const Clock::duration pause =
      std::min<Clock::duration>(std::max<Clock::duration>(spacing, took), kLongestSpacing);
  Clock::time_point& until = quiet_until_[display];
  // A shorter pause from a later write must not cut short one that still runs.
  until = std::max(until, end + pause);
}

WritePacing::Clock::time_point WritePacing::quiet_at(const std::string& display) const {
  if (display.empty()) {
    Clock::time_point latest{};
    for (const auto& [id, until] : quiet_until_) latest = std::max(latest, until);
    return latest;
  }
  auto it = quiet_until_.find(display);
  return it == quiet_until_.end() ? Clock::time_point{} : it->second;
}

WritePacing::Pick WritePacing::pick(std::span<const std::string> queued, Clock::time_point now) {
  std::erase_if(quiet_until_, [&](const auto& entry) { return entry.second <= now; });
  Pick pick;
  auto consider = [&](Clock::time_point due) {
    if (!pick.due || due < *pick.due) pick.due = due;
  };
  std::set<std::string_view> waiting;  // displays with an earlier request held back
  for (std::size_t i = 0; i < queued.size(); ++i) {
    const std::string& display = queued[i];
    if (display.empty()) {
      // Everything before it goes first; nothing behind it passes it.
      if (i == 0) {
        const Clock::time_point due = quiet_at(display);
        if (due <= now) return {i, std::nullopt};
        consider(due);
      }
      break;
    }
    // Skipping keeps one display's requests in order: with A paused and B quiet, the queue A, A, B
    // gives index 2.
    if (waiting.contains(display)) continue;
    const Clock::time_point due = quiet_at(display);
    if (due <= now) return {i, std::nullopt};
    consider(due);
    waiting.insert(display);
  }
  return pick;
}

}  // namespace ambrelle
