#pragma once
// The order of an OS location query, apart from the WinRT calls that make it
// (os_location_windows.cpp supplies them; tests script them): the query runs
// on its own thread, "lumo-os-location", the caller waits for it at most
// OS_LOCATION_WAIT, and while one query thread is alive no second one starts.
// This file and its .cpp include no system header.
//
// Threading: any thread may call os_location_query(). The query thread owns
// its GeolocationApi; it is detached, and a caller that stopped waiting
// leaves it to finish on its own (its answer then goes nowhere). `pending`
// is set from the start of a query thread until that thread ends. Given a UI
// thread, the query thread has it make the access request and waits for
// that at most OS_LOCATION_WAIT; a request the UI thread had not begun by
// then is never made.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "location/location.hpp"
#include "support/result.hpp"

namespace ambrelle {

inline constexpr std::chrono::milliseconds OS_LOCATION_WAIT{5000};
inline constexpr std::string_view kOsLocationSource = "Windows location service";

// GeolocationAccessStatus.Allowed.
inline constexpr int kGeolocationAccessAllowed = 1;

// A position as the coordinate point reports it, in degrees.
struct GeoPoint {
  double latitude = 0.0;
  double longitude = 0.0;
};

// The WinRT calls one query makes, in the order it makes them. Each failure
// carries the text that goes into the log. Used on the query thread only.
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
};

// Steps of one query on the query thread (the access request on `ui` when
// given): every failure is logged and gives nothing; a point outside the
// globe gives nothing without a log line.
std::optional<DetectedLocation> run_geolocation_query(GeolocationApi& api, const UiThread& ui = {},
                                                      std::chrono::milliseconds ui_wait = OS_LOCATION_WAIT);

using GeolocationApiFactory = std::function<std::unique_ptr<GeolocationApi>()>;

// Starts a query thread (unless one is still alive) and waits for its answer
// for at most `wait`. `pending` must outlive every query thread.
std::optional<DetectedLocation> os_location_query(std::atomic<bool>& pending,
                                                  GeolocationApiFactory make_api,
                                                  std::chrono::milliseconds wait, UiThread ui = {});

// True from the start of a query thread of os_location() until it ends.
extern std::atomic<bool> os_query_pending;

}  // namespace ambrelle
