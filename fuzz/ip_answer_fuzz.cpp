// Whatever an IP geolocation provider answers: reading never crashes, and a
// label made from what was read is valid UTF-8, trimmed, not empty and at
// most kMaxLabelChars characters long.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "location/location.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

using namespace ambrelle;

namespace {

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void check_label(const std::optional<std::string>& label) {
  if (!label) return;
  if (label->empty() || !is_valid_utf8(*label)) std::abort();
  if (trim_unicode_space(*label).size() != label->size()) std::abort();
  if (code_points(*label) > kMaxLabelChars) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  log::set_max_level(log::Level::Error);
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto answer = parse_ip_answer(body);
  if (!answer) return 0;
  check_label(place_label(answer->city, answer->country_name));
  check_label(place_label(answer->city, answer->country));
  return 0;
}
