/*
 * Looks up an embedded file by exact name in a fixed table that also gives its content type; other
 * names yield nothing.
 */
#include "framework/ui_assets.hpp"

namespace ambrelle {

// Generated from the ui/ build by cmake/embed_generate.cmake.
std::optional<std::string_view> embedded_ui_file(std::string_view name);

namespace {

struct Kind {
  std::string_view path;
  std::string_view content_type;
};

constexpr Kind kKinds[] = {
    {"index.html", "text/html; charset=utf-8"},
    {"app.js", "text/javascript; charset=utf-8"},
    {"app.css", "text/css; charset=utf-8"},
};

}  // namespace

std::optional<Asset> ui_asset(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  for (const Kind& kind : kKinds) {
    if (kind.path != path) continue;
    auto bytes = embedded_ui_file(kind.path);
    if (!bytes) return std::nullopt;
    // Path is the table's own text, not the caller's, so the asset does not depend on the
    // argument's lifetime.
    return Asset{kind.path, kind.content_type, *bytes};
  }
  return std::nullopt;
}

}  // namespace ambrelle
