#pragma once
// Where the user is: the operating system's location service first, then IP
// geolocation services over HTTPS, one after the other; and storing the
// answer as the settings' cached location.
//
// Threading: every call blocks (the OS for up to about 5 s, then the HTTP
// requests); callers run them on background threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings_store.hpp"
#include "network/http_client.hpp"
#include "support/guarded.hpp"
#include "support/result.hpp"

namespace ambrelle {

struct DetectedLocation {
  double latitude = 0.0;
  double longitude = 0.0;
  std::optional<std::string> label;
  std::string source;
  bool operator==(const DetectedLocation&) const = default;
};

inline constexpr std::size_t kMaxLabelChars = 96;

// The IP geolocation services, in the order they are asked.
struct LocationProvider {
  std::string_view name;  // the host; also the source of what it finds
  std::string_view path;
};
inline constexpr LocationProvider kLocationProviders[] = {
    {"ipapi.co", "/json/"},
    {"ipwho.is", "/"},
};

// A provider's answer: a JSON object whose members below are all optional;
// others are ignored. One of them given twice, or with another type, makes
// the answer unreadable (the error says why).
struct IpAnswer {
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<std::string> city;
  std::optional<std::string> country_name;
  std::optional<std::string> country;
};
Result<IpAnswer> parse_ip_answer(std::string_view body);

// "City, Country", or the one of them there is; trimmed, at most
// kMaxLabelChars characters; nothing when empty.
std::optional<std::string> place_label(const std::optional<std::string>& city,
                                       const std::optional<std::string>& country);

// Asks the providers in order; nothing when none gave a usable answer.
std::optional<DetectedLocation> ip_location(const HttpClientFactory& make_client);

using OsLocation = std::function<std::optional<DetectedLocation>()>;

// Runs a task on the program's UI thread (its main loop) without waiting
// for it; false when that thread takes no task now.
using UiThread = std::function<bool(std::function<void()>)>;

struct LocationSources {
  // The operating system's location service (os_location_query.hpp); none
  // unless given.
  OsLocation os = [] { return std::optional<DetectedLocation>(); };
  HttpClientFactory http = [] { return make_http_client(); };
};

// The OS first, then the IP lookup.
std::optional<DetectedLocation> detect_location(const LocationSources& sources);

// Detects the location and stores it as the cached location (saving the
// settings); true when one was found and stored. `now` is Unix seconds.
bool detect_and_store(Guarded<SettingsStore>& settings, const LocationSources& sources,
                      std::int64_t now);

}  // namespace ambrelle
