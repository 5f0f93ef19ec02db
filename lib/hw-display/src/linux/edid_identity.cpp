// Stand-in for the shared EDID parser until it lands: the same id rule,
// written small. Replaced by hw_display/edid.hpp in this file only.

#include "edid_identity.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>

#include <fmt/core.h>

namespace hw_display::linux_display {
namespace {

constexpr std::array<std::uint8_t, 8> kHeader{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// A backslash in the text also turns into '-', so a serial cannot add a level to an id whose parts
// are split by backslashes: "ab\1" gives "AB-1".
std::string id_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    out += keep ? c : '-';
  }
  return out;
}

// Needs all 18 bytes of a descriptor. The text sits in bytes 5 to 17 and ends early at 0x0A;
// spaces around it are cut, and a blank one gives an empty string.
std::string descriptor_text(std::span<const std::uint8_t> descriptor) {
  std::string text;
  for (std::size_t i = 5; i < 18; ++i) {
    const std::uint8_t byte = descriptor[i];
    if (byte == 0x0A) break;
    text += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '?';
  }
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::optional<EdidFacts> identify_edid(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 128 || !std::equal(kHeader.begin(), kHeader.end(), bytes.begin())) {
    return std::nullopt;
  }
  // The last byte of the block is a checksum that brings the sum of all 128 to a multiple of 256.
  if (std::accumulate(bytes.begin(), bytes.begin() + 128, 0u) % 256 != 0) return std::nullopt;
  // Three letters of five bits each, high byte first: 0x04 0x43 is 0x0443, which splits into 1, 2,
  // 3 and reads "ABC". The product number below is low byte first instead.
  const unsigned packed = (unsigned{bytes[8]} << 8) | bytes[9];
  std::string manufacturer;
  for (int shift : {10, 5, 0}) {
    const unsigned letter = (packed >> shift) & 0x1F;
    manufacturer += (letter >= 1 && letter <= 26) ? static_cast<char>('A' + letter - 1) : '?';
  }
  const unsigned product = bytes[10] | (unsigned{bytes[11]} << 8);
  const std::uint32_t serial = bytes[12] | (std::uint32_t{bytes[13]} << 8) |
                               (std::uint32_t{bytes[14]} << 16) | (std::uint32_t{bytes[15]} << 24);
  std::string serial_text;
  EdidFacts facts;
  // Four descriptors, at 54, 72, 90 and 108. One that does not start with two zero bytes is a
  // timing and holds no text.
  for (std::size_t at = 54; at < 126; at += 18) {
    auto descriptor = bytes.subspan(at, 18);
    if (descriptor[0] != 0 || descriptor[1] != 0) continue;
    if (descriptor[3] == 0xFC) facts.monitor_name = descriptor_text(descriptor);
    if (descriptor[3] == 0xFF) serial_text = descriptor_text(descriptor);
  }
  facts.id = "DISPLAY\\" + id_text(fmt::format("{}{:04X}", manufacturer, product));
  // The serial text wins over the number. With neither, two monitors of one model get the same id,
  // which make_distinct can tell apart.
  if (!serial_text.empty()) {
    facts.id += "\\" + id_text(serial_text);
  } else if (serial != 0) {
    facts.id += fmt::format("\\{:08X}", serial);
  }
  return facts;
}

DisplayId connector_id(std::string_view connector) { return "OUTPUT\\" + id_text(connector); }

void make_distinct(std::vector<DisplayId>& ids) {
  std::map<DisplayId, int> seen;
  for (DisplayId& id : ids) {
    // Counted under the id as it came in, before the suffix is added: A, A, A becomes A, A\2, A\3.
    const int n = ++seen[id];
    if (n > 1) id += fmt::format("\\{}", n);
  }
}

}  // namespace hw_display::linux_display
