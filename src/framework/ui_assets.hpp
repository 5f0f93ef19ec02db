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

// The asset at `path` ("index.html", "/app.js"; one leading slash is
// ignored), or nothing when the document has no such file.
std::optional<Asset> ui_asset(std::string_view path);

}  // namespace ambrelle
