// Threading model: see display_service.hpp.

#include "display_service/display_service.hpp"

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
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
  auto [sender, receiver] = open_channel<Task>();
  std::unique_ptr<DisplayService> service(new DisplayService(held_elsewhere));
  service->queue_.sender = std::move(sender);
  // The worker's own end of the queue, held where a copyable body can reach it.
  auto own = std::make_shared<Receiver<Task>>(std::move(receiver));
  auto started = service->worker_.start(
      "lumo-display",
      [own, make_backend = std::move(make_backend), &lending = service->lending_,
       &queue = service->queue_](Worker::Context&) {
        run(std::move(*own), make_backend, lending, queue);
      },
      [&queue = service->queue_] {
        Sender<Task> dropped;
        std::lock_guard lock(queue.mutex);
        std::swap(dropped, queue.sender);
      });
  if (!started) return fail("the display worker thread must start");
  return service;
}

DisplayService::DisplayService(const std::atomic<bool>& held_elsewhere)
    : held_elsewhere_(held_elsewhere) {}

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

void DisplayService::run(Receiver<Task> tasks, DisplayBackendFactory make_backend, Lending& lending,
                         Queue& queue) {
  // Declared out here so that the tasks taken but not run, and one that
  // throws, are dropped, waking their requesters, only after the channel has
  // been closed below: from then on every request finds the worker gone.
  std::deque<Task> backlog;  // received, not yet run, in the order posted
  std::optional<Task> task;
  try {
    std::unique_ptr<DisplayBackend> backend = make_backend();
    Lent lent(lending.mutex, lending.backend, backend.get());
    WritePacing pacing;
    std::vector<std::string> queued;
    bool closed = false;
    for (;;) {
      queued.clear();
      for (const Task& waiting : backlog) queued.push_back(waiting.display);
      const WritePacing::Pick pick = pacing.pick(queued, WritePacing::Clock::now());
      if (pick.index) {
        const auto at = backlog.begin() + static_cast<std::ptrdiff_t>(*pick.index);
        task = std::move(*at);
        backlog.erase(at);
        {
          std::lock_guard busy(lending.mutex);
          run_task(*task, *backend, queue, pacing);
        }
        task.reset();
        continue;
      }
      if (backlog.empty()) {
        if (closed || !(task = tasks.receive())) break;
        backlog.push_back(std::move(*task));
        task.reset();
        continue;
      }
      // Something waits for a monitor to be quiet; take newer requests
      // meanwhile, which may go first.
      if (closed) {
        std::this_thread::sleep_until(*pick.due);
        continue;
      }
      auto received = tasks.receive_until(*pick.due);
      if (received.item) backlog.push_back(std::move(*received.item));
      closed = received.closed;
    }
    kLog.debug("display worker stopped");
    // The backend goes here, and with it every monitor handle.
  } catch (const std::exception& e) {
    // A job that throws ends the worker, as a crash of this thread would;
    // the rest of the program carries on without brightness control.
    tasks.close();
    kLog.error("the display worker failed and stopped: {}; brightness control is unavailable",
               e.what());
  }
}

void DisplayService::run_task(Task& task, DisplayBackend& backend, Queue& queue,
                              WritePacing& pacing) {
  if (!task.write) {
    (*task.job)(backend);
    return;
  }
  // From here on the write has started: a newer one waits for the next.
  std::uint8_t percent = 0;
  std::vector<ReplySender<WriteAnswer>> callers;
  {
    std::lock_guard lock(queue.mutex);
    queue.pending.erase({task.write->id, task.write->metric});
    percent = task.write->percent;
    callers = std::move(task.write->callers);
  }
  const auto began = WritePacing::Clock::now();
  WriteAnswer answer = backend.write_level(task.write->id, task.write->metric, percent);
  const auto ended = WritePacing::Clock::now();
  pacing.wrote(task.display, ended, backend.write_spacing(task.write->id), ended - began);
  for (ReplySender<WriteAnswer>& caller : callers) caller.send(answer);
}

template <typename Op>
auto DisplayService::call(DisplayId display, Op op)
    -> Result<std::invoke_result_t<Op&, DisplayBackend&>, CallFailure> {
  using Answer = std::invoke_result_t<Op&, DisplayBackend&>;
  auto [answer_to, reply] = open_reply<Answer>();
  Task task{std::move(display), nullptr,
            Job<DisplayBackend>([op = std::move(op), to = std::move(answer_to)](
                                    DisplayBackend& backend) mutable { to.send(op(backend)); })};
  SendStatus sent;
  {
    std::lock_guard lock(queue_.mutex);
    sent = queue_.sender.send(std::move(task));
  }
  switch (sent) {
    case SendStatus::Sent:
      break;
    case SendStatus::Closed:
      return fail(CallFailure::WorkerGone);
    case SendStatus::Failed:
      return fail(CallFailure::NotSent);
  }
  std::optional<Answer> answer = reply.wait();
  if (!answer) return fail(CallFailure::NoAnswer);
  return std::move(*answer);
}

template <typename Op>
auto DisplayService::request(Op op) -> std::optional<std::invoke_result_t<Op&, DisplayBackend&>> {
  auto answer = call({}, std::move(op));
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
      auto answer = call(display.id, [id = display.id, metric](DisplayBackend& backend) {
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

std::size_t DisplayService::waiting_writers() {
  std::lock_guard lock(queue_.mutex);
  std::size_t count = 0;
  for (const auto& [key, slot] : queue_.pending) {
    if (auto waiting = slot.lock()) count += waiting->callers.size();
  }
  return count;
}

bool DisplayService::write_level(const DisplayId& id, Metric metric, std::uint8_t percent,
                                 WhenWaiting when_waiting) {
  if (held_elsewhere_.load()) return false;
  auto [answer_to, reply] = open_reply<WriteAnswer>();
  SendStatus sent = SendStatus::Sent;
  {
    std::lock_guard lock(queue_.mutex);
    std::weak_ptr<PendingWrite>& slot = queue_.pending[{id, metric}];
    if (auto waiting = slot.lock()) {
      // Not started yet: one write, one answer for both.
      if (when_waiting == WhenWaiting::Replace) waiting->percent = percent;
      waiting->callers.push_back(std::move(answer_to));
    } else {
      auto write = std::make_shared<PendingWrite>();
      write->id = id;
      write->metric = metric;
      write->percent = percent;
      write->callers.push_back(std::move(answer_to));
      slot = write;
      // Sent under the lock, so that nobody joins a write that is not queued.
      sent = queue_.sender.send(Task{id, std::move(write), std::nullopt});
      if (sent != SendStatus::Sent) queue_.pending.erase({id, metric});
    }
  }
  if (sent == SendStatus::Closed) {
    kLog.error("the display worker is gone; brightness control is unavailable");
    return false;
  }
  std::optional<WriteAnswer> answer = reply.wait();
  if (!answer) return false;
  if (!*answer) {
    const hw_display::DisplayError& error = answer->error();
    if (error.kind == hw_display::DisplayError::Kind::Resting) {
      // Said once, when the backend gave up on the monitor.
      kLog.debug("could not set {}: {}", hw_display::metric_name(metric), error.message());
    } else {
      kLog.warn("could not set {}: {}", hw_display::metric_name(metric), error.message());
    }
    return false;
  }
  return true;
}

}  // namespace ambrelle
