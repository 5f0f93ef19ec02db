#pragma once
// The display worker and DisplayService, the handle the rest of the program
// holds to reach it.
//
// Threading model: one thread, "lumo-display", owns the DisplayBackend and is
// the only thread that touches it, and with it every monitor handle and the
// WMI connection. Callers on any thread (the engine, commands) turn each
// request into a one-shot job, post it to the worker's unbounded FIFO queue
// and block, without a time limit, on a reply made for that one request. The
// only lock (`queue_.mutex`) guards the sending end and the writes not yet
// started while one job is enqueued or one write joined; none is held while
// waiting. Jobs run one at a time.
//
// Writes are gentle on the monitors (see write_pacing.hpp):
// - A write to a display and metric that has one waiting, not yet started,
//   joins it: its percent replaces the waiting one's (unless it yields, as
//   the engine's glide steps do to a user's value) and both callers get the
//   answer of that one write. So there is never more than one pending write
//   per display and metric, and the newest wish is the one sent.
// - After a write the worker leaves that monitor alone for its write
//   spacing; requests to other monitors go meanwhile, and requests to one
//   display keep their order (a read after a write sees it). Scans and the
//   like wait for everything before them.
// A monitor that keeps failing is left alone by the backend until the next
// scan (CachedDisplayBackend).
//
// One exception: attached_ids(), asked every few seconds, runs on the
// caller's thread under `lending_` instead of waking the worker, which holds
// that lock while it runs a job. It reads the system's monitor list and opens
// nothing, so it needs no place in the queue.
//
// The worker ends when the service is destroyed (the queue closes, the jobs
// already posted run, the backend is dropped) or when a job fails with an
// exception; from then on every request logs that the worker is gone and
// answers with its empty result.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display_service/write_pacing.hpp"
#include "hw_display/display_backend.hpp"
#include "support/job_channel.hpp"
#include "support/result.hpp"
#include "support/worker.hpp"

namespace ambrelle {

using hw_display::DisplayBackend;
using hw_display::DisplayId;
using hw_display::DisplayInfo;
using hw_display::Metric;

// Creates the backend; called once, on the worker thread.
using DisplayBackendFactory = std::function<std::unique_ptr<DisplayBackend>()>;

// FakeDisplayBackend, with a warning, when `fake_displays` (the value of
// LUMO_FAKE_DISPLAYS, null when unset) is not empty; otherwise the platform's
// backend.
std::unique_ptr<DisplayBackend> select_display_backend(const char* fake_displays);

// How a write meets a write to the same display and metric that waits, not
// yet started.
enum class WhenWaiting : std::uint8_t {
  Replace,  // this value goes instead: the newest wish (a command)
  Yield,    // the waiting value stands: a schedule step, computed before it
};

// One level read by read_levels; no percent when that read failed.
struct LevelReading {
  DisplayId id;
  Metric metric = Metric::Brightness;
  std::optional<std::uint8_t> percent;

  friend bool operator==(const LevelReading&, const LevelReading&) = default;
};

class DisplayService {
 public:
  // Starts "lumo-display". `held_elsewhere` is the process-wide flag telling
  // that another process holds the screens; it must outlive the service.
  // Fails with "the display worker thread must start".
  static Result<std::unique_ptr<DisplayService>, std::string> start(
      const std::atomic<bool>& held_elsewhere,
      DisplayBackendFactory make_backend);

  // stop().
  ~DisplayService();
  // Closes the queue, lets the posted jobs finish and joins the worker; a
  // request from then on finds the worker gone. Idempotent.
  void stop();
  DisplayService(const DisplayService&) = delete;
  DisplayService& operator=(const DisplayService&) = delete;

  // The displays found; nothing when the scan failed or the worker is gone.
  std::optional<std::vector<DisplayInfo>> scan();
  // The ids attached right now; nothing when the worker is gone.
  std::optional<std::vector<DisplayId>> attached_ids();
  // One reading per display and metric of its `metrics`, in display order;
  // the reads go one after the other.
  std::vector<LevelReading> read_levels(const std::vector<DisplayInfo>& displays);
  // Whether the hardware took the value, or the value that went instead of
  // it (see WhenWaiting). Sends nothing while another process holds the
  // screens.
  bool write_level(const DisplayId& id, Metric metric, std::uint8_t percent,
                   WhenWaiting when_waiting = WhenWaiting::Replace);

  // The callers whose writes have not started yet; for tests.
  std::size_t waiting_writers();

 private:
  using WriteAnswer = hw_display::Result<void>;

  // A write not yet started, and everyone waiting for it.
  struct PendingWrite {
    DisplayId id;
    Metric metric = Metric::Brightness;
    std::uint8_t percent = 0;                       // guarded by Queue::mutex
    std::vector<ReplySender<WriteAnswer>> callers;  // guarded by Queue::mutex
  };
  // One entry of the worker's queue: a write, or any other job.
  struct Task {
    DisplayId display;  // the display it talks to; empty: it may touch every one
    std::shared_ptr<PendingWrite> write;
    std::optional<Job<DisplayBackend>> job;  // when it is not a write
  };
  struct Queue {
    std::mutex mutex;
    Sender<Task> sender;  // guarded by mutex
    // Guarded by mutex: the writes waiting to start, by display and metric;
    // owned by their tasks, so that a task dropped unrun wakes its callers.
    std::map<std::pair<DisplayId, Metric>, std::weak_ptr<PendingWrite>> pending;
  };

  explicit DisplayService(const std::atomic<bool>& held_elsewhere);

  // The backend as the worker lends it out between its jobs.
  struct Lending {
    std::mutex mutex;                   // held by the worker while a job runs
    DisplayBackend* backend = nullptr;  // guarded by mutex; set while the worker has one
  };

  static void run(Receiver<Task> tasks, DisplayBackendFactory make_backend, Lending& lending,
                  Queue& queue);
  static void run_task(Task& task, DisplayBackend& backend, Queue& queue, WritePacing& pacing);
  // Posts `op` to run on the worker (as a request to `display`, empty for
  // every display) and waits for its answer.
  template <typename Op>
  auto call(DisplayId display, Op op)
      -> Result<std::invoke_result_t<Op&, DisplayBackend&>, CallFailure>;
  // call(), saying when the worker is gone; nothing without an answer.
  template <typename Op>
  auto request(Op op) -> std::optional<std::invoke_result_t<Op&, DisplayBackend&>>;

  const std::atomic<bool>& held_elsewhere_;
  Lending lending_;
  Queue queue_;
  Worker worker_;
};

}  // namespace ambrelle
