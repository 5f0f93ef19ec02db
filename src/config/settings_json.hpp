#pragma once
// The JSON form of Settings: the settings file's exact text, the strict reader
// (a key given twice is an error), and the tolerant rescue of damaged files.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "config/settings.hpp"
#include "support/result.hpp"

namespace ambrelle {

// The settings file's text: two-space pretty print, keys in their fixed order,
// UTF-8 unescaped, no newline after the closing brace. Legacy keys are never written.
std::string settings_to_text(const Settings& settings);

// The same record as a JSON value, for the state snapshot.
nlohmann::ordered_json settings_to_json(const Settings& settings);

// Reads a record from text. Unknown keys are ignored; missing keys take their
// defaults; a wrong type, an out-of-range number or a key given twice is an error.
// The record is returned as read, not normalized.
Result<Settings> settings_from_text(std::string_view text);

// Reads a record from an already parsed JSON value (commands' arguments).
Result<Settings> settings_from_json(const nlohmann::json& value);

// Called once for each member the rescue drops, with its dotted path
// ("displays.X.managed").
using DroppedMember = std::function<void(const std::string& path)>;

// Keeps every member of a damaged file that reads on its own: the text is
// read as plain JSON (a repeated key keeps its last value), every member that
// cannot be read is dropped (objects are entered, arrays are not), and what
// remains is read as a record. Fails when the text is not a JSON object.
Result<Settings> rescue_settings(std::string_view text, const DroppedMember& dropped);

}  // namespace ambrelle
