#pragma once
// The local HTTPS server of update_server.py as a test finds it: the JSON
// object of its ready file, which with_update_server.sh names in
// AMBRELLE_UPDATE_SERVER. Nothing outside that wrapper.

#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"

namespace ambrelle::testing {

inline const std::optional<nlohmann::json>& update_server() {
  static const std::optional<nlohmann::json> ready = []() -> std::optional<nlohmann::json> {
    const char* file = std::getenv("AMBRELLE_UPDATE_SERVER");
    if (file == nullptr) return std::nullopt;
    return nlohmann::json::parse(read_text(file));
  }();
  return ready;
}

}  // namespace ambrelle::testing
