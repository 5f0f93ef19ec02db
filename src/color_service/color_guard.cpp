// Threading model: see color_guard.hpp.

#include "color_service/color_guard.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "support/log.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::color_service"};

struct PutBack {
  DisplayId id;
  bool succeeded = false;
};

// Puts back every wanted ramp that is no longer on screen, as long as it is
// still the ramp wanted for that display. A display that turned HDR on is
// dropped from the wanted ramps instead. `noticed` becomes the time the
// first loss was seen.
std::vector<PutBack> put_back_lost_ramps(ColorBackend& backend,
                                         const std::map<DisplayId, Ramp>& wanted,
                                         GuardedColor& guarded, const std::atomic<bool>& exiting,
                                         GuardClock& clock,
                                         std::optional<GuardClock::TimePoint>& noticed) {
  std::vector<PutBack> put_back;
  if (exiting.load()) return put_back;
  for (const auto& [id, ramp] : wanted) {
    if (backend.holds_ramp(id, ramp)) continue;
    if (!noticed) noticed = clock.now();
    {
      // A caller may have restored or forgotten this display since the copy
      // was taken (even from within holds_ramp, in tests); only the ramp
      // still wanted may go back.
      std::lock_guard lock(guarded.mutex);
      auto current = guarded.ramps.find(id);
      if (current == guarded.ramps.end() || current->second != ramp) continue;
    }
    kLog.debug("{} lost its colour ramp; putting it back", id);
    auto applied = backend.apply_ramp(id, ramp);
    if (!applied && applied.error().kind == hw_color::ColorError::Kind::HdrOn) {
      // Not a fight: Windows owns the colour there now, and the next scan
      // tells the schedule so.
      kLog.debug("{} has HDR on; no longer guarding its colour", id);
      std::lock_guard lock(guarded.mutex);
      if (auto current = guarded.ramps.find(id);
          current != guarded.ramps.end() && current->second == ramp) {
        guarded.ramps.erase(current);
      }
      continue;
    }
    put_back.push_back({id, applied.ok()});
  }
  return put_back;
}

double milliseconds(GuardClock::Duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

}  // namespace

ColorGuard::ColorGuard(Context context)
    : guarded_(std::move(context.guarded)),
      held_elsewhere_(*context.held_elsewhere),
      exiting_(*context.exiting),
      clock_(std::move(context.clock)),
      period_(context.period) {}

std::optional<GuardClock::TimePoint> ColorGuard::next_check() {
  bool wanted;
  {
    std::lock_guard lock(guarded_->mutex);
    wanted = !guarded_->ramps.empty();
  }
  if (!wanted) {
    if (due_) {
      // Nothing to fight over any more.
      put_back_failures_.clear();
      forget_scores();
      due_.reset();
    }
    return std::nullopt;
  }
  if (!due_) due_ = clock_->now() + period_;
  return due_;
}

void ColorGuard::forget_scores() {
  loss_scores_.clear();
  contested_.clear();
  guarded_->contended.store(false);
}

void ColorGuard::check(ColorBackend& backend) {
  // The next period starts when this check ends, as a sleep after it would.
  struct NextPeriod {
    ColorGuard& guard;
    ~NextPeriod() { guard.due_ = guard.clock_->now() + guard.period_; }
  } next_period{*this};

  if (held_elsewhere_.load()) {
    // Another process has the screens: expect nothing of them.
    forget_scores();
    return;
  }

  std::map<DisplayId, Ramp> wanted;
  {
    std::lock_guard lock(guarded_->mutex);
    wanted = guarded_->ramps;
  }
  if (wanted.empty()) {
    put_back_failures_.clear();
    forget_scores();
    return;
  }

  // The clock is read once a loss is seen: a calm check, nearly every one,
  // reads it only to start the next period.
  std::optional<GuardClock::TimePoint> noticed;
  const std::vector<PutBack> put_back =
      put_back_lost_ramps(backend, wanted, *guarded_, exiting_, *clock_, noticed);
  if (!put_back.empty()) {
    kLog.debug("the colour was back on {} display(s) {:.1f} ms after noticing", put_back.size(),
               milliseconds(clock_->now() - *noticed));
  }

  // Scores: a put-back costs a display 2 points, a calm check gives 1 back.
  const bool was_contested = !contested_.empty();
  std::erase_if(loss_scores_, [&](const auto& entry) { return !wanted.contains(entry.first); });
  std::erase_if(contested_, [&](const DisplayId& id) { return !wanted.contains(id); });
  for (const auto& [id, ramp] : wanted) {
    // Named apart: clang 14 (the fuzz build) cannot capture a structured binding.
    bool lost = std::any_of(put_back.begin(), put_back.end(), [&, &display = id](const PutBack& p) {
      return p.id == display && p.succeeded;
    });
    unsigned& score = loss_scores_[id];
    score = lost ? std::min(score + 2, kMaxScore) : (score > 0 ? score - 1 : 0);
    if (score > kContestedAbove) contested_.insert(id);
    if (score < kCalmBelow) contested_.erase(id);
  }
  if (!was_contested && !contested_.empty()) {
    kLog.info("something else on this machine is writing gamma; {} display(s) keep losing their "
              "colour",
              contested_.size());
  } else if (was_contested && contested_.empty()) {
    kLog.info("the colour is staying put again");
  }
  guarded_->contended.store(!contested_.empty());

  for (const PutBack& p : put_back) {
    if (p.succeeded) {
      put_back_failures_.erase(p.id);
      continue;
    }
    if (++put_back_failures_[p.id] < kMaxPutBackFailures) continue;
    kLog.warn("{} would not take its colour back after {} tries; handing it back to the schedule",
              p.id, kMaxPutBackFailures);
    put_back_failures_.erase(p.id);
    std::lock_guard lock(guarded_->mutex);
    // Only the ramp that kept failing is dropped; a newer one set meanwhile stays.
    if (auto current = guarded_->ramps.find(p.id);
        current != guarded_->ramps.end() && current->second == wanted.at(p.id)) {
      guarded_->ramps.erase(current);
    }
  }
}

}  // namespace ambrelle
