// Threading model: see color_guard.hpp.

#include "color_service/color_guard.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "support/thread_name.hpp"
#include "support/log.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::color_service"};

struct PutBack {
  DisplayId id;
  bool succeeded = false;
};

// The check job, on the colour worker: puts back every wanted ramp that is no
// longer on screen, as long as it is still the ramp wanted for that display.
std::vector<PutBack> put_back_lost_ramps(ColorBackend& backend,
                                         const std::map<DisplayId, Ramp>& wanted,
                                         const GuardedColor& guarded,
                                         const std::atomic<bool>& exiting) {
  std::vector<PutBack> put_back;
  if (exiting.load()) return put_back;
  for (const auto& [id, ramp] : wanted) {
    if (backend.holds_ramp(id, ramp)) continue;
    {
      // Someone may have set, restored or forgotten this display since the
      // guard took its copy; only the ramp still wanted may go back.
      std::lock_guard lock(guarded.mutex);
      auto current = guarded.ramps.find(id);
      if (current == guarded.ramps.end() || current->second != ramp) continue;
    }
    kLog.debug("{} lost its colour ramp; putting it back", id);
    bool succeeded = static_cast<bool>(backend.apply_ramp(id, ramp));
    put_back.push_back({id, succeeded});
  }
  return put_back;
}

double milliseconds(GuardClock::Duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

}  // namespace

Result<std::unique_ptr<ColorGuard>, std::string> ColorGuard::start(Context context) {
  std::unique_ptr<ColorGuard> guard(new ColorGuard(std::move(context)));
  try {
    guard->thread_ = std::thread([g = guard.get()] { g->run(); });
  } catch (const std::system_error&) {
    return fail("the colour guard thread must start");
  }
  return guard;
}

ColorGuard::ColorGuard(Context context)
    : jobs_(std::move(context.jobs)),
      guarded_(std::move(context.guarded)),
      held_elsewhere_(*context.held_elsewhere),
      exiting_(*context.exiting),
      clock_(std::move(context.clock)),
      period_(context.period) {}

ColorGuard::~ColorGuard() {
  if (!thread_.joinable()) return;
  // Plain flag and condition variable rather than std::jthread's stop token:
  // the Windows toolchain's library can lose the wake-up that ends a stop
  // callback, and the join would then wait for ever.
  stopping_.store(true);
  {
    std::lock_guard lock(guarded_->mutex);
    guarded_->ramp_added.notify_all();
  }
  clock_->wake();
  thread_.join();
}

void ColorGuard::run() {
  set_current_thread_name("lumo-color-guard");
  while (wait_for_a_ramp() && clock_->sleep_for(period_, stopping_)) {
    if (!cycle()) break;
  }
  // Dropping the sender here lets the worker end once the service lets go too.
  jobs_.close();
}

bool ColorGuard::wait_for_a_ramp() {
  std::unique_lock lock(guarded_->mutex);
  if (guarded_->ramps.empty()) {
    // Nothing to fight over any more: a new ramp starts with a clean score.
    put_back_failures_.clear();
    forget_scores();
  }
  guarded_->ramp_added.wait(lock, [this] { return stopping_.load() || !guarded_->ramps.empty(); });
  // With a ramp wanted the period begins even when stopping: the clock's
  // sleep ends it at once (a test's clock may still let one cycle run).
  return !guarded_->ramps.empty();
}

void ColorGuard::forget_scores() {
  loss_scores_.clear();
  contested_.clear();
  guarded_->contended.store(false);
}

bool ColorGuard::cycle() {
  if (held_elsewhere_.load()) {
    // Another process has the screens: expect nothing of them.
    forget_scores();
    return true;
  }

  std::map<DisplayId, Ramp> wanted;
  {
    std::lock_guard lock(guarded_->mutex);
    wanted = guarded_->ramps;
  }
  if (wanted.empty()) {
    put_back_failures_.clear();
    forget_scores();
    return true;
  }

  const GuardClock::TimePoint noticed = clock_->now();
  auto answer = call(jobs_, [wanted, guarded = guarded_, &exiting = exiting_](ColorBackend& backend) {
    return put_back_lost_ramps(backend, wanted, *guarded, exiting);
  });
  if (!answer) {
    switch (answer.error()) {
      case CallFailure::WorkerGone:
        kLog.debug("colour guard stopping: the worker is gone");
        return false;
      case CallFailure::NoAnswer: return false;
      case CallFailure::NotSent: return true;  // nothing happened; try again next cycle
    }
  }
  const std::vector<PutBack>& put_back = *answer;
  if (!put_back.empty()) {
    kLog.debug("the colour was back on {} display(s) {:.1f} ms after noticing", put_back.size(),
               milliseconds(clock_->now() - noticed));
  }

  // Scores: a put-back costs a display 2 points, a calm cycle gives 1 back.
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
  return true;
}

}  // namespace ambrelle
