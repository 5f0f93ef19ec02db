// Threading model: see os_location_query.hpp.

#include "location/os_location_query.hpp"

#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "support/log.hpp"
#include "support/thread_name.hpp"

namespace ambrelle {

// Runs one operating-system location query at a time on a thread of its own, while the caller
// waits for the answer only up to a deadline. OsLocationQueries::query() starts that thread, which
// registers its API in a QueryStop, takes the steps in order and leaves the result in a shared
// AnswerSlot. A caller that gives up leaves the thread running, and the pending flag turns later
// queries away until it has answered. stop() reaches the running query through the QueryStop, then
// joins.
struct QueryStop {
  // Stops the query: its API's blocked step returns, a wait for the UI
  // thread ends, and no later step is made.
  void request() {
    // Held across cancel(): the query thread clears `api` under this mutex before it destroys the
    // object, so the pointer cannot dangle here.
    std::lock_guard lock(mutex);
    stopped = true;
    if (api != nullptr) api->cancel();
    if (end_ui_wait) end_ui_wait();
  }

  std::mutex mutex;
  bool stopped = false;               // guarded by mutex
  GeolocationApi* api = nullptr;      // the query's, while it runs; guarded by mutex
  std::function<void()> end_ui_wait;  // guarded by mutex
};

namespace {

// The one-shot channel from the query thread to its caller.
struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable arrived;
  bool answered = false;                   // guarded by mutex
  std::optional<DetectedLocation> answer;  // guarded by mutex
};

// Whole seconds are shortened: 5000 ms gives "5s", 1500 ms gives "1500ms".
std::string duration_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return fmt::format("{}s", wait.count() / 1000);
  return fmt::format("{}ms", wait.count());
}

// The bounds themselves pass: latitude 90 with longitude -180 is accepted, latitude 90.5 is not.
// NaN and infinities are refused.
bool on_the_globe(const GeoPoint& point) {
  return std::isfinite(point.latitude) && std::isfinite(point.longitude) &&
         std::abs(point.latitude) <= 90.0 && std::abs(point.longitude) <= 180.0;
}

// Runs `step` on `ui` and waits for it at most `wait`, or until `stop`; a
// step the UI thread has not begun by then is never run. Without a UI
// thread, or when it takes no task, the step runs here.
Status on_ui_thread(const UiThread& ui, const std::function<Status()>& step, std::chrono::milliseconds wait,
                    QueryStop* stop) {
  if (!ui) return step();
  struct Handoff {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;       // guarded by mutex
    bool abandoned = false;  // guarded by mutex
    bool stopped = false;    // guarded by mutex
    Status result;           // guarded by mutex
  };
  // Shared with the posted task, which may run long after the waiter has returned and must still
  // find `abandoned`.
  auto handoff = std::make_shared<Handoff>();
  // `step` is only touched while the waiter is still waiting (the lock).
  const bool posted = ui([handoff, &step] {
    // Held while the step runs, so a waiter whose time is up cannot return before a step already
    // begun has finished.
    std::lock_guard lock(handoff->mutex);
    if (handoff->abandoned) return;
    handoff->result = step();
    handoff->done = true;
    handoff->finished.notify_all();
  });
  if (!posted) return step();
  if (stop != nullptr) {
    std::lock_guard lock(stop->mutex);
    stop->end_ui_wait = [handoff] {
      std::lock_guard ended(handoff->mutex);
      handoff->stopped = true;
      handoff->finished.notify_all();
    };
    // A stop requested before the hook was set found nothing to call, so it is delivered here.
    if (stop->stopped) stop->end_ui_wait();
  }
  Status result;
  {
    std::unique_lock lock(handoff->mutex);
    handoff->finished.wait_for(lock, wait, [&] { return handoff->done || handoff->stopped; });
    // A finished step counts even when a stop arrived too; its result is kept.
    if (handoff->done) {
      result = handoff->result;
    } else {
      handoff->abandoned = true;
      result = fail(handoff->stopped
                        ? std::string("the query was stopped")
                        : fmt::format("the UI thread did not take it within {}", duration_text(wait)));
    }
  }
  // Taken only after the handoff's lock is released: request() locks this mutex first and the
  // handoff's second, and the opposite nesting could deadlock.
  if (stop != nullptr) {
    std::lock_guard lock(stop->mutex);
    stop->end_ui_wait = nullptr;
  }
  return result;
}

// One of the platform's failure texts with the failure's own.
std::string failure(std::string_view text, const std::string& why) {
  // The pattern is known only at run time, hence fmt::runtime; its "{}" receives `why`.
  return fmt::format(fmt::runtime(text), why);
}

std::optional<DetectedLocation> query_in_apartment(GeolocationApi& api, const UiThread& ui,
                                                   std::chrono::milliseconds ui_wait, QueryStop* stop,
                                                   const GeolocationPlatform& platform) {
  const log::Target log(platform.log_target);
  // An empty UiThread makes on_ui_thread run the step directly on the query thread.
  const UiThread& access_ui = platform.access_on_ui_thread ? ui : UiThread();
  if (auto requested = on_ui_thread(access_ui, [&] { return api.request_access(); }, ui_wait, stop);
      !requested) {
    log.debug("{}", failure(platform.request_access_failed, requested.error()));
    return std::nullopt;
  }
  auto status = api.access_status();
  if (!status) {
    log.debug("{}", failure(platform.access_incomplete, status.error()));
    return std::nullopt;
  }
  if (*status != kGeolocationAccessAllowed) {
    log.info("the OS declined location access ({}); falling back to IP lookup",
             api.access_status_text(*status));
    return std::nullopt;
  }
  if (auto created = api.create_geolocator(); !created) {
    log.debug("{}", failure(platform.create_failed, created.error()));
    return std::nullopt;
  }
  if (auto requested = api.request_position(); !requested) {
    log.debug("{}", failure(platform.request_position_failed, requested.error()));
    return std::nullopt;
  }
  auto point = api.position();
  if (!point) {
    log.debug("{}", failure(platform.no_position, point.error()));
    return std::nullopt;
  }
  // A position out of range is dropped without a log line and counts as no answer.
  if (!on_the_globe(*point)) return std::nullopt;
  return DetectedLocation{point->latitude, point->longitude, std::nullopt,
                          std::string(platform.source)};
}

}  // namespace

std::atomic<bool> os_query_pending{false};

// The default wording, for an API that does not override it: status 2 gives
// "GeolocationAccessStatus(2)".
std::string GeolocationApi::access_status_text(int status) const {
  return fmt::format("GeolocationAccessStatus({})", status);
}

std::optional<DetectedLocation> run_geolocation_query(GeolocationApi& api, const UiThread& ui,
                                                      std::chrono::milliseconds ui_wait, QueryStop* stop,
                                                      const GeolocationPlatform& platform) {
  // After a failed initialize(), uninitialize() is not called; after a successful one it follows
  // whichever step ended the query.
  if (auto initialized = api.initialize(); !initialized) {
    log::Target(platform.log_target)
        .warn("{}", failure(platform.initialize_failed, initialized.error()));
    return std::nullopt;
  }
  auto answer = query_in_apartment(api, ui, ui_wait, stop, platform);
  api.uninitialize();
  return answer;
}

// `pending` is kept by reference, so the flag must outlive this object.
OsLocationQueries::OsLocationQueries(GeolocationApiFactory make_api, UiThread ui,
                                     std::chrono::milliseconds wait, std::atomic<bool>& pending,
                                     const GeolocationPlatform& platform)
    : make_api_(std::move(make_api)),
      ui_(std::move(ui)),
      wait_(wait),
      pending_(pending),
      platform_(platform) {}

OsLocationQueries::~OsLocationQueries() { stop(); }

std::optional<DetectedLocation> OsLocationQueries::query() {
  if (!make_api_) return std::nullopt;
  const log::Target log(platform_.log_target);
  auto slot = std::make_shared<AnswerSlot>();
  // Taken before the lock, so time spent on the mutex, the join and the thread's start counts
  // towards the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait_;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return std::nullopt;
    // Sets the flag and reads its old value in one step, so of two objects sharing the flag just
    // one can go on.
    if (pending_.exchange(true)) {
      log.info("the last OS location query never answered; skipping it");
      return std::nullopt;
    }
    // The last query's thread has answered (it cleared `pending`): it ends now.
    if (thread_.joinable()) thread_.join();
    auto stop = std::make_shared<QueryStop>();
    try {
      // Assigning to a std::thread that is still joinable would terminate the program, hence the
      // join above. The factory and `ui` are copied, while `pending` and `platform` are references
      // the thread uses until it ends.
      thread_ = std::thread([slot, stop, &pending = pending_, &platform = platform_,
                             make_api = make_api_, ui = ui_] {
        set_current_thread_name("lumo-os-location");
        std::optional<DetectedLocation> answer;
        if (auto api = make_api()) {
          bool stopped = false;
          {
            // Checking and registering under one lock leaves no gap: an earlier stop is seen here,
            // a later one finds `api` to cancel.
            std::lock_guard hold(stop->mutex);
            stopped = stop->stopped;
            if (!stopped) stop->api = api.get();
          }
          if (!stopped) {
            answer = run_geolocation_query(*api, ui, OS_LOCATION_WAIT, stop.get(), platform);
            // Unregisters the API before `api` goes out of scope and destroys it.
            std::lock_guard hold(stop->mutex);
            stop->api = nullptr;
          }
        }
        // The slot outlives a caller that gave up.
        std::lock_guard answered(slot->mutex);
        // Cleared before the answer is announced, so a caller that wakes and queries again at once
        // is not turned away. This is also reached when no API was made or the query was stopped.
        pending.store(false);
        slot->answered = true;
        slot->answer = std::move(answer);
        slot->arrived.notify_all();
      });
    } catch (const std::system_error& error) {
      log.warn("could not start the location thread: {}", error.what());
      // No thread exists to clear the flag, and left set it would block every later query.
      pending_.store(false);
      return std::nullopt;
    }
    stop_ = std::move(stop);
  }

  std::unique_lock lock(slot->mutex);
  // The predicate also covers an answer that came before the wait began. On a timeout the thread
  // goes on and `pending` stays set.
  if (!slot->arrived.wait_until(lock, deadline, [&] { return slot->answered; })) {
    log.info("the OS location service did not answer within {}", duration_text(wait_));
    return std::nullopt;
  }
  return std::move(slot->answer);
}

// Takes the thread and its stop out under the lock but joins without it, so a concurrent query()
// returns at once instead of waiting for the join. A repeated call finds both empty and does
// nothing.
void OsLocationQueries::stop() {
  std::thread thread;
  std::shared_ptr<QueryStop> stop;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    thread = std::move(thread_);
    stop = std::move(stop_);
  }
  // Must precede the join, which would otherwise last until the query ended by itself.
  if (stop) stop->request();
  if (thread.joinable()) thread.join();
}

}  // namespace ambrelle
