/*
 * Takes the user agent from a build macro; on Windows, requests need no child, so the program path
 * is ignored.
 */
#include "network/http_client.hpp"

namespace ambrelle {

const std::string_view kUserAgent = AMBRELLE_USER_AGENT;

#ifdef _WIN32
Result<std::unique_ptr<HttpClient>> make_child_http_client(std::filesystem::path, HttpClientOptions options) {
  return make_http_client(std::move(options));
}
#endif

}  // namespace ambrelle
