/*
 * Checks the way from raw EDID bytes to display ids in stages. Made-to-order blocks go through
 * parse_edid, whose result is compared whole as an EdidIdentity; identities written by hand then
 * go through edid_display_id, and a list of ids through make_ids_distinct. The extension, letter
 * and header cases correct the checksum after their edit, so that the edited bytes alone decide
 * the outcome.
 */
#include "hw_display/edid.hpp"

#include <gtest/gtest.h>

#include "edid_bytes.hpp"
#include "hw_display/hardware_key.hpp"

namespace hw_display {
namespace {

using testing::edid_bytes;
using testing::EdidFields;

TEST(EdidTest, ReadsTheIdentityOfTheBaseBlock) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    // Its initialisers go manufacturer, product code, serial number, serial text, name; EdidFields
    // has the name before the serial text.
    EdidIdentity expected;
  };
  auto with_extension = edid_bytes({.manufacturer = "GSM",
                                    .product_code = 0x5B09,
                                    .serial_number = 0x01020304,
                                    .monitor_name = "LG ULTRAFINE"});
  with_extension[126] = 1;  // one extension block follows
  // The 128 bytes must add up to 0 modulo 256, so the checksum gives back the one just added to
  // byte 126.
  with_extension[127] = static_cast<std::uint8_t>(with_extension[127] - 1);
  with_extension.resize(256, 0x5A);  // its bytes (and its checksum) are not looked at

  const Case cases[] = {
      {"every field",
       edid_bytes({.manufacturer = "DEL",
                   .product_code = 0xA0B5,
                   .serial_number = 0x12345678,
                   .monitor_name = "DELL U2720Q",
                   .serial_text = "8K1RZ03"}),
       {"DEL", 0xA0B5, 0x12345678, "8K1RZ03", "DELL U2720Q"}},
      {"no descriptors",
       edid_bytes({.manufacturer = "AUS", .product_code = 7}),
       {"AUS", 7, 0, "", ""}},
      {"a name of all 13 bytes, no line feed",
       edid_bytes({.monitor_name = "ABCDEFGHIJKLM"}),
       {"DEL", 0x4321, 0, "", "ABCDEFGHIJKLM"}},
      {"padding and spaces around the text",
       edid_bytes({.monitor_name = "  PG32UCDP  "}),
       {"DEL", 0x4321, 0, "", "PG32UCDP"}},
      {"bytes outside printable ASCII",
       edid_bytes({.monitor_name = "A\x01\xE9Z"}),
       {"DEL", 0x4321, 0, "", "A??Z"}},
      {"an extension block", with_extension, {"GSM", 0x5B09, 0x01020304, "", "LG ULTRAFINE"}},
  };
  for (const auto& c : cases) {
    auto identity = parse_edid(c.bytes);
    ASSERT_TRUE(identity) << c.what;
    EXPECT_EQ(*identity, c.expected) << c.what;
  }
}

TEST(EdidTest, ManufacturerLettersOutsideTheAlphabetReadAsQuestionMarks) {
  auto bytes = edid_bytes({});
  // Letters 0 and 27..31 are not letters; keep the checksum.
  const unsigned old_sum = bytes[8] + bytes[9];
  // Three 5-bit letters sit below a zero top bit: 0x003B is 00000 00001 11011, so 0, 1 and 27.
  bytes[8] = 0x00;  // 0, then the top of the second letter
  bytes[9] = 0x3B;  // ... 1 = 'A', 27
  // Wrap-around in between does not matter: the cast keeps the low byte.
  bytes[127] = static_cast<std::uint8_t>(bytes[127] + old_sum - (bytes[8] + bytes[9]));
  auto identity = parse_edid(bytes);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->manufacturer, "?A?");
}

TEST(EdidTest, BytesThatAreNoEdidGiveNothing) {
  const auto good = edid_bytes({.monitor_name = "X"});
  // The untouched block must parse, or the refusals below would prove nothing about the edits.
  ASSERT_TRUE(parse_edid(good));

  auto bad_header = good;
  // Going from 0x00 to 0xFF adds 255, or -1 modulo 256, which the checksum makes up with +1.
  bad_header[0] = 0xFF;
  bad_header[127] = static_cast<std::uint8_t>(bad_header[127] + 1);  // sum still right
  auto bad_sum = good;
  // Byte 100 is zero in this block, so the flip adds 16 to the sum while the checksum stays as it
  // was.
  bad_sum[100] ^= 0x10;
  const std::vector<std::uint8_t> short_block(good.begin(), good.end() - 1);

  EXPECT_FALSE(parse_edid(bad_header));
  EXPECT_FALSE(parse_edid(bad_sum));
  EXPECT_FALSE(parse_edid(short_block));
  EXPECT_FALSE(parse_edid({}));
}

TEST(EdidTest, IdsFollowTheDeviceInstancePathShape) {
  struct Case {
    EdidIdentity identity;
    const char* id;
  };
  const Case cases[] = {
      // The serial descriptor wins over the number.
      {{"DEL", 0xA0B5, 0x12345678, "8K1RZ03", ""}, R"(DISPLAY\DELA0B5\8K1RZ03)"},
      {{"DEL", 0xA0B5, 0x12345678, "", ""}, R"(DISPLAY\DELA0B5\12345678)"},
      {{"GSM", 0x0007, 0x0000ABCD, "", ""}, R"(DISPLAY\GSM0007\0000ABCD)"},
      // Nothing to tell two of a kind apart.
      {{"AUS", 0x27A1, 0, "", "PG32UCDP"}, R"(DISPLAY\AUS27A1)"},
      // Characters hardware_key would change are made plain.
      {{"?A?", 1, 0, "ab_12 #{x}", ""}, R"(DISPLAY\-A-0001\AB-12---X-)"},
  };
  for (const auto& c : cases) {
    const DisplayId id = edid_display_id(c.identity);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(hardware_key(id), id) << "ids need no further normalisation";
  }
  EXPECT_EQ(connector_display_id("DP-1"), R"(OUTPUT\DP-1)");
  EXPECT_EQ(connector_display_id("DisplayPort-0"), R"(OUTPUT\DISPLAYPORT-0)");
  // hardware_key cuts an all-digit tail after the last underscore, so this id would lose its 2 if
  // the underscore stayed.
  EXPECT_EQ(connector_display_id("HDMI_2"), R"(OUTPUT\HDMI-2)");
}

TEST(EdidTest, TwinsWithoutASerialAreToldApartInEnumerationOrder) {
  std::vector<DisplayId> ids = {R"(DISPLAY\AUS27A1)", R"(DISPLAY\DELA0B5\8K1RZ03)",
                                R"(DISPLAY\AUS27A1)", R"(DISPLAY\AUS27A1)"};
  // The first twin keeps the bare id; the second, third in the list, gets \2, as the Dell between
  // them does not count.
  make_ids_distinct(ids);
  EXPECT_EQ(ids, (std::vector<DisplayId>{R"(DISPLAY\AUS27A1)", R"(DISPLAY\DELA0B5\8K1RZ03)",
                                         R"(DISPLAY\AUS27A1\2)", R"(DISPLAY\AUS27A1\3)"}));
}

}  // namespace
}  // namespace hw_display
