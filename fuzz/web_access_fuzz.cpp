// Whatever a local program or a web page sends to the simulated desktop's
// server: the request checks never crash, and nothing is reached without the
// token, an allowed Host and (for a WebSocket) the matching Origin.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "framework/web/access.hpp"

using namespace ambrelle::web;

namespace {
constexpr unsigned short kPort = 47213;
constexpr std::string_view kToken = "3f9c2a7d51e84b06a1c9e0d27b5f4e88";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string method = input.ConsumeRandomLengthString(16);
  const std::string host = input.ConsumeRandomLengthString(64);
  const bool has_origin = input.ConsumeBool();
  const std::string origin = input.ConsumeRandomLengthString(80);
  const bool websocket = input.ConsumeBool();
  // Often the real token, so that the routes behind it are reached too.
  std::string target = input.ConsumeRandomLengthString(256);
  if (input.ConsumeBool()) target += std::string(target.find('?') == std::string::npos ? "?" : "&") + "token=" + std::string(kToken);
  const std::string html = input.ConsumeRemainingBytesAsString();

  RequestFacts request{method, target, host, has_origin ? std::optional<std::string_view>(origin) : std::nullopt,
                       websocket};
  const Routed routed = route(request, kPort, kToken);
  if (routed.endpoint != Endpoint::Forbidden) {
    if (method != "GET" && method != "HEAD") std::abort();
    if (!host_allowed(host, kPort)) std::abort();
    if (!origin_allowed(request.origin, host, websocket)) std::abort();
    if (websocket && !request.origin) std::abort();
    auto token = routed.target.query.find("token");
    if (token == routed.target.query.end() || token->second != kToken) std::abort();
    if (routed.endpoint == Endpoint::DocumentSocket && routed.window.empty()) std::abort();
  }
  // A decoded path comes back from its encoding.
  if (parse_target("/" + url_encode(html)).path != "/" + html) std::abort();
  (void)with_token_links(html, kToken);
  return 0;
}
