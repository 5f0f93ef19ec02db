// Threading model: see display_service.hpp.

#include "display_service/display_service.hpp"

#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "hw_display/fake_display_backend.hpp"
#include "support/log.hpp"

namespace ambrelle {
namespace {

constexpr log::Target kLog{"ambrelle_lib::display_service"};
constexpr log::Target kLibraryLog{"hw_display"};

}  // namespace

std::unique_ptr<DisplayBackend> select_display_backend(const char* fake_displays) {
  if (fake_displays != nullptr && *fake_displays != '\0') {
    kLibraryLog.warn(
        "{} is set — using two FAKE displays. No real monitor will change brightness. Unset it "
        "to control hardware.",
        hw_display::kFakeDisplaysVariable);
    return std::make_unique<hw_display::FakeDisplayBackend>();
  }
  return hw_display::make_platform_backend();
}

Result<std::unique_ptr<DisplayService>, std::string> DisplayService::start(
    const std::atomic<bool>& held_elsewhere, DisplayBackendFactory make_backend) {
  auto [sender, receiver] = open_channel<Job<DisplayBackend>>();
  std::unique_ptr<DisplayService> service(new DisplayService(held_elsewhere, std::move(sender)));
  // The worker's own end of the queue, held where a copyable body can reach it.
  auto own = std::make_shared<JobReceiver<DisplayBackend>>(std::move(receiver));
  auto started = service->worker_.start(
      "lumo-display",
      [own, make_backend = std::move(make_backend), &lending = service->lending_](Worker::Context&) {
        run(std::move(*own), make_backend, lending);
      },
      [&jobs = service->jobs_] { jobs.close(); });
  if (!started) return fail("the display worker thread must start");
  return service;
}

DisplayService::DisplayService(const std::atomic<bool>& held_elsewhere,
                               JobSender<DisplayBackend> jobs)
    : held_elsewhere_(held_elsewhere), jobs_(std::move(jobs)) {}

DisplayService::~DisplayService() { stop(); }

void DisplayService::stop() { worker_.stop(); }

namespace {

// Lends the worker's backend for as long as it lives.
class Lent {
 public:
  Lent(std::mutex& mutex, DisplayBackend*& slot, DisplayBackend* backend)
      : mutex_(mutex), slot_(slot) {
    std::lock_guard lock(mutex_);
    slot_ = backend;
  }
  ~Lent() {
    std::lock_guard lock(mutex_);
    slot_ = nullptr;
  }
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;

 private:
  std::mutex& mutex_;
  DisplayBackend*& slot_;
};

}  // namespace

void DisplayService::run(JobReceiver<DisplayBackend> jobs, DisplayBackendFactory make_backend,
                         Lending& lending) {
  // Declared out here so that a job that throws is dropped, waking its
  // requester, only after the channel has been closed below: from then on
  // every request finds the worker gone.
  std::optional<Job<DisplayBackend>> job;
  try {
    std::unique_ptr<DisplayBackend> backend = make_backend();
    Lent lent(lending.mutex, lending.backend, backend.get());
    while ((job = jobs.receive())) {
      std::lock_guard busy(lending.mutex);
      (*job)(*backend);
      job.reset();
    }
    kLog.debug("display worker stopped");
    // The backend goes here, and with it every monitor handle.
  } catch (const std::exception& e) {
    // A job that throws ends the worker, as a crash of this thread would;
    // the rest of the program carries on without brightness control.
    jobs.close();
    kLog.error("the display worker failed and stopped: {}; brightness control is unavailable",
               e.what());
  }
}

template <typename Op>
auto DisplayService::request(Op op) -> std::optional<std::invoke_result_t<Op&, DisplayBackend&>> {
  auto answer = call(jobs_, std::move(op));
  if (answer) return std::move(*answer);
  if (answer.error() == CallFailure::WorkerGone) {
    kLog.error("the display worker is gone; brightness control is unavailable");
  }
  return std::nullopt;
}

std::optional<std::vector<DisplayInfo>> DisplayService::scan() {
  auto answer = request([](DisplayBackend& backend) { return backend.scan(); });
  if (!answer) return std::nullopt;
  if (!*answer) {
    kLog.error("could not enumerate displays: {}", answer->error().message());
    return std::nullopt;
  }
  return std::move(answer->value());
}

std::optional<std::vector<DisplayId>> DisplayService::attached_ids() {
  {
    std::lock_guard lock(lending_.mutex);
    if (lending_.backend != nullptr) return lending_.backend->attached_ids();
  }
  // No backend yet (or none any more): the worker's answer, or word that it
  // is gone.
  return request([](DisplayBackend& backend) { return backend.attached_ids(); });
}

std::vector<LevelReading> DisplayService::read_levels(const std::vector<DisplayInfo>& displays) {
  std::vector<LevelReading> readings;
  bool worker_gone = false;
  for (const DisplayInfo& display : displays) {
    for (Metric metric : display.metrics) {
      LevelReading& reading = readings.emplace_back(LevelReading{display.id, metric, {}});
      // Once the worker is gone the remaining reads fail too; it is said once.
      if (worker_gone) continue;
      auto answer = call(jobs_, [id = display.id, metric](DisplayBackend& backend) {
        return backend.read_level(id, metric);
      });
      if (!answer) {
        if (answer.error() == CallFailure::WorkerGone) {
          kLog.error("the display worker is gone; brightness control is unavailable");
          worker_gone = true;
        }
        continue;
      }
      if (*answer) {
        reading.percent = answer->value();
      } else {
        kLog.debug("could not read {}: {}", hw_display::metric_name(metric),
                   answer->error().message());
      }
    }
  }
  return readings;
}

bool DisplayService::write_level(const DisplayId& id, Metric metric, std::uint8_t percent) {
  if (held_elsewhere_.load()) return false;
  auto answer = request([id, metric, percent](DisplayBackend& backend) {
    return backend.write_level(id, metric, percent);
  });
  if (!answer) return false;
  if (!*answer) {
    kLog.warn("could not set {}: {}", hw_display::metric_name(metric), answer->error().message());
    return false;
  }
  return true;
}

}  // namespace ambrelle
