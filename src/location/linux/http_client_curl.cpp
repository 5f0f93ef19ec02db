// The HTTPS client on Linux: libcurl, one easy handle per request, no
// redirects, the answer's size limited while it arrives. A download runs on
// the calling thread; its callbacks run there too, inside curl_easy_perform.

#include <curl/curl.h>

#include <mutex>
#include <optional>
#include <string>

#include "location/location.hpp"

namespace ambrelle {
namespace {

constexpr long kConnectSeconds = 5;
constexpr long kRequestSeconds = 10;
// A download may take long on a slow line, but not stall: below one byte a
// second for this long ends it, and so does the overall ceiling.
constexpr long kStallSeconds = 30;
constexpr long kDownloadSeconds = 30 * 60;

std::size_t take(char* data, std::size_t size, std::size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  const std::size_t bytes = size * count;
  if (response->body.size() + bytes > kMaxResponseBytes) {
    response->too_long = true;
    return 0;  // ends the transfer
  }
  response->body.append(data, bytes);
  return bytes;
}

struct Download {
  CURL* curl = nullptr;
  std::uint64_t max_bytes = 0;
  DownloadSink* sink = nullptr;
  std::uint64_t received = 0;
  bool begun = false;
  std::optional<std::string> failure;  // why the transfer was ended from here

  // Hands the status and the content length to the sink, once.
  bool begin() {
    if (begun) return true;
    begun = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> announced;
    if (length >= 0) announced = static_cast<std::uint64_t>(length);
    if (announced && *announced > max_bytes) {
      failure = download_too_large(max_bytes);
      return false;
    }
    if (!sink->begin(status, announced)) {
      failure = std::string(kDownloadStopped);
      return false;
    }
    return true;
  }
};

std::size_t pass_on(char* data, std::size_t size, std::size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const std::size_t bytes = size * count;
  if (!download->begin()) return 0;
  if (download->received + bytes > download->max_bytes) {
    download->failure = download_too_large(download->max_bytes);
    return 0;
  }
  download->received += bytes;
  if (!download->sink->chunk(std::string_view(data, bytes))) {
    download->failure = std::string(kDownloadStopped);
    return 0;
  }
  return bytes;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(options) {}

  Result<HttpResponse> get(const std::string& url) override {
    CURL* curl = start(url);
    if (curl == nullptr) return fail("cannot start a transfer");
    HttpResponse response;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kRequestSeconds);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    const CURLcode done = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_easy_cleanup(curl);
    if (response.too_long) return response;
    if (done != CURLE_OK) return fail(error[0] != '\0' ? std::string(error) : curl_easy_strerror(done));
    return response;
  }

  Status download(const std::string& url, std::uint64_t max_bytes, DownloadSink& sink) override {
    CURL* curl = start(url);
    if (curl == nullptr) return fail("cannot start a transfer");
    Download download{.curl = curl, .max_bytes = max_bytes, .sink = &sink};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kDownloadSeconds);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, pass_on);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    const CURLcode done = curl_easy_perform(curl);
    // An empty body never reaches the write callback.
    if (done == CURLE_OK) download.begin();
    curl_easy_cleanup(curl);
    if (download.failure) return fail(*download.failure);
    if (done != CURLE_OK) return fail(error[0] != '\0' ? std::string(error) : curl_easy_strerror(done));
    return {};
  }

 private:
  // A transfer of `url` with the rules every request keeps: our user agent,
  // HTTPS only (unless a test allows plain HTTP), no redirects, no signals,
  // a bounded connect.
  CURL* start(const std::string& url) const {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options_.allow_plain_http ? "https,http" : "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    if (!options_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
    return curl;
  }

  const HttpClientOptions options_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client(HttpClientOptions options) {
  static std::once_flag once;
  static CURLcode initialised = CURLE_OK;
  std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (initialised != CURLE_OK) return fail(curl_easy_strerror(initialised));
  return std::unique_ptr<HttpClient>(new CurlClient(options));
}

}  // namespace ambrelle
