// The HTTPS client on Windows: WinHTTP, one session per client and one
// connection per request, no redirects, the answer's size limited while it
// arrives. A download runs on the calling thread, which also runs its sink.

#include <windows.h>
#include <winhttp.h>

#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "network/http_client.hpp"
#include "support/windows/wide_text.hpp"

namespace ambrelle {
namespace {

constexpr int kResolveMs = 5000;
constexpr int kConnectMs = 5000;
constexpr int kSendMs = 10000;
constexpr int kReceiveMs = 10000;
// A download's ceiling; a stall is already ended by kReceiveMs.
constexpr ULONGLONG kDownloadMs = 30ull * 60 * 1000;

// WinHTTP's own codes have no text in the system table: the ones users
// meet get a sentence, in the words libcurl uses for the same failures on
// Linux; the rest keep their number.
std::string winhttp_error_text(DWORD code) {
  // The result carries neither the URL nor the operation, so a caller that wants them must add
  // them. Codes that call for the same answer from the user share a sentence, and an unlisted one
  // such as 12180 becomes "WinHTTP error 12180".
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "could not resolve the server's name (is the computer online?)";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect to the server";
    case ERROR_WINHTTP_TIMEOUT: return "the server did not answer in time";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection to the server was broken";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "the server's certificate has expired or is not valid yet";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "the server's certificate is for another name";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "the server's certificate is not from a trusted authority";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "the server's certificate has been revoked";
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return "the server's certificate could not be checked for revocation";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return "the server's certificate is not valid for this connection";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "the secure connection to the server failed";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "the server sent it elsewhere, to an address that is refused";
    default: return "WinHTTP error " + std::to_string(code);
  }
}

// Must run directly after the call that failed, because a later Windows call may replace the
// thread's error code. In `return fail(last_error())` the text is built before local handles are
// destroyed, so closing them cannot disturb it. Codes from WINHTTP_ERROR_BASE (12000) up to
// WINHTTP_ERROR_LAST get our own sentences; others, such as 5, are looked up in the system table.
std::string last_error() {
  const DWORD code = GetLastError();
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) return winhttp_error_text(code);
  return std::system_category().message(static_cast<int>(code));
}

// A session through the user's proxy. Windows 8.1 and later find it
// themselves in automatic mode (the system's settings, a configuration
// script, discovery); before that, the proxy of the user's Internet settings
// is named here (WinHTTP's default mode would use only the machine-wide
// WinHTTP proxy, which users seldom set).
HINTERNET open_session() {
  const std::wstring agent = win::widen(kUserAgent);
  HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (session != nullptr) return session;
  // Zeroed, so that a setting the user does not have stays null and is skipped below.
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (WinHttpGetIEProxyConfigForCurrentUser(&user)) {
    // Null when the user names no proxy, for instance with only a configuration script; the
    // session then comes from the default mode at the end.
    if (user.lpszProxy != nullptr) {
      session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, user.lpszProxy,
                            user.lpszProxyBypass != nullptr ? user.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS, 0);
    }
    // The three strings belong to the caller and are released with GlobalFree, but only after
    // WinHttpOpen above has read them.
    for (LPWSTR text : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass}) {
      if (text != nullptr) GlobalFree(text);
    }
  }
  if (session != nullptr) return session;
  // The last call made here, so a null result leaves its own error code for make_http_client to
  // report.
  return WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, 0);
}

// Owns one WinHTTP handle and closes it once. Deleting the copy operations also leaves the type
// without a move, which is why Sent keeps its handles behind unique_ptr.
struct Handle {
  HINTERNET value = nullptr;
  explicit Handle(HINTERNET h) : value(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (value != nullptr) WinHttpCloseHandle(value);
  }
  explicit operator bool() const { return value != nullptr; }
};

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(HINTERNET session, HttpClientOptions options) : session_(session), options_(options) {}

  // An HTTP error status is still a successful result; only a transport failure is an error. A
  // body over the limit is a success too, with too_long set and the part read so far kept.
  Result<HttpResponse> get(const std::string& url) override {
    auto sent = send(url);
    if (!sent) return fail(sent.error());
    HttpResponse response;
    response.status = sent->status;
    char chunk[8192];
    for (;;) {
      DWORD read = 0;
      if (!WinHttpReadData(sent->request->value, chunk, sizeof chunk, &read)) return fail(last_error());
      if (read == 0) break;
      // Tested before appending, so the body never grows past kMaxResponseBytes; a body of exactly
      // that size is accepted.
      if (response.body.size() + read > kMaxResponseBytes) {
        response.too_long = true;
        break;
      }
      response.body.append(chunk, read);
    }
    return response;
  }

  Status download(const std::string& url, std::uint64_t max_bytes, DownloadSink& sink) override {
    // Taken before the request is sent, so that resolving, connecting and waiting for the headers
    // count towards kDownloadMs.
    const ULONGLONG started = GetTickCount64();
    auto sent = send(url);
    if (!sent) return fail(sent.error());
    HINTERNET request = sent->request->value;
    std::optional<std::uint64_t> length;
    wchar_t text[32] = {};
    DWORD size = sizeof text;
    // Read as text because WinHTTP's plain numeric form is a 32-bit DWORD, too small for a length
    // of 4 GiB or more. `size` is in bytes, not characters. Without the header the length stays
    // empty and the download goes on.
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                            WINHTTP_NO_HEADER_INDEX)) {
      wchar_t* end = nullptr;
      const unsigned long long value = wcstoull(text, &end, 10);
      // The number must end where the text ends: "1024" gives 1024, while "1024x" or an empty text
      // counts as no length at all.
      if (end != text && *end == L'\0') length = value;
    }
    // Refused before sink.begin, so the sink hears nothing of a download that is announced as too
    // large.
    if (length && *length > max_bytes) return fail(download_too_large(max_bytes));
    // Called once, ahead of the first chunk and also when the body turns out empty, so the sink
    // gets the status in either case.
    if (!sink.begin(sent->status, length)) return fail(std::string(kDownloadStopped));
    std::uint64_t received = 0;
    // One buffer serves all reads: the view given to sink.chunk is overwritten by the next read,
    // so the sink has to use or copy the bytes before it returns.
    std::string chunk(65536, '\0');
    for (;;) {
      DWORD read = 0;
      if (!WinHttpReadData(request, chunk.data(), static_cast<DWORD>(chunk.size()), &read)) return fail(last_error());
      if (read == 0) break;
      // Counts what really arrives, since the server may have announced no length. The chunk that
      // would cross the limit is not handed on, but the sink already holds the earlier ones.
      if (received + read > max_bytes) return fail(download_too_large(max_bytes));
      received += read;
      if (!sink.chunk(std::string_view(chunk.data(), read))) return fail(std::string(kDownloadStopped));
      // Looked at between reads only, so a read in progress can overrun the ceiling until it
      // returns or times out.
      if (GetTickCount64() - started > kDownloadMs) return fail("the download took too long");
    }
    return {};
  }

 private:
  // A request whose response headers have arrived.
  struct Sent {
    // Declared before the request so that it is destroyed after it: members go in reverse order,
    // and the request is closed before its connection.
    std::unique_ptr<Handle> connection;
    std::unique_ptr<Handle> request;
    long status = 0;
  };

  Result<Sent> send(const std::string& url) {
    // Has to outlive `parts`, whose pointers will point into this string.
    std::wstring address = win::widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl for a pointer into the address and
    // the component's length, instead of a copy. Such a component has no terminator of its own,
    // hence the strings built from pointer and length below.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(address.c_str(), 0, 0, &parts)) return fail("not a URL: " + url);
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    if (!secure && !(options_.allow_plain_http && parts.nScheme == INTERNET_SCHEME_HTTP)) {
      return fail("only HTTPS is allowed: " + url);
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query is split off as extra information and must be put back: "/a" and "?b=1" make
    // "/a?b=1".
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    Sent sent;
    sent.connection = std::make_unique<Handle>(WinHttpConnect(session_.value, host.c_str(), parts.nPort, 0));
    if (!*sent.connection) return fail(last_error());
    sent.request = std::make_unique<Handle>(WinHttpOpenRequest(sent.connection->value, L"GET", path.c_str(), nullptr,
                                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                               secure ? WINHTTP_FLAG_SECURE : 0));
    if (!*sent.request) return fail(last_error());
    HINTERNET request = sent.request->value;
    // WinHTTP follows redirects by default, so refusing them has to be asked for. When they are
    // followed, the scheme check above has seen only the first address; this policy is what stops
    // a later step from HTTPS down to HTTP.
    DWORD policy = options_.follow_redirects ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                             : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    if (options_.follow_redirects) {
      DWORD most = kMaxRedirects;
      WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &most, sizeof most);
    }
    // A revoked certificate is refused, as browsers refuse it.
    DWORD revocation = WINHTTP_ENABLE_SSL_REVOCATION;
    // WinHTTP leaves revocation checks off unless they are enabled on the request, and this must
    // happen before it is sent.
    if (secure && options_.check_revocation) {
      WinHttpSetOption(request, WINHTTP_OPTION_ENABLE_FEATURE, &revocation, sizeof revocation);
    }
    // If sending fails, receiving is not tried, so the error code belongs to the step that failed.
    // Success means the headers are in; the body is left for the caller to read.
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request, nullptr)) {
      return fail(last_error());
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail(last_error());
    }
    sent.status = static_cast<long>(status);
    return sent;
  }

  Handle session_;
  const HttpClientOptions options_;
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client(HttpClientOptions options) {
  // Refused rather than ignored, so that a caller does not believe its own certificate file is in
  // use.
  if (!options.ca_file.empty()) {
    return fail("WinHTTP trusts the system's certificate store; it takes no certificate file");
  }
  HINTERNET session = open_session();
  if (session == nullptr) return fail(last_error());
  // Set on the session before any request exists, because connections and requests inherit their
  // timeouts from it.
  WinHttpSetTimeouts(session, kResolveMs, kConnectMs, kSendMs, kReceiveMs);
  // The client takes the session over and closes it in its destructor.
  return std::unique_ptr<HttpClient>(new WinHttpClient(session, options));
}

}  // namespace ambrelle
