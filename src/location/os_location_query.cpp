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
namespace {

constexpr log::Target kLog{"ambrelle_lib::location::platform_windows"};

// The one-shot channel from the query thread to its caller.
struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable arrived;
  bool answered = false;                   // guarded by mutex
  std::optional<DetectedLocation> answer;  // guarded by mutex
};

std::string duration_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return fmt::format("{}s", wait.count() / 1000);
  return fmt::format("{}ms", wait.count());
}

bool on_the_globe(const GeoPoint& point) {
  return std::isfinite(point.latitude) && std::isfinite(point.longitude) &&
         std::abs(point.latitude) <= 90.0 && std::abs(point.longitude) <= 180.0;
}

// Runs `step` on `ui` and waits for it at most `wait`; a step the UI thread
// has not begun by then is never run. Without a UI thread, or when it takes
// no task, the step runs here.
Status on_ui_thread(const UiThread& ui, const std::function<Status()>& step, std::chrono::milliseconds wait) {
  if (!ui) return step();
  struct Handoff {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;       // guarded by mutex
    bool abandoned = false;  // guarded by mutex
    Status result;           // guarded by mutex
  };
  auto handoff = std::make_shared<Handoff>();
  // `step` is only touched while the waiter is still waiting (the lock).
  const bool posted = ui([handoff, &step] {
    std::lock_guard lock(handoff->mutex);
    if (handoff->abandoned) return;
    handoff->result = step();
    handoff->done = true;
    handoff->finished.notify_all();
  });
  if (!posted) return step();
  std::unique_lock lock(handoff->mutex);
  if (!handoff->finished.wait_for(lock, wait, [&] { return handoff->done; })) {
    handoff->abandoned = true;
    return fail(fmt::format("the UI thread did not take it within {}", duration_text(wait)));
  }
  return handoff->result;
}

std::optional<DetectedLocation> query_in_apartment(GeolocationApi& api, const UiThread& ui,
                                                   std::chrono::milliseconds ui_wait) {
  if (auto requested = on_ui_thread(ui, [&] { return api.request_access(); }, ui_wait); !requested) {
    kLog.debug("RequestAccessAsync failed: {}", requested.error());
    return std::nullopt;
  }
  auto status = api.access_status();
  if (!status) {
    kLog.debug("location access request did not complete: {}", status.error());
    return std::nullopt;
  }
  if (*status != kGeolocationAccessAllowed) {
    kLog.info(
        "the OS declined location access (GeolocationAccessStatus({})); falling back to IP "
        "lookup",
        *status);
    return std::nullopt;
  }
  if (auto created = api.create_geolocator(); !created) {
    kLog.debug("Geolocator::new failed: {}", created.error());
    return std::nullopt;
  }
  if (auto requested = api.request_position(); !requested) {
    kLog.debug("GetGeopositionAsync failed: {}", requested.error());
    return std::nullopt;
  }
  auto point = api.position();
  if (!point) {
    kLog.debug("no position available: {}", point.error());
    return std::nullopt;
  }
  if (!on_the_globe(*point)) return std::nullopt;
  return DetectedLocation{point->latitude, point->longitude, std::nullopt,
                          std::string(kOsLocationSource)};
}

}  // namespace

std::atomic<bool> os_query_pending{false};

std::optional<DetectedLocation> run_geolocation_query(GeolocationApi& api, const UiThread& ui,
                                                      std::chrono::milliseconds ui_wait) {
  if (auto initialized = api.initialize(); !initialized) {
    kLog.warn("could not initialise COM for geolocation: {}", initialized.error());
    return std::nullopt;
  }
  auto answer = query_in_apartment(api, ui, ui_wait);
  api.uninitialize();
  return answer;
}

std::optional<DetectedLocation> os_location_query(std::atomic<bool>& pending,
                                                  GeolocationApiFactory make_api,
                                                  std::chrono::milliseconds wait, UiThread ui) {
  if (pending.exchange(true)) {
    kLog.info("the last OS location query never answered; skipping it");
    return std::nullopt;
  }

  auto slot = std::make_shared<AnswerSlot>();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  try {
    std::thread([slot, &pending, make_api = std::move(make_api), ui = std::move(ui)] {
      set_current_thread_name("lumo-os-location");
      std::optional<DetectedLocation> answer;
      if (auto api = make_api()) answer = run_geolocation_query(*api, ui);
      // The slot outlives a caller that gave up; `pending` is process-wide.
      std::lock_guard lock(slot->mutex);
      pending.store(false);
      slot->answered = true;
      slot->answer = std::move(answer);
      slot->arrived.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    kLog.warn("could not start the location thread: {}", error.what());
    pending.store(false);
    return std::nullopt;
  }

  std::unique_lock lock(slot->mutex);
  if (!slot->arrived.wait_until(lock, deadline, [&] { return slot->answered; })) {
    kLog.info("the OS location service did not answer within {}", duration_text(wait));
    return std::nullopt;
  }
  return std::move(slot->answer);
}

}  // namespace ambrelle
