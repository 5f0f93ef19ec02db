#include "app/instance_protocol.hpp"

#include <nlohmann/json.hpp>

namespace ambrelle {

std::string request_kind(std::string_view line, std::string& command, std::string& args) {
  auto request = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return "";
  auto kind = request.find("kind");
  if (kind == request.end() || !kind->is_string()) return "";
  if (*kind == "invoke") {
    auto name = request.find("command");
    if (name == request.end() || !name->is_string()) return "";
    command = name->get<std::string>();
    auto arguments = request.find("args");
    args = arguments == request.end() ? "{}" : arguments->dump();
  }
  return kind->get<std::string>();
}

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ambrelle
