#pragma once
// HTTPS requests for the location lookups and the updater: this platform's
// client (libcurl on Linux, loaded at the first request; WinHTTP on Windows)
// behind one small interface.
//
// Threading: a client serves one thread at a time; every call blocks, within
// the client's time limits.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ambrelle {

inline constexpr std::size_t kMaxResponseBytes = 65536;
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

using HttpClientFactory = std::function<Result<std::unique_ptr<HttpClient>>()>;

// The client the running program uses. On Linux each get() runs in a
// short-lived child, `PROGRAM fetch`, so that libcurl and the TLS stack are
// never loaded here for a lookup made a few times a day; PROGRAM is this
// program itself unless `program` names another (tests). A download runs
// here (it comes right before an install, which ends the process). On
// Windows it is make_http_client's client: WinHTTP is part of the system.
Result<std::unique_ptr<HttpClient>> make_child_http_client(std::filesystem::path program = {},
                                                          HttpClientOptions options = {});

// `ambrelle fetch` (Linux): the child's side. Reads one request from standard
// input, answers on standard output; 0 when the answer was written.
int run_fetch_command();

}  // namespace ambrelle
