#include "hw_display/hardware_key.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace hw_display {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view text) {
  if (ambrelle::is_valid_utf8(text)) return ambrelle::trim_unicode_space(text);
  // Not UTF-8: only ASCII white space can be recognised.
  constexpr std::string_view ascii_space = " \t\n\v\f\r";
  auto begin = text.find_first_not_of(ascii_space);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(ascii_space) - begin + 1);
}

}  // namespace

DisplayId hardware_key(std::string_view text) {
  text = trim(text);
  if (text.starts_with(R"(\\?\)")) text.remove_prefix(4);
  // The device-class GUID and everything after it go.
  if (auto guid = text.find("#{"); guid != std::string_view::npos) text = text.substr(0, guid);

  std::string key(text);
  std::replace(key.begin(), key.end(), '#', '\\');

  // A WMI instance name ends in "_<digits>"; the device instance path does not.
  if (auto underscore = key.rfind('_'); underscore != std::string::npos) {
    auto tail = std::string_view(key).substr(underscore + 1);
    if (!tail.empty() && std::all_of(tail.begin(), tail.end(), is_ascii_digit)) {
      key.erase(underscore);
    }
  }

  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

}  // namespace hw_display
