#pragma once
// The user-interface document, embedded into the program at build time from
// the ui/ build: index.html, app.js and app.css. Every framework serves these
// bytes (the simulated desktop over loopback HTTP, WebView2 from memory).

#include <optional>
#include <string_view>

namespace ambrelle {

struct Asset {
  std::string_view path;          // "index.html"
  std::string_view content_type;  // "text/html; charset=utf-8"
  std::string_view bytes;
};

// The security policy of the document where it is shown from memory (in
// WebView2 and WebKitGTK): its own files only, and no connection anywhere.
inline constexpr const char* kDocumentPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'none'; frame-ancestors 'none'";

// The asset at `path` ("index.html", "/app.js"; one leading slash is
// ignored), or nothing when the document has no such file.
std::optional<Asset> ui_asset(std::string_view path);

}  // namespace ambrelle
