#include "hw_display/edid.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>

#include <fmt/core.h>

namespace hw_display {
namespace {

// VESA E-EDID 1.4, section 3: the base block's layout.
constexpr std::size_t kBlockSize = 128;
constexpr std::array<std::uint8_t, 8> kHeader{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kManufacturerAt = 8;
constexpr std::size_t kProductAt = 10;
constexpr std::size_t kSerialAt = 12;
constexpr std::size_t kDescriptorsAt = 54;
constexpr std::size_t kDescriptorSize = 18;
constexpr std::size_t kDescriptorCount = 4;
constexpr std::uint8_t kSerialTag = 0xFF;
constexpr std::uint8_t kNameTag = 0xFC;

// A display descriptor's 13 text bytes: ended by a line feed, padded with
// spaces.
std::string descriptor_text(std::span<const std::uint8_t> text) {
  std::string result;
  for (std::uint8_t byte : text) {
    if (byte == 0x0A || byte == 0x00) break;
    result.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?');
  }
  const auto begin = result.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  return result.substr(begin, result.find_last_not_of(' ') - begin + 1);
}

// Upper-case letters, digits, '-' and '.'; everything else '-'. None of these
// is touched by hardware_key, so the ids need no further normalisation.
std::string id_part(std::string_view text) {
  std::string part(text);
  for (char& c : part) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) {
      c = '-';
    }
  }
  return part;
}

}  // namespace

std::optional<EdidIdentity> parse_edid(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kBlockSize) return std::nullopt;
  const auto block = bytes.first(kBlockSize);
  if (!std::equal(kHeader.begin(), kHeader.end(), block.begin())) return std::nullopt;
  // The 128 bytes sum to 0 modulo 256.
  if (std::accumulate(block.begin(), block.end(), 0U) % 256 != 0) return std::nullopt;

  EdidIdentity identity;
  // Three 5-bit letters, big-endian, 1 = 'A'.
  const unsigned packed = (unsigned{block[kManufacturerAt]} << 8) | block[kManufacturerAt + 1];
  for (int shift : {10, 5, 0}) {
    const unsigned letter = (packed >> shift) & 0x1F;
    identity.manufacturer.push_back(
        letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1) : '?');
  }
  identity.product_code =
      static_cast<std::uint16_t>(block[kProductAt] | (unsigned{block[kProductAt + 1]} << 8));
  identity.serial_number =
      std::uint32_t{block[kSerialAt]} | (std::uint32_t{block[kSerialAt + 1]} << 8) |
      (std::uint32_t{block[kSerialAt + 2]} << 16) | (std::uint32_t{block[kSerialAt + 3]} << 24);

  for (std::size_t i = 0; i < kDescriptorCount; ++i) {
    const auto descriptor = block.subspan(kDescriptorsAt + i * kDescriptorSize, kDescriptorSize);
    // A display descriptor starts with three zero bytes (a detailed timing
    // starts with its non-zero pixel clock); its tag is the fourth byte and
    // its text begins at the sixth.
    if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0) continue;
    const auto text = descriptor.subspan(5);
    if (descriptor[3] == kSerialTag && identity.serial_text.empty()) {
      identity.serial_text = descriptor_text(text);
    } else if (descriptor[3] == kNameTag && identity.monitor_name.empty()) {
      identity.monitor_name = descriptor_text(text);
    }
  }
  return identity;
}

DisplayId edid_display_id(const EdidIdentity& identity) {
  DisplayId id =
      fmt::format("DISPLAY\\{}{:04X}", id_part(identity.manufacturer), identity.product_code);
  if (!identity.serial_text.empty()) {
    id += '\\' + id_part(identity.serial_text);
  } else if (identity.serial_number != 0) {
    id += fmt::format("\\{:08X}", identity.serial_number);
  }
  return id;
}

DisplayId connector_display_id(std::string_view connector) {
  return "OUTPUT\\" + id_part(connector);
}

void make_ids_distinct(std::vector<DisplayId>& ids) {
  std::map<DisplayId, unsigned> seen;
  for (DisplayId& id : ids) {
    const unsigned count = ++seen[id];
    if (count > 1) id += fmt::format("\\{}", count);
  }
}

}  // namespace hw_display
