#pragma once
// Who may talk to the simulated desktop's server, and what it answers: pure
// functions over the parts of an HTTP request that matter, so that the rules
// are tested without a socket.
//
// The rules, for every request and WebSocket:
// - the Host header is "127.0.0.1:<port>" or "localhost:<port>" (a name that
//   a foreign site could point at the loopback address does not pass);
// - the query carries the per-run token ("?token=…"); there are no cookies,
//   so the pages we serve put the token on their own links (with_token_links);
// - an Origin header, when there is one, is exactly "http://" + Host; a
//   WebSocket must carry one;
// - only GET (and HEAD) is served.
// Anything else is answered 403 and does nothing.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrelle::web {

struct RequestFacts {
  std::string_view method;  // "GET"
  std::string_view target;  // "/index.html?window=panel&token=…"
  std::string_view host;    // the Host header
  std::optional<std::string_view> origin;
  bool websocket = false;  // an upgrade to WebSocket
};

struct Target {
  std::string path;  // percent-decoded, "/index.html"
  std::map<std::string, std::string>
      query;  // percent-decoded; a repeated key keeps its first value
};

Target parse_target(std::string_view target);

bool host_allowed(std::string_view host, unsigned short port);
bool origin_allowed(std::optional<std::string_view> origin, std::string_view host, bool websocket);
// Constant-time comparison, so that the time taken tells nothing of the token.
bool token_matches(std::string_view offered, std::string_view token);

// What a request may reach once it passed the checks.
enum class Endpoint {
  Forbidden,       // 403
  NotFound,        // 404: allowed, but nothing there
  DesktopPage,     // "/" and the desktop page's files
  Document,        // the user-interface document's files
  DocumentSocket,  // WebSocket "/bridge?window=<label>"
  DesktopSocket,   // WebSocket "/desktop"
};

struct Routed {
  Endpoint endpoint = Endpoint::Forbidden;
  Target target;
  std::string file;    // the asset's name for pages: "index.html", "desktop.js"
  std::string window;  // the label, for DocumentSocket
};

Routed route(const RequestFacts& request, unsigned short port, std::string_view token);

// `html` with `?token=<token>` put on every relative src and href (no
// scheme, no leading "/" or "#", no query of its own).
std::string with_token_links(std::string_view html, std::string_view token);

// Percent-encodes everything but unreserved characters.
std::string url_encode(std::string_view text);

// The content security policy of the user-interface document served to
// `host`: only our own files, inline styles, data: images, and the command
// channel's WebSocket.
std::string document_policy(std::string_view host);
std::string desktop_policy(std::string_view host);

// Headers every answer carries.
std::vector<std::pair<std::string, std::string>> common_headers();

}  // namespace ambrelle::web
