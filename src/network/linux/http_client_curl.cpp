// The HTTPS client on Linux: libcurl, one easy handle per request, no
// redirects, the answer's size limited while it arrives. A download runs on
// the calling thread; its callbacks run there too, inside curl_easy_perform.
//
// libcurl is loaded when the first client is made, not with the program: it
// and the libraries it pulls in (TLS, Kerberos, LDAP...) are most of the
// program's resident memory, for a lookup made a few times a day. Once loaded
// it stays.

// Only the header's types and constants are used; the functions come from
// the library loaded at run time, called through the table below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <mutex>
#include <optional>
#include <string>

#include "network/http_client.hpp"
#include "support/linux/shared_library.hpp"

namespace ambrelle {
namespace {

// The functions of libcurl that we call.
struct Curl {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* curl);
  const char* (*easy_strerror)(CURLcode code);
};

// Loads libcurl and looks its functions up; the text of the failure when it
// cannot.
Result<Curl> load_curl() {
  // Never unloaded: the library's global state lives for the rest of the run.
  SharedLibrary library;
  std::string why;
  if (!library.open("libcurl.so.4", why)) return fail("cannot load libcurl: " + why);
  Curl curl{};
  library.bind("curl_global_init", curl.global_init);
  library.bind("curl_easy_init", curl.easy_init);
  library.bind("curl_easy_setopt", curl.easy_setopt);
  library.bind("curl_easy_perform", curl.easy_perform);
  library.bind("curl_easy_getinfo", curl.easy_getinfo);
  library.bind("curl_easy_cleanup", curl.easy_cleanup);
  library.bind("curl_easy_strerror", curl.easy_strerror);
  if (!library.missing().empty()) {
    return fail("cannot load libcurl: " + library.missing() + " is missing from it");
  }
  return curl;
}

// Set once, before the first client exists, by make_http_client.
const Curl* api = nullptr;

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
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    api->easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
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
    api->easy_setopt(curl, CURLOPT_TIMEOUT, kRequestSeconds);
    api->easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, take);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    const CURLcode done = api->easy_perform(curl);
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    api->easy_cleanup(curl);
    if (response.too_long) return response;
    if (done != CURLE_OK)
      return fail(error[0] != '\0' ? std::string(error) : api->easy_strerror(done));
    return response;
  }

  Status download(const std::string& url, std::uint64_t max_bytes, DownloadSink& sink) override {
    CURL* curl = start(url);
    if (curl == nullptr) return fail("cannot start a transfer");
    Download download{.curl = curl, .max_bytes = max_bytes, .sink = &sink};
    char error[CURL_ERROR_SIZE] = {};
    api->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    api->easy_setopt(curl, CURLOPT_TIMEOUT, kDownloadSeconds);
    api->easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, pass_on);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    const CURLcode done = api->easy_perform(curl);
    // An empty body never reaches the write callback.
    if (done == CURLE_OK) download.begin();
    api->easy_cleanup(curl);
    if (download.failure) return fail(*download.failure);
    if (done != CURLE_OK)
      return fail(error[0] != '\0' ? std::string(error) : api->easy_strerror(done));
    return {};
  }

 private:
  // A transfer of `url` with the rules every request keeps: our user agent,
  // HTTPS only (unless a test allows plain HTTP), no redirects, no signals,
  // a bounded connect.
  CURL* start(const std::string& url) const {
    CURL* curl = api->easy_init();
    if (curl == nullptr) return nullptr;
    api->easy_setopt(curl, CURLOPT_URL, url.c_str());
    api->easy_setopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR,
                     options_.allow_plain_http ? "https,http" : "https");
    api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    if (options_.follow_redirects) {
      api->easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
      api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, options_.allow_plain_http ? "https,http" : "https");
    }
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    if (!options_.ca_file.empty()) api->easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
    return curl;
  }

  const HttpClientOptions options_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client(HttpClientOptions options) {
  static std::once_flag once;
  static Result<Curl> loaded = fail("not loaded");
  static CURLcode initialised = CURLE_OK;
  std::call_once(once, [] {
    loaded = load_curl();
    if (!loaded) return;
    initialised = loaded->global_init(CURL_GLOBAL_DEFAULT);
    api = &*loaded;
  });
  if (!loaded) return fail(loaded.error());
  if (initialised != CURLE_OK) return fail(loaded->easy_strerror(initialised));
  return std::unique_ptr<HttpClient>(new CurlClient(options));
}

}  // namespace ambrelle
