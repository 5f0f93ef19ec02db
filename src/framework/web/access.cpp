/*
 * Decides what a request to the local web server may reach and prepares the text that goes back
 * with a page. route() parses the target, then checks method, host, origin and token in that order
 * before it looks at the path. Pages carry the token onward: with_token_links() adds it to their
 * relative links, so that the requests those links cause pass the same check. Nothing here keeps
 * state between calls; port and token are passed in by the caller.
 */
#include "framework/web/access.hpp"

#include <array>
#include <cctype>
#include <charconv>

namespace ambrelle::web {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %41 to 4 * 16 + 1 = 65, "A". An escape that is cut short or not hexadecimal is kept as
// written, so "100%" and "%zz" come out unchanged.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast matters: tolower is undefined for a negative char.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

constexpr std::array<std::string_view, 3> kDocumentFiles{"index.html", "app.js", "app.css"};
constexpr std::array<std::string_view, 3> kDesktopFiles{"desktop.html", "desktop.js",
                                                        "desktop.css"};

}  // namespace

// Splits on the separators first and decodes each piece afterwards, so an encoded %26 or %3D stays
// inside its value. A plus sign means a space in the query but stays a plus in the path.
Target parse_target(std::string_view target) {
  Target out;
  const auto question = target.find('?');
  out.path = percent_decode(target.substr(0, question), false);
  if (question == std::string_view::npos) return out;
  std::string_view query = target.substr(question + 1);
  if (const auto hash = query.find('#'); hash != std::string_view::npos)
    query = query.substr(0, hash);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    std::string key = percent_decode(pair.substr(0, equals), true);
    std::string value = equals == std::string_view::npos
                            ? std::string()
                            : percent_decode(pair.substr(equals + 1), true);
    out.query.emplace(std::move(key), std::move(value));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// The port is mandatory and must be plain digits without a leading zero. For port 8080,
// "localhost:8080" passes, while "localhost" and "localhost:08080" do not. A number too large for
// the type makes from_chars report an error.
bool host_allowed(std::string_view host, unsigned short port) {
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = host.substr(0, colon);
  const std::string_view digits = host.substr(colon + 1);
  unsigned short given = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), given);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
      digits[0] == '0') {
    return false;
  }
  return given == port && (name == "127.0.0.1" || iequals(name, "localhost"));
}

bool origin_allowed(std::optional<std::string_view> origin, std::string_view host, bool websocket) {
  // Browsers send Origin with every WebSocket handshake but leave it off many ordinary requests,
  // so its absence is accepted only for the latter.
  if (!origin) return !websocket;
  return iequals(*origin, std::string("http://") + std::string(host));
}

// Goes through all offered bytes without stopping at the first mismatch. A wrong length already
// sets the difference, and the modulo merely keeps the index in range: for "abcd" against "abc",
// the last byte is compared with token[0]. An empty token is refused first, since the modulo would
// divide by zero.
bool token_matches(std::string_view offered, std::string_view token) {
  if (token.empty()) return false;
  unsigned difference = offered.size() == token.size() ? 0u : 1u;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    difference |= static_cast<unsigned>(static_cast<unsigned char>(offered[i]) ^
                                        static_cast<unsigned char>(token[i % token.size()]));
  }
  return difference == 0;
}

Routed route(const RequestFacts& request, unsigned short port, std::string_view token) {
  Routed routed;
  routed.target = parse_target(request.target);
  // Each early return up to the token check leaves the endpoint at its initial value, so the
  // outcome for a refused request does not depend on whether its path exists.
  if (request.method != "GET" && request.method != "HEAD") return routed;
  if (!host_allowed(request.host, port)) return routed;
  if (!origin_allowed(request.origin, request.host, request.websocket)) return routed;
  const auto offered = routed.target.query.find("token");
  if (offered == routed.target.query.end() || !token_matches(offered->second, token)) return routed;

  const std::string& path = routed.target.path;
  if (request.websocket) {
    if (path == "/desktop") {
      routed.endpoint = Endpoint::DesktopSocket;
    } else if (path == "/bridge") {
      const auto window = routed.target.query.find("window");
      if (window == routed.target.query.end() || window->second.empty()) return routed;
      routed.window = window->second;
      routed.endpoint = Endpoint::DocumentSocket;
    } else {
      routed.endpoint = Endpoint::NotFound;
    }
    return routed;
  }
  if (path.empty() || path.front() != '/') {  // "?token=…": no file is named so
    routed.endpoint = Endpoint::NotFound;
    return routed;
  }
  // Names are compared whole with the two lists, so "/app.js" matches "app.js" and a path with
  // further segments matches nothing.
  const std::string_view name =
      path == "/" ? std::string_view("desktop.html") : std::string_view(path).substr(1);
  routed.endpoint = Endpoint::NotFound;
  for (std::string_view file : kDesktopFiles) {
    if (file == name) routed.endpoint = Endpoint::DesktopPage;
  }
  for (std::string_view file : kDocumentFiles) {
    if (file == name) routed.endpoint = Endpoint::Document;
  }
  if (routed.endpoint != Endpoint::NotFound) routed.file = std::string(name);
  return routed;
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned, because a negative char would give a negative index into kHex below. A slash,
    // 0x2F, becomes %2F.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// Scans the text for the attributes rather than parsing HTML. With token abc, src="app.js" becomes
// src="app.js?token=abc".
std::string with_token_links(std::string_view html, std::string_view token) {
  std::string out;
  std::size_t at = 0;
  while (at < html.size()) {
    // The next src=" or href=" attribute.
    std::size_t next = std::string_view::npos;
    std::size_t name_length = 0;
    for (std::string_view attribute : {std::string_view("src=\""), std::string_view("href=\"")}) {
      const auto found = html.find(attribute, at);
      // Keeps the nearer of the two attributes; npos is the largest value, so one that was not
      // found never wins.
      if (found < next) {
        next = found;
        name_length = attribute.size();
      }
    }
    if (next == std::string_view::npos) break;
    const std::size_t value_start = next + name_length;
    const std::size_t value_end = html.find('"', value_start);
    if (value_end == std::string_view::npos) break;
    const std::string_view value = html.substr(value_start, value_end - value_start);
    // Copies up to but not including the closing quote, so the token lands inside the value; the
    // next search resumes at that quote.
    out.append(html.substr(at, value_end - at));
    // Left alone are empty values, those with a scheme, absolute paths, fragments, and values that
    // already have a query.
    const bool relative = !value.empty() && value.find(':') == std::string_view::npos &&
                          value[0] != '/' && value[0] != '#' &&
                          value.find('?') == std::string_view::npos;
    if (relative) {
      out += "?token=";
      out += url_encode(token);
    }
    at = value_end;
  }
  out.append(html.substr(at));
  return out;
}

// Pages of the same origin may frame the document, whereas desktop_policy() lets nobody frame the
// desktop. The host is inserted unchanged, so it should be one host_allowed() accepted.
std::string document_policy(std::string_view host) {
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src "
         "ws://" +
         std::string(host) + "; frame-ancestors 'self'";
}

std::string desktop_policy(std::string_view host) {
  return "default-src 'self'; img-src 'self' data:; connect-src ws://" + std::string(host) +
         "; frame-src 'self'; frame-ancestors 'none'";
}

// The token travels in the URL, so no-referrer keeps it out of the Referer header and no-store
// keeps responses out of caches.
std::vector<std::pair<std::string, std::string>> common_headers() {
  return {{"Cache-Control", "no-store"},
          {"Referrer-Policy", "no-referrer"},
          {"X-Content-Type-Options", "nosniff"}};
}

}  // namespace ambrelle::web
