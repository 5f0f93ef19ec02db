#pragma once
// Monitor names as the platform reports them: UTF-16 text, and the
// WmiMonitorID friendly names, which arrive as arrays of character codes.
// Pure; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hw_display/display.hpp"

namespace hw_display {

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string decode_utf16(std::u16string_view text);

// The friendly name in an array of character codes, one element per UTF-16
// code unit; nullopt stands for an element that is not an integer. Reading
// stops at the first element that is 0, negative, 65536 or more, or not an
// integer. The result is trimmed; nullopt when nothing is left.
std::optional<std::string> friendly_name_from_codes(
    std::span<const std::optional<std::int64_t>> codes);

// Friendly names by display id.
class FriendlyNames {
 public:
  // Adds the name of one WmiMonitorID row; a row without a name is skipped,
  // and a later row with the same id replaces an earlier one.
  void add(std::string_view instance_name, std::span<const std::optional<std::int64_t>> codes);
  // The display's friendly name; empty when there is none.
  std::string_view find(const DisplayId& id) const;
  bool empty() const { return names_.empty(); }

 private:
  std::map<DisplayId, std::string> names_;
};

}  // namespace hw_display
