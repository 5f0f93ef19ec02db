#pragma once
// The order of an OS location query, apart from the calls that make it
// (os_location_windows.cpp supplies WinRT's, os_location_linux.cpp GeoClue's;
// tests script them): the query runs
// on its own thread, "lumo-os-location", the caller waits for it at most
// OS_LOCATION_WAIT, and while one query thread is alive no second one starts.
// This file and its .cpp include no system header.
//
// Threading: OsLocationQueries owns its query threads. Any thread may call
// query(); a caller that stopped waiting leaves the thread to finish on its
// own (its answer then goes nowhere), and stop() (or the destructor) cancels
// a query still under way and joins its thread. `pending` is set from the
// start of a query thread until that thread ends. Given a UI thread, the
// query thread has it make the access request and waits for that at most
// OS_LOCATION_WAIT; a request the UI thread had not begun by then, or by a
// stop, is never made.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "location/location.hpp"
#include "support/result.hpp"

namespace ambrelle {

inline constexpr std::chrono::milliseconds OS_LOCATION_WAIT{5000};
inline constexpr std::string_view kOsLocationSource = "Windows location service";

// How one system's location service is named, in the log and in what it
// finds, and where its access request is made. The failure texts have one
// {} for the failure's own text; their levels are fixed by the query.
struct GeolocationPlatform {
  std::string_view log_target;
  std::string_view source;  // of every DetectedLocation it gives
  // The access request is made on the UI thread when the query has one.
  bool access_on_ui_thread = false;
  std::string_view initialize_failed;        // warning
  std::string_view request_access_failed;    // debug
  std::string_view access_incomplete;        // debug
  std::string_view create_failed;            // debug
  std::string_view request_position_failed;  // debug
  std::string_view no_position;              // debug
};

inline constexpr GeolocationPlatform kWinRtGeolocation{
    .log_target = "ambrelle_lib::location::platform_windows",
    .source = kOsLocationSource,
    .access_on_ui_thread = true,
    .initialize_failed = "could not initialise COM for geolocation: {}",
    .request_access_failed = "RequestAccessAsync failed: {}",
    .access_incomplete = "location access request did not complete: {}",
    .create_failed = "Geolocator::new failed: {}",
    .request_position_failed = "GetGeopositionAsync failed: {}",
    .no_position = "no position available: {}",
};

// GeolocationAccessStatus.Allowed.
inline constexpr int kGeolocationAccessAllowed = 1;

// A position as the coordinate point reports it, in degrees.
struct GeoPoint {
  double latitude = 0.0;
  double longitude = 0.0;
};

// The calls one query makes, in the order it makes them, named after WinRT's
// (other systems map their service's steps onto them). Each failure carries
// the text that goes into the log. Used on the query thread only.
class GeolocationApi {
 public:
  virtual ~GeolocationApi() = default;
  // CoInitializeEx for the multithreaded apartment.
  virtual Status initialize() = 0;
  // CoUninitialize; only after initialize() succeeded.
  virtual void uninitialize() = 0;
  // The Geolocator statics, then RequestAccessAsync; on the UI thread when
  // the query has one.
  virtual Status request_access() = 0;
  // Blocks until the access request completes; its GeolocationAccessStatus.
  virtual Result<int> access_status() = 0;
  // ActivateInstance of a Geolocator, as IGeolocator.
  virtual Status create_geolocator() = 0;
  // GetGeopositionAsync.
  virtual Status request_position() = 0;
  // Blocks until the position request completes; the position's coordinate point.
  virtual Result<GeoPoint> position() = 0;
  // How a status other than kGeolocationAccessAllowed reads in the log.
  virtual std::string access_status_text(int status) const;
  // From another thread, while the query runs: a blocked step, and every
  // later one, returns at once with a failure.
  virtual void cancel() {}
};

// What a query thread shares with the owner that may stop it.
struct QueryStop;

// Steps of one query on the query thread (the access request on `ui` when
// given and `platform` wants it): every failure is logged and gives
// nothing; a point outside the globe gives nothing without a log line.
// `stop`, when given, ends a wait for the UI thread.
std::optional<DetectedLocation> run_geolocation_query(GeolocationApi& api, const UiThread& ui = {},
                                                      std::chrono::milliseconds ui_wait = OS_LOCATION_WAIT,
                                                      QueryStop* stop = nullptr,
                                                      const GeolocationPlatform& platform = kWinRtGeolocation);

// Makes the calls of one query; empty where the system has no location
// service.
using GeolocationApiFactory = std::function<std::unique_ptr<GeolocationApi>()>;

// True from the start of a query thread until it ends.
extern std::atomic<bool> os_query_pending;

// This system's location service: the WinRT Geolocator on Windows, GeoClue
// on Linux.
GeolocationApiFactory os_geolocation_api();
// How this system's location service is named (kWinRtGeolocation on Windows).
const GeolocationPlatform& os_geolocation_platform();

class OsLocationQueries {
 public:
  // `pending` must outlive the queries' threads (the process-wide flag by
  // default); `platform` names the service in the log and in its answers,
  // and must outlive them too.
  explicit OsLocationQueries(GeolocationApiFactory make_api, UiThread ui = {},
                             std::chrono::milliseconds wait = OS_LOCATION_WAIT,
                             std::atomic<bool>& pending = os_query_pending,
                             const GeolocationPlatform& platform = kWinRtGeolocation);
  ~OsLocationQueries();
  OsLocationQueries(const OsLocationQueries&) = delete;
  OsLocationQueries& operator=(const OsLocationQueries&) = delete;

  // Starts a query thread (unless one is still alive) and waits for its
  // answer for at most the wait. Nothing without a location service, or
  // after stop().
  std::optional<DetectedLocation> query();
  // Cancels a query under way and joins its thread. Idempotent.
  void stop();

 private:
  const GeolocationApiFactory make_api_;
  const UiThread ui_;
  const std::chrono::milliseconds wait_;
  std::atomic<bool>& pending_;
  const GeolocationPlatform& platform_;
  std::mutex mutex_;
  std::shared_ptr<QueryStop> stop_;  // of the thread below; guarded by mutex_
  std::thread thread_;               // guarded by mutex_
  bool stopped_ = false;             // guarded by mutex_
};

}  // namespace ambrelle
