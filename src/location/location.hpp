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

inline constexpr std::size_t kMaxResponseBytes = 65536;
inline constexpr std::size_t kMaxLabelChars = 96;
extern const std::string_view kUserAgent;  // "Ambrelle/{version}"

struct HttpResponse {
  long status = 0;
  std::string body;        // at most kMaxResponseBytes
  bool too_long = false;   // the body went on past kMaxResponseBytes
};

// Where a download's body goes. The client calls begin() once with the
// response's status and its content length (none when the server sent none),
// then chunk() for each piece of the body as it arrives; either returning
// false stops the transfer.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  virtual bool begin(long status, std::optional<std::uint64_t> content_length) = 0;
  virtual bool chunk(std::string_view bytes) = 0;
};

// The HTTPS client the lookups and the updater use; each request carries
// kUserAgent.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GET `url`; fails with the transport's reason.
  virtual Result<HttpResponse> get(const std::string& url) = 0;
  // GET `url` of any size up to `max_bytes`, handed to `sink` piece by piece.
  // Fails with the transport's reason, with "the download is larger than N
  // bytes" as soon as the announced or received body passes `max_bytes`, or
  // with "the download was stopped" when the sink stopped it. Time is bounded
  // by a stall limit rather than the lookups' short whole-request limit.
  virtual Status download(const std::string& url, std::uint64_t max_bytes, DownloadSink& sink) {
    (void)url, (void)max_bytes, (void)sink;
    return fail("this HTTP client cannot download");
  }
};

// The download errors both clients give.
inline std::string download_too_large(std::uint64_t max_bytes) {
  return "the download is larger than " + std::to_string(max_bytes) + " bytes";
}
inline constexpr std::string_view kDownloadStopped = "the download was stopped";

struct HttpClientOptions {
  bool allow_plain_http = false;  // for tests against a loopback server
  // For tests against a local HTTPS server: a PEM file of the certificate
  // authorities trusted instead of the system's. Only libcurl takes one;
  // WinHTTP trusts the system's store (a test's Wine prefix holds its CA
  // there), and refuses to be made with a file.
  std::string ca_file;
  // Whether a revoked server certificate is refused (WinHTTP asks the
  // certificate's revocation list or responder; libcurl with OpenSSL does
  // not check). Tests against a throwaway authority, which publishes no
  // revocation information, turn it off.
  bool check_revocation = true;
  // Whether redirects are followed (at most kMaxRedirects, never from HTTPS
  // to plain HTTP); for downloads whose content is checked on its own, such
  // as a signed file behind a vendor's forwarding link.
  bool follow_redirects = false;
};
inline constexpr long kMaxRedirects = 5;

// This platform's client (libcurl on Linux, WinHTTP on Windows): HTTPS only,
// no redirects unless asked, bounded time.
Result<std::unique_ptr<HttpClient>> make_http_client(HttpClientOptions options = {});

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
using HttpClientFactory = std::function<Result<std::unique_ptr<HttpClient>>()>;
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
