// Whatever EDID bytes a monitor, the X server or sysfs hands over: reading
// never crashes, and an id made from what was read is the DISPLAY\ form in
// its own character set, unchanged by hardware_key, as both hardware
// libraries rely on.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "hw_display/edid.hpp"
#include "hw_display/hardware_key.hpp"

using namespace hw_display;

namespace {

bool id_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '\\';
}

bool printable(const std::string& text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto identity = parse_edid(std::span<const std::uint8_t>(data, size));
  if (!identity) return 0;
  if (identity->manufacturer.size() != 3) std::abort();
  if (!printable(identity->monitor_name) || !printable(identity->serial_text)) std::abort();
  const DisplayId id = edid_display_id(*identity);
  if (id.rfind("DISPLAY\\", 0) != 0) std::abort();
  for (char c : id) {
    if (!id_character(c)) std::abort();
  }
  if (hardware_key(id) != id) std::abort();
  return 0;
}
