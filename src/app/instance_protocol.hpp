#pragma once
// Reading and writing the lines of the single-instance channel.

#include <string>
#include <string_view>

namespace ambrelle {

// The request's kind ("show", "invoke", "events", or "" when unreadable); for
// "invoke" also its command and its arguments as JSON text.
std::string request_kind(std::string_view line, std::string& command, std::string& args);

// `text` as a JSON string literal.
std::string json_string(std::string_view text);

}  // namespace ambrelle
