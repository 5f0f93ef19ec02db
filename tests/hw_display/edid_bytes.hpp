#pragma once
// EDID base blocks made to order, for the tests of the EDID identity and of
// the backends that read EDIDs from a real server.

#include <array>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

namespace hw_display::testing {

struct EdidFields {
  std::string_view manufacturer = "DEL";
  std::uint16_t product_code = 0x4321;
  std::uint32_t serial_number = 0;
  std::string_view monitor_name;  // empty: no name descriptor
  std::string_view serial_text;   // empty: no serial descriptor
};

// A text descriptor: three zero bytes, the tag, a zero, then 13 bytes of text
// ended by a line feed and padded with spaces.
inline void put_descriptor(std::uint8_t* at, std::uint8_t tag, std::string_view text) {
  at[3] = tag;
  std::size_t i = 0;
  for (; i < text.size() && i < 13; ++i) at[5 + i] = static_cast<std::uint8_t>(text[i]);
  if (i < 13) at[5 + i++] = 0x0A;
  for (; i < 13; ++i) at[5 + i] = 0x20;
}

// A valid 128-byte base block with these fields; the first descriptor is a
// detailed timing, as in real monitors.
inline std::vector<std::uint8_t> edid_bytes(const EdidFields& fields) {
  std::vector<std::uint8_t> block(128, 0);
  const std::array<std::uint8_t, 8> header{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(header.begin(), header.end(), block.begin());
  unsigned packed = 0;
  for (char letter : fields.manufacturer.substr(0, 3)) {
    packed = (packed << 5) | static_cast<unsigned>(letter - 'A' + 1);
  }
  block[8] = static_cast<std::uint8_t>(packed >> 8);
  block[9] = static_cast<std::uint8_t>(packed);
  block[10] = static_cast<std::uint8_t>(fields.product_code);
  block[11] = static_cast<std::uint8_t>(fields.product_code >> 8);
  for (unsigned i = 0; i < 4; ++i) {
    block[12 + i] = static_cast<std::uint8_t>(fields.serial_number >> (8 * i));
  }
  block[18] = 1;  // EDID 1.4
  block[19] = 4;
  block[54] = 0x02;  // a detailed timing: 148.5 MHz pixel clock, little-endian
  block[55] = 0x3A;
  std::size_t next = 72;
  if (!fields.serial_text.empty()) {
    put_descriptor(&block[next], 0xFF, fields.serial_text);
    next += 18;
  }
  if (!fields.monitor_name.empty()) put_descriptor(&block[next], 0xFC, fields.monitor_name);
  const unsigned sum = std::accumulate(block.begin(), block.end() - 1, 0U);
  block[127] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
  return block;
}

}  // namespace hw_display::testing
