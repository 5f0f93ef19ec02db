// Threading model: see color_service.hpp.

#include "color_service/color_service.hpp"

#include <exception>
#include <utility>

#include "color_service/write_log.hpp"
#include "hw_color/fake_color_backend.hpp"
#include "hw_display/fake_display_backend.hpp"
#include "support/log.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::color_service"};
constexpr log::Target kLibraryLog{"hw_color"};

// What an apply job did.
enum class Applied : std::uint8_t { Done, Failed, SkippedForExit };

using hw_color::kEarlyAnswer;
using hw_color::kLateAnswer;

struct ApplyAnswer {
  Applied what = Applied::Done;
  hw_color::ColorError error;
};

}  // namespace

std::unique_ptr<ColorBackend> select_color_backend(const char* fake_displays,
                                                   bool trust_card_ramp) {
  if (fake_displays != nullptr && *fake_displays != '\0') {
    kLibraryLog.warn(
        "{} is set — colour temperature is FAKE. No real screen will change colour. Unset it to "
        "drive the graphics card.",
        hw_display::kFakeDisplaysVariable);
    return std::make_unique<hw_color::FakeColorBackend>();
  }
  return hw_color::make_platform_backend(trust_card_ramp);
}

Result<std::unique_ptr<ColorService>, std::string> ColorService::start(
    const std::atomic<bool>& held_elsewhere, const std::atomic<bool>& exiting,
    ColorBackendFactory make_backend, GuardTiming timing) {
  auto [sender, receiver] = open_channel<Job<ColorBackend>>();
  std::unique_ptr<ColorService> service(new ColorService(held_elsewhere, exiting, sender));
  ColorGuard guard({.guarded = service->guarded_,
                    .held_elsewhere = &held_elsewhere,
                    .exiting = &exiting,
                    .clock = std::move(timing.clock),
                    .period = timing.period});
  // The worker's own end of the queue and its guard, held where a copyable
  // body can reach them.
  auto own = std::make_shared<std::pair<JobReceiver<ColorBackend>, ColorGuard>>(std::move(receiver),
                                                                                std::move(guard));
  auto started = service->worker_.start(
      "lumo-color",
      [own, make_backend = std::move(make_backend)](Worker::Context&) {
        run(std::move(own->first), make_backend, std::move(own->second));
      },
      [&jobs = service->jobs_] { jobs.close(); });
  if (!started) return fail("the colour worker thread must start");
  return service;
}

ColorService::ColorService(const std::atomic<bool>& held_elsewhere, const std::atomic<bool>& exiting,
                           JobSender<ColorBackend> jobs)
    : held_elsewhere_(held_elsewhere),
      exiting_(exiting),
      guarded_(std::make_shared<GuardedColor>()),
      jobs_(std::move(jobs)) {}

ColorService::~ColorService() { stop(); }

void ColorService::stop() { worker_.stop(); }

void ColorService::run(JobReceiver<ColorBackend> jobs, ColorBackendFactory make_backend,
                       ColorGuard guard) {
  // Declared out here so that a job that throws is dropped, waking its
  // requester, only after the channel has been closed below: from then on
  // every request finds the worker gone.
  std::optional<Job<ColorBackend>> job;
  try {
    std::unique_ptr<ColorBackend> backend = std::make_unique<LoggedColorBackend>(make_backend());
    bool after_job = false;  // only a job can have run past a check's time
    for (;;) {
      if (auto due = guard.next_check()) {
        // A check that fell due while jobs kept coming goes before the next.
        if (after_job && guard.clock().now() >= *due) {
          guard.check(*backend);
          after_job = false;
          continue;
        }
        // Where the server times the check, its answer ends the wait: one
        // wake-up a check, where a timer and then the answer make two.
        const std::optional<int> answer = backend->time_check(*due);
        auto received = answer
                            ? guard.clock().receive_until_answer(jobs, *due + kLateAnswer, *answer)
                            : guard.clock().receive_until(jobs, *due);
        if (received.closed) break;
        if (!received.item) {
          // Woken early, for no reason or by an answer that did not wait
          // for its time (the backend then stops timing): wait on.
          if (answer && guard.clock().now() < *due - kEarlyAnswer) continue;
          guard.check(*backend);
          after_job = false;
          continue;
        }
        job = std::move(received.item);
      } else {
        job = jobs.receive();
        if (!job) break;
      }
      (*job)(*backend);
      job.reset();
      after_job = true;
    }
    kLog.debug("colour worker stopped");
    // The backend goes here, and with it every device context.
  } catch (const std::exception& e) {
    // A job that throws ends the worker, as a crash of this thread would;
    // the rest of the program carries on without screen colour.
    jobs.close();
    kLog.error("the colour worker failed and stopped: {}; screen colour is unavailable",
               e.what());
  }
}

template <typename Op>
auto ColorService::request(Op op) -> std::optional<std::invoke_result_t<Op&, ColorBackend&>> {
  auto answer = call(jobs_, std::move(op));
  if (answer) return std::move(*answer);
  if (answer.error() == CallFailure::WorkerGone) {
    kLog.error("the colour worker is gone; screen colour is unavailable");
  }
  return std::nullopt;
}

std::optional<std::vector<ColorDisplay>> ColorService::scan() {
  return request([](ColorBackend& backend) { return backend.scan(); });
}

ColorOutcome ColorService::set_ramp(const DisplayId& id, const Ramp& ramp) {
  if (exiting_.load()) return ColorOutcome::NotApplied;
  if (held_elsewhere_.load()) {
    bool first;
    {
      std::lock_guard lock(guarded_->mutex);
      first = guarded_->ramps.empty();
      guarded_->ramps.insert_or_assign(id, ramp);
    }
    // A worker with nothing to guard waits for a job with no timer: this
    // empty one makes it begin the guard's periods.
    if (first) (void)jobs_.send(Job<ColorBackend>([](ColorBackend&) {}));
    return ColorOutcome::Deferred;
  }

  auto answer = request([id, ramp, guarded = guarded_, &exiting = exiting_](ColorBackend& backend) {
    // Looked at again here: an exit that began while this job waited has
    // restored the screens by now, and must not be undone.
    if (exiting.load()) return ApplyAnswer{Applied::SkippedForExit, {}};
    auto applied = backend.apply_ramp(id, ramp);
    std::lock_guard lock(guarded->mutex);
    if (applied) {
      guarded->ramps.insert_or_assign(id, ramp);
      return ApplyAnswer{Applied::Done, {}};
    }
    guarded->ramps.erase(id);
    return ApplyAnswer{Applied::Failed, applied.error()};
  });

  if (!answer) {
    std::lock_guard lock(guarded_->mutex);
    guarded_->ramps.erase(id);
    return ColorOutcome::NotApplied;
  }
  switch (answer->what) {
    case Applied::Done: {
      std::lock_guard lock(failing_mutex_);
      failing_.erase(id);
      return ColorOutcome::Applied;
    }
    case Applied::SkippedForExit: return ColorOutcome::NotApplied;
    case Applied::Failed: break;
  }
  if (answer->error.kind == hw_color::ColorError::Kind::Ignored) {
    kLog.warn("{}", answer->error.message());
    return ColorOutcome::Refused;
  }
  bool first;
  {
    std::lock_guard lock(failing_mutex_);
    first = failing_.insert(id).second;
  }
  if (first) kLog.warn("could not set the colour on {}: {}", id, answer->error.message());
  return ColorOutcome::NotApplied;
}

void ColorService::restore(const DisplayId& id) {
  forget(id);
  if (held_elsewhere_.load()) return;
  auto answer = request([id, guarded = guarded_](ColorBackend& backend) {
    {
      // Again on the worker: a ramp applied by a job that ran between the
      // forget above and this job is not guarded once its display is restored.
      std::lock_guard lock(guarded->mutex);
      guarded->ramps.erase(id);
    }
    return backend.restore_ramp(id);
  });
  if (answer && !*answer) {
    if (answer->error().kind == hw_color::ColorError::Kind::HdrOn) {
      // Nothing of ours is on that screen: the system shows its own colour.
      kLog.debug("{} has HDR on; nothing to restore there", id);
      return;
    }
    kLog.warn("could not restore the screen colour: {}", answer->error().message());
  }
}

void ColorService::forget(const DisplayId& id) {
  std::lock_guard lock(guarded_->mutex);
  guarded_->ramps.erase(id);
}

bool ColorService::is_contended() const { return guarded_->contended.load(); }


std::vector<DisplayId> ColorService::guarded_ids() const {
  std::vector<DisplayId> ids;
  std::lock_guard lock(guarded_->mutex);
  for (const auto& entry : guarded_->ramps) ids.push_back(entry.first);
  return ids;
}

std::optional<Ramp> ColorService::guarded_ramp(const DisplayId& id) const {
  std::lock_guard lock(guarded_->mutex);
  auto it = guarded_->ramps.find(id);
  if (it == guarded_->ramps.end()) return std::nullopt;
  return it->second;
}

}  // namespace ambrelle
