// The HTTPS client on Linux: libcurl, one easy handle per request, no
// redirects, the answer's size limited while it arrives.

#include <curl/curl.h>

#include <mutex>

#include "location/location.hpp"

namespace ambrelle {
namespace {

constexpr long kConnectSeconds = 5;
constexpr long kRequestSeconds = 10;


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

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(options) {}

  Result<HttpResponse> get(const std::string& url) override {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return fail("cannot start a transfer");
    HttpResponse response;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options_.allow_plain_http ? "https,http" : "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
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

 private:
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
